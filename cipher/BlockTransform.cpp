// The byte cipher over whole blocks. With a fixed selector, the transform of a stream byte
// depends only on its position j in the 257-byte turn and on the tables, which change only at
// an effective schedule advance. So the per-position constants are derived once, and each run
// of positions is transformed by a branch-free loop the compiler vectorises; the result is
// byte-for-byte that of EncryptByte/DecryptByte, and the schedule ends in the same state.

#include <algorithm>
#include <array>
#include <memory>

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
// Longest run transformed in one go. Constants are stored for positions 0 .. kTurn + kChunk
// (position j and j + 257 alike), so a run may start at any position of the turn and cross
// turn boundaries without a split.
constexpr std::size_t kChunk = 2048;
constexpr std::size_t kSpan = kTurn + kChunk;

inline int Table(int t) {
    return ((t - 1) % 8 + 8) % 8 + 1;
}

}  // namespace

// Per position: add and xor bytes, and the left rotation (W[r][j] & 7) + 1 taken mod 8,
// split into masks for rotations by 1, 2 and 4 bits (0xFF where that bit of the count is set).
struct TBaseCryption::StreamConstants {
    std::int32_t selector = 0;
    bool valid = false;
    std::array<std::uint8_t, 3 * kTurn> source{};  // the table bytes they were derived from
    alignas(64) std::uint8_t add[kSpan];
    alignas(64) std::uint8_t xr[kSpan];
    alignas(64) std::uint8_t rot1[kSpan];
    alignas(64) std::uint8_t rot2[kSpan];
    alignas(64) std::uint8_t rot4[kSpan];

    // Brings the constants up to date with the tables; cheap when nothing changed.
    void Update(const KeyBlockBytes& w, std::int32_t sel) {
        const std::size_t a = static_cast<std::size_t>(Table(sel % 8 + 1) - 1) * kKeyTableSize;
        const std::size_t x = static_cast<std::size_t>(Table(sel) - 1) * kKeyTableSize;
        const std::size_t r =
            static_cast<std::size_t>(Table((sel + 1) % 8 + 1) - 1) * kKeyTableSize;
        std::array<std::uint8_t, 3 * kTurn> now;
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(a), kTurn, now.begin());
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(x), kTurn, now.begin() + kTurn);
        std::copy_n(w.begin() + static_cast<std::ptrdiff_t>(r), kTurn, now.begin() + 2 * kTurn);
        if (valid && sel == selector && now == source) return;
        selector = sel;
        source = now;
        valid = true;
        for (std::size_t j = 0; j < kTurn; ++j) {
            add[j] = now[j];
            xr[j] = now[kTurn + j];
            const unsigned n = ((now[2 * kTurn + j] & 7u) + 1u) & 7u;
            rot1[j] = (n & 1u) ? 0xFF : 0x00;
            rot2[j] = (n & 2u) ? 0xFF : 0x00;
            rot4[j] = (n & 4u) ? 0xFF : 0x00;
        }
        for (std::uint8_t* p : {add, xr, rot1, rot2, rot4}) {
            for (std::size_t j = kTurn; j < kSpan; ++j) p[j] = p[j - kTurn];
        }
    }
};

namespace {

// The constants of one run, from its first position on.
struct RunConstants {
    const std::uint8_t* add;
    const std::uint8_t* xr;
    const std::uint8_t* rot1;
    const std::uint8_t* rot2;
    const std::uint8_t* rot4;
};

inline std::uint8_t Rotl(std::uint8_t v, unsigned n) {
    return static_cast<std::uint8_t>((v << n) | (v >> (8u - n)));
}
inline std::uint8_t Select(std::uint8_t mask, std::uint8_t ifSet, std::uint8_t ifClear) {
    return static_cast<std::uint8_t>((ifSet & mask) | (ifClear & ~mask));
}

TRESOLIN_VECTOR_CLONES
void EncryptRun(std::uint8_t* __restrict data, RunConstants pc, std::size_t length) {
    const std::uint8_t* __restrict add = pc.add;
    const std::uint8_t* __restrict xr = pc.xr;
    const std::uint8_t* __restrict m1 = pc.rot1;
    const std::uint8_t* __restrict m2 = pc.rot2;
    const std::uint8_t* __restrict m4 = pc.rot4;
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
void DecryptRun(std::uint8_t* __restrict data, RunConstants pc, std::size_t length) {
    const std::uint8_t* __restrict add = pc.add;
    const std::uint8_t* __restrict xr = pc.xr;
    const std::uint8_t* __restrict m1 = pc.rot1;
    const std::uint8_t* __restrict m2 = pc.rot2;
    const std::uint8_t* __restrict m4 = pc.rot4;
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
    if (count == 0) return;
    if (!streamConstants_) streamConstants_ = std::make_shared<StreamConstants>();
    StreamConstants& pc = *streamConstants_;
    pc.Update(workKey_, selector_);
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
        const RunConstants run{pc.add + j0, pc.xr + j0, pc.rot1 + j0, pc.rot2 + j0, pc.rot4 + j0};
        if constexpr (Encrypting) {
            EncryptRun(data + done, run, length);
        } else {
            DecryptRun(data + done, run, length);
        }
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
