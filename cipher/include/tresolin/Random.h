#pragma once
// The process-wide pseudo-random generator shared by key generation and the random key
// positions of a batch run. It is re-seeded from the time of day at fixed points, so what it
// draws depends on the clock alone; that is the legacy behaviour key generation is built on.

#include <cstdint>

namespace tresolin {

class Platform;
class TBaseCryptionPos;

// Seeds the generator with a time of day in milliseconds since midnight (UTC).
void SeedRandom(std::uint32_t millisecondsSinceMidnight);
// Seeds the generator from the platform's clock.
void SeedRandom(Platform& platform);
// A uniformly distributed integer 0 .. n-1 (n > 0); advances the state.
std::uint32_t RandomBelow(std::uint32_t n);
// The eight key positions of an encryption: a fresh seed from the platform's clock, then
// eight draws of 0 .. 254, as the window's batch run has always drawn them. One run at a time
// draws, from any thread.
void DrawKeyPositions(Platform& platform, TBaseCryptionPos& positions);

}  // namespace tresolin
