// The byte cipher over whole blocks. With a fixed selector, the transform of a stream byte
// depends only on its position j in the 257-byte turn and on the tables, which change only at
// an effective schedule advance (at most the first one of a stream). So the per-position
// constants are derived once and whole runs of positions are transformed without a call per
// byte; the result is byte-for-byte that of EncryptByte/DecryptByte, and the schedule ends in
// the same state.
//
// A rotation of a byte left by n is the low byte or-ed with the high byte of the 16-bit
// product byte * 2^n, which vector units do for many bytes at once.

#include "BlockTransform.h"

#include <algorithm>
#include <array>
#include <memory>

#include "TableRoles.h"
#include "tresolin/BaseCryption.h"

#ifdef TRESOLIN_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace tresolin {
namespace {

constexpr std::size_t kTurn = 257;
// Longest run transformed in one go. Constants are stored for positions 0 .. kTurn + kChunk
// (position j and j + 257 alike), so a run may start anywhere in a turn and cross turn
// boundaries without a split.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kSpan = kTurn + kChunk;

// The constants of one run, from its first position on.
struct RunConstants {
    const std::uint8_t* add;
    const std::uint8_t* xr;
    const std::uint8_t* mulEncrypt;  // 2^n for a left rotation by n = ((W[r][j] & 7) + 1) mod 8
    const std::uint8_t* mulDecrypt;  // 2^(8 - n mod 8): the matching right rotation
};

inline std::uint8_t SwapNibbles(std::uint8_t v) {
    return static_cast<std::uint8_t>((v >> 4) | (v << 4));
}
inline std::uint8_t RotateByProduct(std::uint8_t v, std::uint8_t power) {
    const unsigned product = static_cast<unsigned>(v) * power;
    return static_cast<std::uint8_t>(product | (product >> 8));
}

void EncryptPortable(std::uint8_t* __restrict data, RunConstants c, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        std::uint8_t v = SwapNibbles(data[k]);
        v = static_cast<std::uint8_t>(v + c.add[k]);
        v ^= c.xr[k];
        data[k] = RotateByProduct(v, c.mulEncrypt[k]);
    }
}

void DecryptPortable(std::uint8_t* __restrict data, RunConstants c, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        std::uint8_t v = RotateByProduct(data[k], c.mulDecrypt[k]);
        v ^= c.xr[k];
        v = static_cast<std::uint8_t>(v - c.add[k]);
        data[k] = SwapNibbles(v);
    }
}

#ifdef TRESOLIN_HAVE_AVX2_PATH
__attribute__((target("avx2"))) inline __m256i SwapNibbles32(__m256i v) {
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 4), low),
                           _mm256_and_si256(_mm256_slli_epi16(v, 4), high));
}

// Rotates every byte left by the exponent of its power of two: even bytes and odd bytes are
// multiplied in their 16-bit words, then each product's two bytes are or-ed together.
__attribute__((target("avx2"))) inline __m256i Rotate32(__m256i v, __m256i power) {
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i even =
        _mm256_mullo_epi16(_mm256_and_si256(v, lowBytes), _mm256_and_si256(power, lowBytes));
    const __m256i odd = _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), _mm256_srli_epi16(power, 8));
    const __m256i evenBytes =
        _mm256_and_si256(_mm256_or_si256(even, _mm256_srli_epi16(even, 8)), lowBytes);
    const __m256i oddBytes = _mm256_slli_epi16(_mm256_or_si256(odd, _mm256_srli_epi16(odd, 8)), 8);
    return _mm256_or_si256(evenBytes, oddBytes);
}

__attribute__((target("avx2"))) inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) void EncryptAvx2(std::uint8_t* data, RunConstants c,
                                                 std::size_t length) {
    std::size_t k = 0;
    for (; k + 32 <= length; k += 32) {
        __m256i v = SwapNibbles32(Load(data + k));
        v = _mm256_add_epi8(v, Load(c.add + k));
        v = _mm256_xor_si256(v, Load(c.xr + k));
        v = Rotate32(v, Load(c.mulEncrypt + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + k), v);
    }
    EncryptPortable(data + k, {c.add + k, c.xr + k, c.mulEncrypt + k, c.mulDecrypt + k},
                    length - k);
}

__attribute__((target("avx2"))) void DecryptAvx2(std::uint8_t* data, RunConstants c,
                                                 std::size_t length) {
    std::size_t k = 0;
    for (; k + 32 <= length; k += 32) {
        __m256i v = Rotate32(Load(data + k), Load(c.mulDecrypt + k));
        v = _mm256_xor_si256(v, Load(c.xr + k));
        v = _mm256_sub_epi8(v, Load(c.add + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + k), SwapNibbles32(v));
    }
    DecryptPortable(data + k, {c.add + k, c.xr + k, c.mulEncrypt + k, c.mulDecrypt + k},
                    length - k);
}
#endif

using RunFunction = void (*)(std::uint8_t*, RunConstants, std::size_t);

struct Kernels {
    TransformPath path;
    RunFunction encrypt;
    RunFunction decrypt;
};

Kernels KernelsFor(TransformPath path) {
#ifdef TRESOLIN_HAVE_AVX2_PATH
    if (path == TransformPath::Avx2) return {path, EncryptAvx2, DecryptAvx2};
#endif
    return {TransformPath::Portable, EncryptPortable, DecryptPortable};
}

Kernels& ActiveKernels() {
    static Kernels kernels = KernelsFor(AvailableTransformPaths().back());
    return kernels;
}

}  // namespace

std::vector<TransformPath> AvailableTransformPaths() {
    std::vector<TransformPath> paths{TransformPath::Portable};
#ifdef TRESOLIN_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) paths.push_back(TransformPath::Avx2);
#endif
    return paths;
}

TransformPath ActiveTransformPath() {
    return ActiveKernels().path;
}

void ForceTransformPath(TransformPath path) {
    ActiveKernels() = KernelsFor(path);
}

struct TBaseCryption::StreamConstants {
    std::int32_t selector = 0;
    bool valid = false;
    std::array<std::uint8_t, 3 * kTurn> source{};  // the table bytes they were derived from
    alignas(64) std::uint8_t add[kSpan];
    alignas(64) std::uint8_t xr[kSpan];
    alignas(64) std::uint8_t mulEncrypt[kSpan];
    alignas(64) std::uint8_t mulDecrypt[kSpan];

    // Brings the constants up to date with the tables; cheap when nothing changed.
    void Update(const KeyBlockBytes& w, std::int32_t sel) {
        const TableRoles roles = RolesFor(sel);
        std::array<std::uint8_t, 3 * kTurn> now;
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(roles.add), kTurn, now.begin());
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(roles.xr), kTurn, now.begin() + kTurn);
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(roles.rot), kTurn,
                    now.begin() + 2 * kTurn);
        if (valid && sel == selector && now == source) return;
        selector = sel;
        source = now;
        valid = true;
        for (std::size_t j = 0; j < kTurn; ++j) {
            add[j] = now[j];
            xr[j] = now[kTurn + j];
            const unsigned n = ((now[2 * kTurn + j] & 7u) + 1u) & 7u;
            mulEncrypt[j] = static_cast<std::uint8_t>(1u << n);
            mulDecrypt[j] = static_cast<std::uint8_t>(1u << ((8u - n) & 7u));
        }
        for (std::uint8_t* p : {add, xr, mulEncrypt, mulDecrypt}) {
            for (std::size_t j = kTurn; j < kSpan; ++j) p[j] = p[j - kTurn];
        }
    }
};

template <bool Encrypting>
void TBaseCryption::TransformBlock(std::uint8_t* data, std::size_t count) {
    if (count == 0) return;
    if (!streamConstants_) streamConstants_ = std::make_shared<StreamConstants>();
    StreamConstants& pc = *streamConstants_;
    pc.Update(workKey_, selector_);
    const RunFunction run = Encrypting ? ActiveKernels().encrypt : ActiveKernels().decrypt;
    std::size_t done = 0;
    while (done < count) {
        if (stepIndex_ > 255) {
            // An advance that rotates nothing changes nothing, so only effective ones are run.
            if (AdvanceWouldRotate()) {
                AdvanceKeySchedule();
                pc.Update(workKey_, selector_);
            }
            stepIndex_ = -1;
        }
        const std::size_t j0 = static_cast<std::size_t>(stepIndex_ + 1);
        // Up to the end of the turn while the next advance would still change the tables.
        const std::size_t limit = AdvanceWouldRotate() ? kTurn - j0 : kChunk;
        const std::size_t length = std::min(count - done, limit);
        run(data + done, {pc.add + j0, pc.xr + j0, pc.mulEncrypt + j0, pc.mulDecrypt + j0}, length);
        stepIndex_ = static_cast<std::int32_t>((j0 + length - 1) % kTurn);
        done += length;
    }
}

void TBaseCryption::EncryptBlock(std::uint8_t* data, std::size_t count) {
    TransformBlock<true>(data, count);
}

void TBaseCryption::DecryptBlock(std::uint8_t* data, std::size_t count) {
    TransformBlock<false>(data, count);
}

}  // namespace tresolin
