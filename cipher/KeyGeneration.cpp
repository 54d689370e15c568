// Key generation: every table is shuffled and then shifted through thousands of passes, each
// pass drawing from the generator right after re-seeding it from the clock.

#include <array>

#include "tresolin/BaseCryption.h"
#include "tresolin/Random.h"

namespace tresolin {

std::uint8_t TBaseCryption::GenerateKeyTable(std::uint8_t* table) {
    std::array<std::uint8_t, kKeyTableSize> draws;
    SeedRandom(platform_);
    for (auto& d : draws) d = static_cast<std::uint8_t>(RandomBelow(255));

    // Shuffle: the table keeps its 256 values in another order.
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < kKeyTableSize; ++i) {
        j = static_cast<std::uint8_t>(j + table[i] + draws[i]);
        std::swap(table[i], table[j]);
    }

    SeedRandom(platform_);
    std::uint32_t b = RandomBelow(33);
    while (b < 8) b = RandomBelow(33);

    std::uint8_t v = static_cast<std::uint8_t>(b);
    std::uint8_t r = 0;
    const std::uint32_t passes = b * 255 + 1;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        SeedRandom(platform_);
        r = static_cast<std::uint8_t>(RandomBelow(255));
        for (std::size_t m = 0; m < 16; ++m) {
            for (std::size_t k = 0; k < 16; ++k) v ^= table[k * m];
        }
        const std::uint8_t c = v & r;
        // The bit leaving T[0] lands in bit 0 of T[1]; from T[1] on it becomes bit 7.
        std::uint8_t carry = table[0] & 1u;
        table[0] = static_cast<std::uint8_t>((table[0] >> 1) | c);
        for (std::size_t i = 1; i < kKeyTableSize; ++i) {
            const std::uint8_t low = table[i] & 1u;
            table[i] = static_cast<std::uint8_t>((table[i] >> 1) | carry);
            carry = static_cast<std::uint8_t>(low << 7);
        }
    }
    return r;
}

void TBaseCryption::SetKeyGenerate(bool value) {
    if (!value) return;
    keyGenerate_ = true;
    // KeyTrailer byte that receives table t's result (index t-1).
    static constexpr std::array<int, 8> kVer120Order{8, 1, 5, 2, 3, 6, 7, 4};
    for (int t = 1; t <= 8; ++t) {
        std::uint8_t* table = keyBlock_.data() + static_cast<std::size_t>(t - 1) * kKeyTableSize;
        const std::uint8_t result = GenerateKeyTable(table);
        const int trailerByte = keyVersion_ == TKeyVersion::Ver120_129
                                    ? kVer120Order[static_cast<std::size_t>(t - 1)]
                                    : t;
        keyBlock_[kKeyTrailerOffset + static_cast<std::size_t>(trailerByte - 1)] = result;
    }
    workKey_ = keyBlock_;
    keyGenerate_ = false;
}

}  // namespace tresolin
