// The byte cipher over whole blocks. With a fixed selector, the transform of a stream byte
// depends only on its position j in the 257-byte turn and on the tables, which change only at
// an effective schedule advance. So the per-position constants are derived once, and each run
// of positions is transformed by a branch-free loop the compiler vectorises; the result is
// byte-for-byte that of EncryptByte/DecryptByte, and the schedule ends in the same state.

#include <algorithm>

#include "BaseCryption.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
// One build runs everywhere; the loader picks the widest vector code the processor offers.
#define TRESOLIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TRESOLIN_VECTOR_CLONES
#endif

namespace tresolin {
namespace {

constexpr std::size_t kTurn = 257;

// Per position j = 0..256: add and xor bytes, and the left rotation (W[r][j] & 7) + 1 taken
// mod 8 and split into masks for rotations by 1, 2 and 4 bits (0xFF where the bit is set).
struct PositionConstants {
    alignas(64) std::uint8_t add[kTurn];
    alignas(64) std::uint8_t xr[kTurn];
    alignas(64) std::uint8_t rot1[kTurn];
    alignas(64) std::uint8_t rot2[kTurn];
    alignas(64) std::uint8_t rot4[kTurn];
};

inline int Table(int t) { return ((t - 1) % 8 + 8) % 8 + 1; }

void BuildConstants(const KeyBlockBytes& w, std::int32_t selector, PositionConstants& pc) {
    const std::size_t a = static_cast<std::size_t>(Table(selector % 8 + 1) - 1) * kKeyTableSize;
    const std::size_t x = static_cast<std::size_t>(Table(selector) - 1) * kKeyTableSize;
    const std::size_t r = static_cast<std::size_t>(Table((selector + 1) % 8 + 1) - 1) * kKeyTableSize;
    for (std::size_t j = 0; j < kTurn; ++j) {
        pc.add[j] = w[a + j];
        pc.xr[j] = w[x + j];
        const unsigned n = ((w[r + j] & 7u) + 1u) & 7u;
        pc.rot1[j] = (n & 1u) ? 0xFF : 0x00;
        pc.rot2[j] = (n & 2u) ? 0xFF : 0x00;
        pc.rot4[j] = (n & 4u) ? 0xFF : 0x00;
    }
}

inline std::uint8_t Rotl(std::uint8_t v, unsigned n) {
    return static_cast<std::uint8_t>((v << n) | (v >> (8u - n)));
}
inline std::uint8_t Select(std::uint8_t mask, std::uint8_t ifSet, std::uint8_t ifClear) {
    return static_cast<std::uint8_t>((ifSet & mask) | (ifClear & ~mask));
}

TRESOLIN_VECTOR_CLONES
void EncryptRun(std::uint8_t* __restrict data, const PositionConstants& pc, std::size_t j0,
                std::size_t length) {
    const std::uint8_t* __restrict add = pc.add + j0;
    const std::uint8_t* __restrict xr = pc.xr + j0;
    const std::uint8_t* __restrict m1 = pc.rot1 + j0;
    const std::uint8_t* __restrict m2 = pc.rot2 + j0;
    const std::uint8_t* __restrict m4 = pc.rot4 + j0;
    for (std::size_t k = 0; k < length; ++k) {
        std::uint8_t v = Rotl(data[k], 4);
        v = static_cast<std::uint8_t>(v + add[k]);
        v ^= xr[k];
        v = Select(m1[k], Rotl(v, 1), v);
        v = Select(m2[k], Rotl(v, 2), v);
        v = Select(m4[k], Rotl(v, 4), v);
        data[k] = v;
    }
}

TRESOLIN_VECTOR_CLONES
void DecryptRun(std::uint8_t* __restrict data, const PositionConstants& pc, std::size_t j0,
                std::size_t length) {
    const std::uint8_t* __restrict add = pc.add + j0;
    const std::uint8_t* __restrict xr = pc.xr + j0;
    const std::uint8_t* __restrict m1 = pc.rot1 + j0;
    const std::uint8_t* __restrict m2 = pc.rot2 + j0;
    const std::uint8_t* __restrict m4 = pc.rot4 + j0;
    for (std::size_t k = 0; k < length; ++k) {
        // Rotating right by n is rotating left by 8 - n: undo the three stages.
        std::uint8_t v = data[k];
        v = Select(m1[k], Rotl(v, 7), v);
        v = Select(m2[k], Rotl(v, 6), v);
        v = Select(m4[k], Rotl(v, 4), v);
        v ^= xr[k];
        v = static_cast<std::uint8_t>(v - add[k]);
        data[k] = Rotl(v, 4);
    }
}

}  // namespace

template <bool Encrypting>
void TBaseCryption::TransformBlock(std::uint8_t* data, std::size_t count) {
    PositionConstants pc;
    BuildConstants(workKey_, selector_, pc);
    std::size_t done = 0;
    while (done < count) {
        if (stepIndex_ > 255) {
            // Only the first advance of a stream changes tables; rebuild just then.
            if (AdvanceKeySchedule()) BuildConstants(workKey_, selector_, pc);
            stepIndex_ = -1;
        }
        const std::size_t j0 = static_cast<std::size_t>(stepIndex_ + 1);
        const std::size_t length = std::min(count - done, kTurn - j0);
        if constexpr (Encrypting) {
            EncryptRun(data + done, pc, j0, length);
        } else {
            DecryptRun(data + done, pc, j0, length);
        }
        stepIndex_ += static_cast<std::int32_t>(length);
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
