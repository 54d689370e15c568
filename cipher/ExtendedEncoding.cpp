// The extended encoding: each group of four encrypted bytes, read as a little-endian 32-bit
// number, is stored as three base-2100 digits of two little-endian bytes each. Groups are
// independent, so whole blocks convert in simple loops without allocation.

#include <bit>
#include <cstring>

#include "BaseCryption.h"

namespace tresolin {
namespace {

constexpr std::uint32_t kBase = 2100;
constexpr std::uint64_t kBase2 = 4410000;  // 2100 squared

// The three digits of a raw group as the six bytes of a little-endian number. Two divisions
// by a constant, which compile to multiplications, give all three digits.
inline std::uint64_t EncodedDigits(const std::uint8_t* in4) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(in4[0]) | static_cast<std::uint32_t>(in4[1]) << 8 |
        static_cast<std::uint32_t>(in4[2]) << 16 | static_cast<std::uint32_t>(in4[3]) << 24;
    const std::uint32_t q = v / kBase;
    const std::uint32_t d0 = v - q * kBase;
    const std::uint32_t d2 = q / kBase;  // below 974, since v < 2^32
    const std::uint32_t d1 = q - d2 * kBase;
    return d0 | static_cast<std::uint64_t>(d1) << 16 | static_cast<std::uint64_t>(d2) << 32;
}

}  // namespace

void TBaseCryption::EncodeGroup(const std::uint8_t* in4, std::uint8_t* out6) {
    const std::uint64_t digits = EncodedDigits(in4);
    for (int i = 0; i < 6; ++i) out6[i] = static_cast<std::uint8_t>(digits >> (8 * i));
}

std::uint32_t TBaseCryption::DecodeGroup(const std::uint8_t* in6) {
    const std::uint64_t w0 = in6[0] | static_cast<std::uint64_t>(in6[1]) << 8;
    const std::uint64_t w1 = in6[2] | static_cast<std::uint64_t>(in6[3]) << 8;
    const std::uint64_t w2 = in6[4] | static_cast<std::uint64_t>(in6[5]) << 8;
    // Digits above 2099 are not refused: they take part in the sum, which wraps at 2^32.
    return static_cast<std::uint32_t>(w0 + kBase * w1 + kBase2 * w2);
}

void TBaseCryption::ExpandBlock(const std::uint8_t* input, std::uint8_t* output, bool atEnd,
                                std::int64_t& readPos, std::int64_t& count) {
    const std::int64_t groups = count / 4;
    const std::int64_t tail = count % 4;
    if constexpr (std::endian::native == std::endian::little) {
        // One 8-byte store per group; its two extra bytes are overwritten by the next group,
        // and the last group is stored with its six bytes only.
        for (std::int64_t i = 0; i + 1 < groups; ++i) {
            const std::uint64_t digits = EncodedDigits(input + 4 * i);
            std::memcpy(output + 6 * i, &digits, sizeof digits);
        }
        if (groups > 0) EncodeGroup(input + 4 * (groups - 1), output + 6 * (groups - 1));
    } else {
        for (std::int64_t i = 0; i < groups; ++i) EncodeGroup(input + 4 * i, output + 6 * i);
    }
    if (tail > 0 && atEnd) {
        // The last bytes of a source that fill no group are stored as they are.
        std::memcpy(output + 6 * groups, input + 4 * groups, static_cast<std::size_t>(tail));
        count = 6 * groups + tail;
    } else {
        // Before the end a tail is handed back: the next read starts with it.
        count = 6 * groups;
        readPos -= tail;
    }
}

void TBaseCryption::CompactBlock(const std::uint8_t* input, std::uint8_t* output, bool atEnd,
                                 std::int64_t& readPos, std::int64_t& count) {
    const std::int64_t groups = count / 6;
    const std::int64_t tail = count % 6;
    for (std::int64_t i = 0; i < groups; ++i) {
        const std::uint32_t v = DecodeGroup(input + 6 * i);
        std::uint8_t* out = output + 4 * i;
        out[0] = static_cast<std::uint8_t>(v);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v >> 16);
        out[3] = static_cast<std::uint8_t>(v >> 24);
    }
    if (tail > 0 && atEnd) {
        std::memcpy(output + 4 * groups, input + 6 * groups, static_cast<std::size_t>(tail));
        count = 4 * groups + tail;
    } else {
        count = 4 * groups;
        readPos -= tail;
    }
}

}  // namespace tresolin
