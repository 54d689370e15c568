#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "WriteBehind.h"

namespace tresolin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using io::WriteBehind;

// Pieces of every size from nothing to several blocks, pushed faster than they are taken and
// reused by the caller at once: what arrives is exactly what was pushed, in order.
TEST(WriteBehindTest, DeliversEveryPieceInOrderFromCopies) {
    Bytes received;
    Bytes sent;
    {
        WriteBehind behind([&](const std::uint8_t* bytes, std::size_t n) {
            received.insert(received.end(), bytes, bytes + n);
        });
        std::mt19937 rng(7);
        Bytes piece;
        for (int i = 0; i < 2000; ++i) {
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
}

// A failing piece stops the writing there: nothing after it is written, and the failure
// reaches the producer, at a later push or at the end, whichever comes first.
TEST(WriteBehindTest, FailureStopsTheWritingAndReachesTheProducer) {
    for (const int failing : {1, 5, 40}) {
        SCOPED_TRACE(failing);
        std::vector<int> written;
        WriteBehind behind([&](const std::uint8_t* bytes, std::size_t) {
            if (bytes[0] == failing) throw std::runtime_error("Datenträger voll");
            written.push_back(bytes[0]);
        });
        bool thrown = false;
        try {
            for (int i = 1; i <= 60; ++i) {
                const Bytes piece(1000, static_cast<std::uint8_t>(i));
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
        WriteBehind behind([&](const std::uint8_t* bytes, std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            written.push_back(bytes[0]);
        });
        for (int i = 0; i < 8; ++i) {
            const Bytes piece(10, static_cast<std::uint8_t>(i));
            behind.Push(piece.data(), piece.size());
        }
    }
    ASSERT_LT(written.size(), 8u);
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i));
}

}  // namespace
}  // namespace tresolin::testing
