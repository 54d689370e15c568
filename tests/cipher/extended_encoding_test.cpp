// The extended encoding: four bytes as three base-2100 digits, groups, tails and readPos.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTransform.h"
#include "support/EveryTransformPath.h"
#include "tresolin/BaseCryption.h"

namespace tresolin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Group4 = std::array<std::uint8_t, 4>;
using Group6 = std::array<std::uint8_t, 6>;

// Checks the four-to-six-byte encoding at three levels: single groups, short blocks with tails,
// and whole bodies cut into blocks. A group is a little-endian 32-bit value written as three
// 16-bit base-2100 digits, lowest digit first, and LittleEndian lets expected raw bytes be given
// as numbers. The known groups pin down EncodeGroup, which then serves as the reference for the
// block expansion paths. The body helpers carry a read position through successive block calls,
// which may move it back over a tail, so their round trip also tests how blocks join.
Group4 LittleEndian(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The first case read as a number is 0x44434241 = 1145258561. Dividing by 2100 leaves 461 and
// 545361; dividing again leaves 1461 and 259, stored as 01CD, 05B5 and 0103 with the low byte
// first.
TEST(ExtendedEncodingTest, EncodesTheKnownGroups) {
    const struct {
        Group4 raw;
        Group6 encoded;
    } cases[] = {
        {{0x41, 0x42, 0x43, 0x44}, {0xCD, 0x01, 0xB5, 0x05, 0x03, 0x01}},  // d = 461, 1461, 259
        {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0x47, 0x04, 0x82, 0x07, 0xCD, 0x03}},  // d = 1095, 1922, 973
        {{0x34, 0x08, 0x00, 0x00}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},  // 2100 = one d1
    };
    for (const auto& c : cases) {
        Group6 out{};
        TBaseCryption::EncodeGroup(c.raw.data(), out.data());
        EXPECT_EQ(out, c.encoded);
        EXPECT_EQ(LittleEndian(TBaseCryption::DecodeGroup(c.encoded.data())), c.raw);
    }
}

// Decoding does not reject digits above 2099; it sums them with their weights and keeps the low 32
// bits. In the first case 289147039035 minus 67 * 4294967296 leaves 1384230203, which is
// 0x5281AD3B.
TEST(ExtendedEncodingTest, DecodeWrapsNonCanonicalDigitsModulo2To32) {
    const struct {
        Group6 encoded;
        Group4 raw;
    } cases[] = {
        // V = 65535 * (1 + 2100 + 4410000) = 289147039035
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x3B, 0xAD, 0x81, 0x52}},
        // a first digit of 2100 carries like the canonical 00 00 01 00 00 00
        {{0x34, 0x08, 0x00, 0x00, 0x00, 0x00}, {0x34, 0x08, 0x00, 0x00}},
        // d2 = 974 is one past what encoding produces: 974 * 4410000 = 4295340000 wraps
        {{0x00, 0x00, 0x00, 0x00, 0xCE, 0x03}, LittleEndian(4295340000u - 4294967296u)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LittleEndian(TBaseCryption::DecodeGroup(c.encoded.data())), c.raw);
    }
}

TEST(ExtendedEncodingTest, DecodeInvertsEncodeAndDigitsStayInRange) {
    std::mt19937 rng(11);
    // The listed values sit where a digit turns over: 2099 to 2100 carries into the second digit,
    // 4409999 to 4410000 (2100 squared) into the third. The rest are the ends and the middle of
    // the 32-bit range.
    std::vector<std::uint32_t> values = {0u,          1u,         2099u,       2100u,
                                         4409999u,    4410000u,   0x7FFFFFFFu, 0x80000000u,
                                         0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));
    for (std::uint32_t v : values) {
        const Group4 raw = LittleEndian(v);
        Group6 enc{};
        TBaseCryption::EncodeGroup(raw.data(), enc.data());
        // The shift binds tighter than the or, so this joins two bytes into one digit, low byte
        // first.
        ASSERT_LT(enc[0] | enc[1] << 8, 2100) << v;
        ASSERT_LT(enc[2] | enc[3] << 8, 2100) << v;
        // The top digit has a tighter bound than the others, because 0xFFFFFFFF / 4410000 is 973.
        ASSERT_LE(enc[4] | enc[5] << 8, 973) << v;
        ASSERT_EQ(TBaseCryption::DecodeGroup(enc.data()), v);
    }
}

// One call of ExpandBlock or CompactBlock on a short block.
struct BlockCase {
    const char* name;
    // True calls ExpandBlock, false CompactBlock.
    bool expand;
    Bytes input;
    // Whether the block is the last one: a tail too short for a group is then copied through,
    // otherwise it is left for the next read.
    bool atEnd;
    Bytes output;
    // Change of the read position, zero or negative: minus the number of tail bytes handed back.
    std::int64_t readPosMove;
};

class BlockConversionTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockConversionTest, GivesBytesCountAndReadPos) {
    const BlockCase& c = GetParam();
    // Expansion gives at most one and a half times its input, so twice the size plus eight leaves
    // room even for an empty block.
    Bytes out(c.input.size() * 2 + 8, 0xEE);
    // A start well above zero keeps the position positive when a tail is handed back.
    std::int64_t readPos = 1000;
    // The count goes both ways: input bytes before the call, output bytes after it.
    std::int64_t count = static_cast<std::int64_t>(c.input.size());
    if (c.expand) {
        TBaseCryption::ExpandBlock(c.input.data(), out.data(), c.atEnd, readPos, count);
    } else {
        TBaseCryption::CompactBlock(c.input.data(), out.data(), c.atEnd, readPos, count);
    }
    // This must stop the test on a mismatch, since the next line uses count to form a range in
    // out.
    ASSERT_EQ(count, static_cast<std::int64_t>(c.output.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + count), c.output);
    EXPECT_EQ(readPos, 1000 + c.readPosMove);
}

const Bytes kABCDEF = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
const Bytes kEncodedABCD = {0xCD, 0x01, 0xB5, 0x05, 0x03, 0x01};
const Bytes kEncodedABCDwithEF = {0xCD, 0x01, 0xB5, 0x05, 0x03, 0x01, 0x45, 0x46};

// In ExpandGroupAndTailBeforeEnd, six bytes hold one group and two spare bytes: the count becomes
// 6 and the position goes from 1000 to 998. CompactFiveBytesBeforeEnd has no full six-byte group,
// so the count becomes 0 and all five bytes are handed back. The case names become test names, so
// they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockConversionTest,
    ::testing::Values(
        BlockCase{"ExpandEmptyAtEnd", true, {}, true, {}, 0},
        BlockCase{"ExpandEmptyBeforeEnd", true, {}, false, {}, 0},
        BlockCase{"CompactEmptyAtEnd", false, {}, true, {}, 0},
        BlockCase{"CompactEmptyBeforeEnd", false, {}, false, {}, 0},
        BlockCase{"ExpandTailOnlyAtEnd", true, {1, 2, 3}, true, {1, 2, 3}, 0},
        BlockCase{"ExpandGroupAndTailAtEnd", true, kABCDEF, true, kEncodedABCDwithEF, 0},
        BlockCase{"ExpandGroupAndTailBeforeEnd", true, kABCDEF, false, kEncodedABCD, -2},
        BlockCase{"CompactGroupAndTailAtEnd", false, kEncodedABCDwithEF, true, kABCDEF, 0},
        BlockCase{"CompactGroupAndTailBeforeEnd",
                  false,
                  kEncodedABCDwithEF,
                  false,
                  {0x41, 0x42, 0x43, 0x44},
                  -2},
        BlockCase{"CompactOneByteAtEnd", false, {9}, true, {9}, 0},
        BlockCase{"CompactFiveBytesAtEnd", false, {1, 2, 3, 4, 5}, true, {1, 2, 3, 4, 5}, 0},
        BlockCase{"CompactFiveBytesBeforeEnd", false, {1, 2, 3, 4, 5}, false, {}, -5},
        BlockCase{"ExpandEveryGroupAlike",
                  true,
                  {0x41, 0x42, 0x43, 0x44, 0x41, 0x42, 0x43, 0x44},
                  true,
                  {0xCD, 0x01, 0xB5, 0x05, 0x03, 0x01, 0xCD, 0x01, 0xB5, 0x05, 0x03, 0x01},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole body through the block sizes of the file runs: expansion reads 65548 bytes at a
// time, compaction 98316, and the tail is converted only at the end.
Bytes ExpandBody(const Bytes& raw) {
    // A multiple of four, so only the last block can have a tail. Its 16387 groups expand to 98322
    // bytes, exactly the size of the buffer.
    constexpr std::int64_t kBlock = 65548;
    Bytes out;
    std::vector<std::uint8_t> buffer(98322);
    std::int64_t pos = 0;
    const auto size = static_cast<std::int64_t>(raw.size());
    for (;;) {
        std::int64_t count = std::min(kBlock, size - pos);
        const std::uint8_t* in = raw.data() + pos;
        // The position moves past the block before the call because ExpandBlock corrects it
        // backwards for a tail it did not convert. The input pointer must therefore be taken
        // first.
        pos += count;
        TBaseCryption::ExpandBlock(in, buffer.data(), pos >= size, pos, count);
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        // Ends on the empty pass after the last block. A body of 65549 bytes takes three passes:
        // 65548 bytes, then the single tail byte at the end, then none.
        if (count == 0) break;
    }
    return out;
}

Bytes CompactBody(const Bytes& encoded) {
    // A multiple of six: 16386 groups, which shrink to 65544 bytes. A shorter last block with a
    // five-byte tail gives at most 65545, so the buffer holds either.
    constexpr std::int64_t kBlock = 98316;
    Bytes out;
    std::vector<std::uint8_t> buffer(65548);
    std::int64_t pos = 0;
    const auto size = static_cast<std::int64_t>(encoded.size());
    for (;;) {
        std::int64_t count = std::min(kBlock, size - pos);
        const std::uint8_t* in = encoded.data() + pos;
        pos += count;
        TBaseCryption::CompactBlock(in, buffer.data(), pos >= size, pos, count);
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        if (count == 0) break;
    }
    return out;
}

// Every expansion path the processor can take gives, group for group, the digits of the
// one-group encoder: random groups, the extremes of each digit, and every length up to a few
// of the vector width, at every offset.
class ExpansionPathTest : public EveryTransformPath {};

TEST_P(ExpansionPathTest, MatchesTheOneGroupEncoder) {
    std::mt19937 rng(11);
    std::vector<std::uint32_t> values = {0,
                                         1,
                                         2099,
                                         2100,
                                         2101,
                                         4409999,
                                         4410000,
                                         4410001,
                                         0xFFFFFFFF,
                                         0xFFFFFFFE,
                                         2100u * 2100u * 973u,
                                         0x80000000,
                                         0x7FFFFFFF};
    // Pairs on both sides of a carry out of the first digit: 2100k - 1 has first digit 2099, 2100k
    // has 0. The bound on k keeps the products below 2^32; the largest k is 1999821, giving
    // 4199624100.
    for (std::uint32_t k = 1; k < 2000000; k += 99991) {
        values.push_back(2100 * k - 1);
        values.push_back(2100 * k);
    }
    while (values.size() < 4096) values.push_back(static_cast<std::uint32_t>(rng()));
    Bytes raw;
    for (std::uint32_t v : values) {
        const Group4 g = LittleEndian(v);
        raw.insert(raw.end(), g.begin(), g.end());
    }
    // Group counts just below, at and above multiples of eight exercise a vector loop and the
    // groups left over after it.
    for (std::size_t groups : {1u, 7u, 8u, 9u, 16u, 17u, 31u, 1024u}) {
        for (std::size_t offset : {0u, 1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << groups << " groups at " << offset);
            // Offsets are in groups, so the input starts 0, 4 or 12 bytes in. The 4096 values
            // leave enough data for 1024 groups from the furthest start.
            const std::uint8_t* in = raw.data() + 4 * offset;
            Bytes expected(6 * groups);
            for (std::size_t i = 0; i < groups; ++i) {
                TBaseCryption::EncodeGroup(in + 4 * i, expected.data() + 6 * i);
            }
            // The last eight bytes are guards, checked below to catch a path that stores a whole
            // vector beyond its output.
            Bytes out(6 * groups + 8, 0xAB);
            std::int64_t readPos = 0;
            auto count = static_cast<std::int64_t>(4 * groups);
            TBaseCryption::ExpandBlock(in, out.data(), false, readPos, count);
            ASSERT_EQ(count, static_cast<std::int64_t>(6 * groups));
            ASSERT_EQ(Bytes(out.begin(), out.begin() + count), expected);
            // Nothing written past the block.
            EXPECT_EQ(Bytes(out.begin() + count, out.end()), Bytes(8, 0xAB));
        }
    }
    // The same groups again through the body loop; at 16384 bytes they fit in one block.
    const Bytes all = ExpandBody(raw);
    for (std::size_t i = 0; i < values.size(); ++i) {
        Group6 g{};
        TBaseCryption::EncodeGroup(raw.data() + 4 * i, g.data());
        ASSERT_TRUE(std::equal(g.begin(), g.end(), all.begin() + static_cast<long>(6 * i))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ExpansionPathTest, ::testing::ValuesIn(AvailableTransformPaths()),
                         TransformPathName);

// The sizes cover every tail length, alone and around the 65548-byte block limit, and bodies of
// several blocks. The two directions cut at different places: 65549 raw bytes encode to 98322 + 1,
// which compaction reads as 98316 bytes and then 7, the latter giving one group and the tail byte.
TEST(ExtendedEncodingTest, BodiesRoundTripThroughRunBlockSizes) {
    std::mt19937 rng(5);
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 65547u, 65548u, 65549u, 65550u, 65551u,
                          98316u, 131096u, 131097u, 262199u}) {
        SCOPED_TRACE(n);
        Bytes raw(n);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        const Bytes encoded = ExpandBody(raw);
        ASSERT_EQ(encoded.size(), 6 * (n / 4) + n % 4);
        // The tail is stored as it was.
        EXPECT_TRUE(std::equal(raw.end() - static_cast<long>(n % 4), raw.end(),
                               encoded.end() - static_cast<long>(n % 4)));
        EXPECT_EQ(CompactBody(encoded), raw);
    }
}

}  // namespace
}  // namespace tresolin::testing
