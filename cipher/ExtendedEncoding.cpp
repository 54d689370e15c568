// The extended encoding: each group of four encrypted bytes, read as a little-endian 32-bit
// number, is stored as three base-2100 digits of two little-endian bytes each. Groups are
// independent, so whole blocks convert in simple loops without allocation.

#include <cstring>

#include "BaseCryption.h"

namespace tresolin {
namespace {

constexpr std::uint32_t kBase = 2100;
constexpr std::uint64_t kBase2 = 4410000;  // 2100 squared

inline void PutDigit(std::uint8_t* out, std::uint32_t d) {
    out[0] = static_cast<std::uint8_t>(d);
    out[1] = static_cast<std::uint8_t>(d >> 8);
}

}  // namespace

void TBaseCryption::EncodeGroup(const std::uint8_t* in4, std::uint8_t* out6) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(in4[0]) | static_cast<std::uint32_t>(in4[1]) << 8 |
        static_cast<std::uint32_t>(in4[2]) << 16 | static_cast<std::uint32_t>(in4[3]) << 24;
    PutDigit(out6, v % kBase);
    PutDigit(out6 + 2, (v / kBase) % kBase);
    PutDigit(out6 + 4, static_cast<std::uint32_t>((v / kBase2) % kBase));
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
    for (std::int64_t i = 0; i < groups; ++i) EncodeGroup(input + 4 * i, output + 6 * i);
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
