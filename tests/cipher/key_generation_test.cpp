// Key generation, driven by a scripted clock so that every run is reproducible.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/Random.h"

namespace tresolin {
namespace {

using testing::ScriptedPlatform;

TEST(RandomTest, DrawsStayBelowTheLimitAndDependOnTheSeedAlone) {
    SeedRandom(1234);
    std::array<std::uint32_t, 64> first{};
    for (auto& v : first) v = RandomBelow(255);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](auto v) { return v < 255; }));
    RandomBelow(7);
    SeedRandom(1234);
    for (auto v : first) EXPECT_EQ(RandomBelow(255), v);
    SeedRandom(1235);
    std::array<std::uint32_t, 64> other{};
    for (auto& v : other) v = RandomBelow(255);
    EXPECT_NE(first, other);
}

TEST(RandomTest, DrawsCoverTheWholeRange) {
    SeedRandom(99);
    std::array<int, 33> seen{};
    for (int i = 0; i < 10000; ++i) ++seen[RandomBelow(33)];
    for (int v : seen) EXPECT_GT(v, 200);  // about 303 each if uniform
}

class KeyGenerationTest : public ::testing::TestWithParam<TKeyVersion> {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = testing::PatternStorageKey();
};

TEST_P(KeyGenerationTest, GeneratedKeyHasTheShapeOfAKey) {
    platform.clockMs = 5000000;
    platform.clockStep = 3;  // the clock moves while tables are mixed
    TBaseCryption c(nullptr, storage, platform);
    c.SetKeyVersion(GetParam());
    const KeyBlockBytes before = c.KeyBlock();
    c.SetKeyGenerate(true);

    EXPECT_FALSE(c.KeyGenerate());
    EXPECT_NE(c.KeyBlock(), before);
    EXPECT_EQ(c.WorkKey(), c.KeyBlock());
    for (int t = 1; t <= 8; ++t) {
        EXPECT_LE(c.KeyBlock()[256 * (t - 1) + 1], 1) << "byte 1 of table " << t;
        EXPECT_NE(c.KeyBlock()[2047 + t], 255) << "trailer " << t;
    }
    EXPECT_TRUE(std::equal(before.begin() + 2056, before.end(), c.KeyBlock().begin() + 2056));
}

INSTANTIATE_TEST_SUITE_P(Versions, KeyGenerationTest,
                         ::testing::Values(TKeyVersion::Ver100_110, TKeyVersion::Ver111_119,
                                           TKeyVersion::Ver120_129, TKeyVersion::V130_1xx));

// Two components on the same clock script make the same tables; the key version only decides
// which trailer byte receives which table's result.
TEST(KeyGenerationOrderTest, TrailerOrderFollowsTheKeyVersion) {
    auto generate = [](TKeyVersion version) {
        ScriptedPlatform p;
        p.clockMs = 30000000;
        p.clockStep = 1;
        TBaseCryption c(nullptr, testing::PatternStorageKey(), p);
        c.SetKeyVersion(version);
        c.SetKeyGenerate(true);
        return c.KeyBlock();
    };
    const KeyBlockBytes inOrder = generate(TKeyVersion::Ver100_110);
    const KeyBlockBytes ver120 = generate(TKeyVersion::Ver120_129);
    EXPECT_TRUE(std::equal(inOrder.begin(), inOrder.begin() + 2048, ver120.begin()));

    std::array<std::uint8_t, 8> results{};
    for (int t = 1; t <= 8; ++t) results[static_cast<std::size_t>(t - 1)] = inOrder[2047 + t];
    std::sort(results.begin(), results.end());
    ASSERT_GT(std::unique(results.begin(), results.end()) - results.begin(), 4)
        << "the tables should give different results for the order to show";

    const int trailerOfTable[8] = {8, 1, 5, 2, 3, 6, 7, 4};
    for (int t = 1; t <= 8; ++t) {
        EXPECT_EQ(ver120[2047 + trailerOfTable[t - 1]], inOrder[2047 + t]) << "table " << t;
    }
    for (TKeyVersion v : {TKeyVersion::Ver111_119, TKeyVersion::V130_1xx}) {
        EXPECT_EQ(generate(v), inOrder);
    }
}

// Passes within the same millisecond draw the same value, so a standing clock gives every
// table the first draw after seeding with that time as its result.
TEST(KeyGenerationOrderTest, StandingClockGivesTheSeedsFirstDraw) {
    ScriptedPlatform p;
    p.clockMs = 4242;
    TBaseCryption c(nullptr, testing::PatternStorageKey(), p);
    SeedRandom(4242);
    const auto r = static_cast<std::uint8_t>(RandomBelow(255));
    for (int t = 1; t <= 8; ++t) EXPECT_EQ(c.KeyBlock()[2047 + t], r);
}

}  // namespace
}  // namespace tresolin
