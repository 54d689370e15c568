#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "WriteBehind.h"
#include "tresolin/io/StreamDigest.h"

namespace tresolin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using io::WriteBehind;
constexpr std::size_t kPiece = WriteBehind::kPiece;

// Pushed in sizes from nothing to several pieces, from a place in the file that is not on a
// piece boundary, and reused by the caller at once: what arrives is exactly what was pushed,
// in order, in pieces that end on piece boundaries (all but the last).
TEST(WriteBehindTest, DeliversEveryByteInOrderInAlignedPieces) {
    for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{4194316}}) {
        SCOPED_TRACE(start);
        Bytes received;
        std::vector<std::uint64_t> ends;
        Bytes sent;
        {
            WriteBehind behind(
                [&](const std::uint8_t* bytes, std::size_t n) {
                    received.insert(received.end(), bytes, bytes + n);
                    ends.push_back(start + received.size());
                },
                start);
            std::mt19937 rng(7);
            Bytes piece;
            for (int i = 0; i < 400; ++i) {
                piece.resize(rng() % 200000);
                for (auto& b : piece) b = static_cast<std::uint8_t>(rng());
                behind.Push(piece.data(), piece.size());
                sent.insert(sent.end(), piece.begin(), piece.end());
                std::fill(piece.begin(), piece.end(), 0);  // the caller's buffer is its own again
            }
            behind.Finish();
            EXPECT_EQ(received.size(), sent.size());  // Finish waited for all of it
        }
        EXPECT_EQ(received, sent);
        ASSERT_FALSE(ends.empty());
        std::uint64_t begin = start;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            EXPECT_LE(ends[i] - begin, kPiece);
            if (i + 1 < ends.size()) {
                EXPECT_EQ(ends[i] % kPiece, 0u) << i;
            }
            begin = ends[i];
        }
    }
}

// A failing piece stops the writing there: nothing after it is written, and the failure
// reaches the producer, at a later push or at the end, whichever comes first.
TEST(WriteBehindTest, FailureStopsTheWritingAndReachesTheProducer) {
    for (const int failing : {1, 5, 40}) {
        SCOPED_TRACE(failing);
        std::vector<int> written;
        WriteBehind behind(
            [&](const std::uint8_t* bytes, std::size_t) {
                if (bytes[0] == failing) throw std::runtime_error("Datenträger voll");
                written.push_back(bytes[0]);
            },
            0);
        bool thrown = false;
        try {
            for (int i = 1; i <= 60; ++i) {
                const Bytes piece(kPiece, static_cast<std::uint8_t>(i));
                behind.Push(piece.data(), piece.size());
            }
            behind.Finish();
        } catch (const std::runtime_error& e) {
            thrown = true;
            EXPECT_STREQ(e.what(), "Datenträger voll");
        }
        EXPECT_TRUE(thrown);
        std::vector<int> expected;
        for (int i = 1; i < failing; ++i) expected.push_back(i);
        EXPECT_EQ(written, expected);
    }
}

// Abandoned (a run that stops), it returns while pieces are still queued, and what was written
// is a prefix of what was pushed.
TEST(WriteBehindTest, AbandonedWithPiecesQueuedStopsWithoutWritingThemAll) {
    std::vector<int> written;
    {
        WriteBehind behind(
            [&](const std::uint8_t* bytes, std::size_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                written.push_back(bytes[0]);
            },
            0);
        for (int i = 0; i < 8; ++i) {
            const Bytes piece(kPiece, static_cast<std::uint8_t>(i));
            behind.Push(piece.data(), piece.size());
        }
    }
    ASSERT_LT(written.size(), 8u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i));
}

}  // namespace
}  // namespace tresolin::testing

// What a replacement sums up of what it writes is compared with the file read again in other
// pieces: the sum must not depend on the cut, small pieces that fill no word included (an age
// file's header and nonce come so).
TEST(StreamDigestTest, TheSumDoesNotDependOnHowTheStreamIsCut) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(1000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    tresolin::io::StreamDigest whole;
    whole.Add(bytes.data(), bytes.size());
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{1}, {5, 3}, {31, 1, 2}, {33}, {7, 64, 2, 100}}) {
        tresolin::io::StreamDigest cut;
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::size_t n = std::min(cuts[i % cuts.size()], bytes.size() - at);
            cut.Add(bytes.data() + at, n);
            at += n;
        }
        EXPECT_EQ(cut.Value(), whole.Value()) << cuts.front();
    }
}
