#pragma once
// Keys and components for tests.

#include <cstdint>
#include <random>

#include "tresolin/BaseCryption.h"

namespace tresolin::testing {

// A storage key whose bytes are all distinct from the zero default.
inline StorageKeyBytes PatternStorageKey(std::uint32_t seed = 7) {
    StorageKeyBytes key{};
    std::mt19937 rng(seed);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    return key;
}

// Random positions 0..255 for all eight tables.
inline void RandomPositions(TBaseCryptionPos& pos, std::mt19937& rng) {
    for (int t = 1; t <= 8; ++t) pos.SetPos(t, static_cast<std::uint8_t>(rng()));
}

// Fills the eight key tables and the trailer of WorkKey with random bytes.
inline void RandomWorkKey(TBaseCryption& c, std::mt19937& rng) {
    auto& w = c.MutableWorkKey();
    for (std::size_t i = 0; i < kKeyTrailerOffset + 8; ++i) w[i] = static_cast<std::uint8_t>(rng());
}

}  // namespace tresolin::testing
