// The block transform must give exactly what the byte-by-byte cipher gives, and leave the
// schedule and working key in the same state, for any key, positions, length and split.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BlockTransform.h"
#include "support/EveryTransformPath.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"

namespace tresolin {
namespace {

using testing::ScriptedPlatform;

struct Stream {
    ScriptedPlatform platform;
    TBaseCryption c{nullptr, testing::PatternStorageKey(), platform};
};

// Splits n bytes into pieces of random sizes, some of them empty or very long.
std::vector<std::size_t> RandomSplit(std::size_t n, std::mt19937& rng) {
    std::vector<std::size_t> pieces;
    while (n > 0) {
        std::size_t piece;
        switch (rng() % 4) {
            case 0:
                piece = rng() % 4;
                break;
            case 1:
                piece = 250 + rng() % 10;
                break;
            case 2:
                piece = rng() % 1000;
                break;
            default:
                piece = rng() % 70000;
                break;
        }
        piece = std::min(piece, n);
        pieces.push_back(piece);
        n -= piece;
    }
    return pieces;
}

// Every test runs once for each implementation the processor can run.
class BlockTransformTest : public testing::EveryTransformPath {};

TEST_P(BlockTransformTest, MatchesTheByteCipherOnRandomKeysPositionsLengthsAndSplits) {
    std::mt19937 rng(2026);
    const std::size_t lengths[] = {0, 1, 255, 256, 257, 258, 513, 514, 515, 4000, 65548, 140000};
    for (int round = 0; round < 24; ++round) {
        const std::size_t n = round < 12 ? lengths[round] : rng() % 300000;
        Stream ref, fast;
        // Same random key in both, same positions.
        testing::RandomWorkKey(ref.c, rng);
        fast.c.MutableWorkKey() = ref.c.WorkKey();
        testing::RandomPositions(ref.c.KeyOption(), rng);
        for (int t = 1; t <= 8; ++t) fast.c.KeyOption().SetPos(t, ref.c.KeyOption().Pos(t));
        for (Stream* s : {&ref, &fast}) {
            s->c.ResetSchedule();
            s->c.ApplyKeyPositions();
        }
        const KeyBlockBytes startKey = ref.c.WorkKey();

        std::vector<std::uint8_t> plain(n);
        for (auto& b : plain) b = static_cast<std::uint8_t>(rng());

        std::vector<std::uint8_t> expected(plain);
        for (auto& b : expected) b = ref.c.EncryptByte(b);
        std::vector<std::uint8_t> actual(plain);
        std::size_t at = 0;
        for (std::size_t piece : RandomSplit(n, rng)) {
            fast.c.EncryptBlock(actual.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(actual, expected) << "encrypt, n=" << n;
        EXPECT_EQ(fast.c.WorkKey(), ref.c.WorkKey());
        EXPECT_EQ(fast.c.StepIndex(), ref.c.StepIndex());
        EXPECT_EQ(fast.c.TurnCounters(), ref.c.TurnCounters());

        // Decrypt from the same starting state, byte by byte and in blocks.
        for (Stream* s : {&ref, &fast}) {
            s->c.MutableWorkKey() = startKey;
            s->c.ResetSchedule();
        }
        std::vector<std::uint8_t> back(expected);
        for (auto& b : back) b = ref.c.DecryptByte(b);
        ASSERT_EQ(back, plain);
        std::vector<std::uint8_t> fastBack(expected);
        at = 0;
        for (std::size_t piece : RandomSplit(n, rng)) {
            fast.c.DecryptBlock(fastBack.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(fastBack, plain) << "decrypt, n=" << n;
        EXPECT_EQ(fast.c.WorkKey(), ref.c.WorkKey());
        EXPECT_EQ(fast.c.StepIndex(), ref.c.StepIndex());
        EXPECT_EQ(fast.c.TurnCounters(), ref.c.TurnCounters());
    }
}

// Every rotation count and every byte value at every position of a turn, for each selector.
TEST_P(BlockTransformTest, MatchesTheByteCipherForEverySelectorAndRotation) {
    std::mt19937 rng(77);
    for (int selector = 1; selector <= 8; ++selector) {
        Stream ref, fast;
        testing::RandomWorkKey(ref.c, rng);
        fast.c.MutableWorkKey() = ref.c.WorkKey();
        const std::array<std::uint8_t, 8> counters{1, 1, 1, 1, 1, 1, 1, 1};
        std::vector<std::uint8_t> data(257 * 256);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 257);
        for (bool encrypting : {true, false}) {
            ref.c.SetScheduleState(counters, selector, -1);
            fast.c.SetScheduleState(counters, selector, -1);
            std::vector<std::uint8_t> expected(data);
            for (auto& b : expected) b = encrypting ? ref.c.EncryptByte(b) : ref.c.DecryptByte(b);
            std::vector<std::uint8_t> actual(data);
            if (encrypting) {
                fast.c.EncryptBlock(actual.data(), actual.size());
            } else {
                fast.c.DecryptBlock(actual.data(), actual.size());
            }
            ASSERT_EQ(actual, expected) << "selector " << selector << " encrypt " << encrypting;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockTransformTest, ::testing::ValuesIn(AvailableTransformPaths()),
                         testing::TransformPathName);

}  // namespace
}  // namespace tresolin
