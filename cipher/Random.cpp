/*
 * One generator state shared by the whole program, seeded from the clock and drawn from in
 * sequence.
 */
#include "tresolin/Random.h"

#include <mutex>

#include "tresolin/BaseCryption.h"
#include "tresolin/Platform.h"

namespace tresolin {
namespace {
// A 32-bit linear congruential generator; the high bits of state * n give 0 .. n-1.
std::uint32_t g_state = 0;
std::mutex g_drawing;
}  // namespace

void SeedRandom(std::uint32_t millisecondsSinceMidnight) {
    g_state = millisecondsSinceMidnight;
}

void SeedRandom(Platform& platform) {
    SeedRandom(platform.MillisecondsSinceMidnightUtc());
}

std::uint32_t RandomBelow(std::uint32_t n) {
    // Wraps modulo 2^32. From seed 0 the states 1 and 134775814 give 0 and 8 for n = 255.
    g_state = g_state * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(g_state) * n) >> 32);
}

void DrawKeyPositions(Platform& platform, TBaseCryptionPos& positions) {
    // Held across seeding and all eight draws, so concurrent calls cannot mix their sequences.
    const std::lock_guard lock(g_drawing);
    SeedRandom(platform);
    for (int t = 1; t <= 8; ++t) positions.SetPos(t, static_cast<std::uint8_t>(RandomBelow(255)));
}

}  // namespace tresolin
