// The key schedule and the byte cipher: the rules stored files depend on.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"

namespace tresolin {
namespace {

using testing::ScriptedPlatform;

std::uint8_t RotR(std::uint8_t v, unsigned n) {
    n %= 8;
    return n == 0 ? v : static_cast<std::uint8_t>((v >> n) | (v << (8 - n)));
}
std::uint8_t RotL(std::uint8_t v, unsigned n) {
    return RotR(v, (8 - n % 8) % 8);
}

class KeyScheduleTest : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = testing::PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};
    std::mt19937 rng{12345};
};

TEST_F(KeyScheduleTest, SwapNibblesIsItsOwnInverse) {
    EXPECT_EQ(TBaseCryption::SwapNibbles(0x12), 0x21);
    for (int b = 0; b < 256; ++b) {
        const auto v = static_cast<std::uint8_t>(b);
        EXPECT_EQ(TBaseCryption::SwapNibbles(TBaseCryption::SwapNibbles(v)), v);
    }
}

TEST_F(KeyScheduleTest, RotationIsAShiftThatTurnsBytesRight) {
    testing::RandomWorkKey(c, rng);
    const KeyBlockBytes before = c.WorkKey();
    for (int m : {1, 2, 37, 255}) {
        c.MutableWorkKey() = before;
        for (int s = 0; s < m; ++s) c.RotateKeyTable(3);
        const std::uint8_t* t0 = before.data() + 512;
        const std::uint8_t* t = c.WorkKey().data() + 512;
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t expected = i <= 255 - m
                                              ? RotR(t0[i + m], static_cast<unsigned>(m))
                                              : RotR(t0[255], static_cast<unsigned>(255 - i));
            ASSERT_EQ(t[i], expected) << "m=" << m << " i=" << i;
        }
        // Only table 3 moves.
        for (std::size_t i = 0; i < kKeyBlockSize; ++i) {
            if (i < 512 || i >= 768) {
                ASSERT_EQ(c.WorkKey()[i], before[i]) << i;
            }
        }
    }
    // After 255 steps bytes eight apart are equal.
    for (int i = 0; i + 8 < 256; ++i) EXPECT_EQ(c.WorkKey()[512 + i], c.WorkKey()[512 + i + 8]);
}

TEST_F(KeyScheduleTest, UniformTablesDoNotChangeUnderRotation) {
    for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{255}}) {
        std::fill_n(c.MutableWorkKey().begin(), 256, fill);
        for (int s = 0; s < 40; ++s) c.RotateKeyTable(1);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(c.WorkKey()[i], fill);
    }
}

// Against the rotation done one step at a time: the edge counts, then random ones.
TEST_F(KeyScheduleTest, KeyPositionsGiveEachTableItsStepCount) {
    std::vector<std::array<std::uint8_t, 8>> cases = {{0, 1, 2, 7, 100, 254, 255, 31},
                                                      {8, 9, 15, 16, 128, 253, 127, 3}};
    std::uniform_int_distribution<int> position(0, 255);
    for (int i = 0; i < 20; ++i) {
        std::array<std::uint8_t, 8> p{};
        for (auto& v : p) v = static_cast<std::uint8_t>(position(rng));
        cases.push_back(p);
    }
    for (const auto& positions : cases) {
        testing::RandomWorkKey(c, rng);
        const KeyBlockBytes start = c.WorkKey();
        for (int t = 1; t <= 8; ++t) c.KeyOption().SetPos(t, positions[t - 1]);
        c.ApplyKeyPositions();
        EXPECT_EQ(c.Setkeypos(), TKeyGenerate::OK);

        TBaseCryption reference(nullptr, storage, platform);
        reference.MutableWorkKey() = start;
        for (int t = 1; t <= 8; ++t) {
            for (int s = 0; s < positions[t - 1]; ++s) reference.RotateKeyTable(t);
        }
        ASSERT_EQ(c.WorkKey(), reference.WorkKey())
            << int{positions[0]} << "," << int{positions[5]};
    }
}

TEST_F(KeyScheduleTest, ZeroPositionsLeaveTheWorkingKey) {
    testing::RandomWorkKey(c, rng);
    const KeyBlockBytes start = c.WorkKey();
    c.ApplyKeyPositions();
    EXPECT_EQ(c.WorkKey(), start);
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::OK);
}

TEST_F(KeyScheduleTest, ResetWorkingKeyCopiesKeyBlockAndResetsSchedule) {
    c.SetScheduleState({1, 1, 1, 1, 1, 1, 1, 1}, 5, 100);
    testing::RandomWorkKey(c, rng);
    c.ResetWorkingKey();
    EXPECT_EQ(c.WorkKey(), c.KeyBlock());
    EXPECT_EQ(c.Selector(), 1);
    EXPECT_EQ(c.StepIndex(), -1);
    for (auto counter : c.TurnCounters()) EXPECT_EQ(counter, 0);
}

TEST_F(KeyScheduleTest, ScheduleStateAfter256And257And514Bytes) {
    testing::RandomWorkKey(c, rng);
    c.ResetSchedule();
    const KeyBlockBytes start = c.WorkKey();
    const std::array<std::uint8_t, 8> zero{};
    const std::array<std::uint8_t, 8> advanced{0, 0, 0, 1, 0, 0, 0, 1};

    for (int n = 0; n < 257; ++n) c.EncryptByte(0);
    EXPECT_EQ(c.StepIndex(), 256);
    EXPECT_EQ(c.TurnCounters(), zero);
    EXPECT_EQ(c.WorkKey(), start) << "a turn of 257 bytes uses the key as it stood";

    c.EncryptByte(0);  // byte 257: the first advance rotates tables 4 and 8 once
    EXPECT_EQ(c.StepIndex(), 0);
    EXPECT_EQ(c.TurnCounters(), advanced);
    TBaseCryption ref(nullptr, storage, platform);
    ref.MutableWorkKey() = start;
    ref.RotateKeyTable(4);
    ref.RotateKeyTable(8);
    EXPECT_EQ(c.WorkKey(), ref.WorkKey());

    for (int n = 258; n < 515; ++n) c.EncryptByte(0);  // byte 514 starts the third turn
    EXPECT_EQ(c.StepIndex(), 0);
    EXPECT_EQ(c.TurnCounters(), advanced);
    EXPECT_EQ(c.Selector(), 1);
    EXPECT_EQ(c.WorkKey(), ref.WorkKey()) << "later advances change nothing";
}

TEST_F(KeyScheduleTest, AdvanceChoosesTablesByTheCounterRule) {
    struct Case {
        std::array<std::uint8_t, 8> before;
        std::array<std::uint8_t, 8> after;
    };
    // Candidates from the highest table down; table k needs the three counters other than
    // its mirror to be zero; each group only while the other group was all zero.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1}},
        {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 0}},
        {{0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0, 0, 1}},
        {{0, 1, 0, 0, 1, 0, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 0}},
        {{1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        c.SetScheduleState(k.before, 1, 256);
        c.AdvanceKeySchedule();
        EXPECT_EQ(c.TurnCounters(), k.after);
    }
}

TEST_F(KeyScheduleTest, DecryptUndoesEncryptForEverySelectorPositionAndByte) {
    // A step index below 256 never advances the schedule, so the key stays as it is.
    testing::RandomWorkKey(c, rng);
    for (int s = 1; s <= 8; ++s) {
        for (int j = 0; j <= 256; ++j) {
            for (int x = 0; x < 256; ++x) {
                c.SetScheduleState({1, 1, 1, 1, 1, 1, 1, 1}, s, j - 1);
                const std::uint8_t y = c.EncryptByte(static_cast<std::uint8_t>(x));
                c.SetScheduleState({1, 1, 1, 1, 1, 1, 1, 1}, s, j - 1);
                ASSERT_EQ(c.DecryptByte(y), x) << "s=" << s << " j=" << j;
            }
        }
    }
}

TEST_F(KeyScheduleTest, EncryptByteFollowsTheTableRoles) {
    testing::RandomWorkKey(c, rng);
    c.ResetSchedule();
    const KeyBlockBytes w = c.WorkKey();
    // Selector 1: add table 2, xor table 1, rotation table 3; j = 256 reads the next tables.
    for (int j = 0; j <= 256; ++j) {
        const std::uint8_t x = static_cast<std::uint8_t>(j * 7 + 3);
        std::uint8_t v = TBaseCryption::SwapNibbles(x);
        v = static_cast<std::uint8_t>(v + w[256 + j]);
        v ^= w[j];
        const unsigned n = (w[512 + j] & 7u) + 1u;
        ASSERT_EQ(c.EncryptByte(x), RotL(v, n)) << j;
    }
}

TEST_F(KeyScheduleTest, UnusedKeyBytesDoNotAffectAStream) {
    testing::RandomWorkKey(c, rng);
    c.ResetSchedule();
    const KeyBlockBytes key = c.WorkKey();
    std::vector<std::uint8_t> plain(2000);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> first;
    for (auto b : plain) first.push_back(c.EncryptByte(b));

    c.MutableWorkKey() = key;
    auto& w = c.MutableWorkKey();
    for (std::size_t i = 770; i < 1024; ++i) w[i] ^= 0x5A;   // table 4 bytes 2..255
    for (std::size_t i = 1024; i < 2056; ++i) w[i] ^= 0xA5;  // tables 5..8, trailer
    c.ResetSchedule();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(c.EncryptByte(plain[i]), first[i]) << i;
    }
}

}  // namespace
}  // namespace tresolin
