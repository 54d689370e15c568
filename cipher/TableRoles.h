#pragma once
// Which WorkKey tables a byte of a stream reads, by Selector: the add table s mod 8 + 1, the
// xor table s and the rotation table (s + 1) mod 8 + 1. The byte cipher and the block transform
// both use this, so they cannot disagree.

#include <cstddef>
#include <cstdint>

#include "tresolin/BaseCryption.h"

namespace tresolin {

struct TableRoles {
    std::size_t add, xr, rot;  // byte offsets of the three tables in a key block
};

inline TableRoles RolesFor(std::int32_t selector) {
    // Tables are numbered cyclically 1..8; a selector of 0 exists only before the first reset.
    const auto offset = [](int t) {
        return static_cast<std::size_t>(((t - 1) % 8 + 8) % 8) * kKeyTableSize;
    };
    const int s = selector;
    return {offset(s % 8 + 1), offset(s), offset((s + 1) % 8 + 1)};
}

}  // namespace tresolin
