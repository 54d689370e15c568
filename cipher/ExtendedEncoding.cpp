// The extended encoding: each group of four encrypted bytes, read as a little-endian 32-bit
// number, is stored as three base-2100 digits of two little-endian bytes each. Groups are
// independent, so whole blocks convert in simple loops without allocation.

#include <array>
#include <bit>
#include <cstring>

#include "BlockTransform.h"
#include "tresolin/BaseCryption.h"

#ifdef TRESOLIN_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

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

// Groups stored one 8-byte write each; its two extra bytes are overwritten by the next group,
// and the last group is stored with its six bytes only.
void ExpandGroupsPortable(const std::uint8_t* input, std::uint8_t* output, std::int64_t groups) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::int64_t i = 0; i + 1 < groups; ++i) {
            const std::uint64_t digits = EncodedDigits(input + 4 * i);
            std::memcpy(output + 6 * i, &digits, sizeof digits);
        }
        if (groups > 0)
            TBaseCryption::EncodeGroup(input + 4 * (groups - 1), output + 6 * (groups - 1));
    } else {
        for (std::int64_t i = 0; i < groups; ++i)
            TBaseCryption::EncodeGroup(input + 4 * i, output + 6 * i);
    }
}

#ifdef TRESOLIN_HAVE_AVX2_PATH
// v / 2100 in each 32-bit lane: (v / 4) * ceil(2^40 / 525) / 2^40, exact for every 32-bit v
// (checked for all of them).
__attribute__((target("avx2"))) inline __m256i DivideBy2100(__m256i v) {
    const __m256i magic = _mm256_set1_epi32(2094307863);
    const __m256i quarter = _mm256_srli_epi32(v, 2);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(quarter, magic), 40);
    const __m256i odd =
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(quarter, 32), magic), 40);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// Shuffle patterns, the same for both 128-bit halves: output byte o (of a half's 24) is byte
// r = o % 6 of group g = o / 6; r < 4 comes from `low` (d0 | d1 << 16), the rest from `high`
// (d2). -1 gives a zero byte, for the or with the other half's pattern.
constexpr std::array<char, 32> ShufflePattern(int first, bool fromLow) {
    std::array<char, 32> pattern{};
    for (int i = 0; i < 32; ++i) {
        const int o = first + i % 16;
        const int g = o / 6;
        const int r = o % 6;
        const bool inLow = r < 4;
        pattern[static_cast<std::size_t>(i)] =
            o < 24 && inLow == fromLow ? static_cast<char>(4 * g + (inLow ? r : r - 4)) : -1;
    }
    return pattern;
}
constexpr auto kShuffleLowFirst = ShufflePattern(0, true);
constexpr auto kShuffleHighFirst = ShufflePattern(0, false);
constexpr auto kShuffleLowRest = ShufflePattern(16, true);
constexpr auto kShuffleHighRest = ShufflePattern(16, false);

__attribute__((target("avx2"))) inline __m256i LoadPattern(const std::array<char, 32>& p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.data()));
}

// Eight groups at a time: the digits in 32-bit lanes, then each 128-bit half (four groups)
// shuffled into its 24 bytes. Returns the groups done, a multiple of eight.
__attribute__((target("avx2"))) std::int64_t ExpandGroupsAvx2(const std::uint8_t* input,
                                                              std::uint8_t* output,
                                                              std::int64_t groups) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(kBase));
    const __m256i lowFirst = LoadPattern(kShuffleLowFirst);
    const __m256i highFirst = LoadPattern(kShuffleHighFirst);
    const __m256i lowRest = LoadPattern(kShuffleLowRest);
    const __m256i highRest = LoadPattern(kShuffleHighRest);

    std::int64_t i = 0;
    for (; i + 8 <= groups; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 4 * i));
        const __m256i q = DivideBy2100(v);
        const __m256i d0 = _mm256_sub_epi32(v, _mm256_mullo_epi32(q, base));
        const __m256i d2 = DivideBy2100(q);
        const __m256i d1 = _mm256_sub_epi32(q, _mm256_mullo_epi32(d2, base));
        const __m256i low = _mm256_or_si256(d0, _mm256_slli_epi32(d1, 16));
        const __m256i first =
            _mm256_or_si256(_mm256_shuffle_epi8(low, lowFirst), _mm256_shuffle_epi8(d2, highFirst));
        const __m256i rest =
            _mm256_or_si256(_mm256_shuffle_epi8(low, lowRest), _mm256_shuffle_epi8(d2, highRest));
        std::uint8_t* out = output + 6 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(rest, 1));
    }
    return i;
}
#endif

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
    std::int64_t done = 0;
#ifdef TRESOLIN_HAVE_AVX2_PATH
    if (ActiveTransformPath() == TransformPath::Avx2)
        done = ExpandGroupsAvx2(input, output, groups);
#endif
    ExpandGroupsPortable(input + 4 * done, output + 6 * done, groups - done);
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
