#pragma once
// How an input of the in-place decryption target is read, shared with the seed generator so
// the committed seeds mean what the target makes of them:
//   byte 0   bits 0-1: key version; bit 2: Extendedkey; bit 3: stretch the file (byte 1)
//   byte 1   bits 0-1: which block boundary the stretched body lands near; bits 2-5: offset
//            from it, -8 .. +7
//   the rest the file, as it is or repeated to the stretched length

#include <array>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "tresolin/BaseCryption.h"

namespace tresolin::fuzz {

inline constexpr std::array<TKeyVersion, 4> kVersions = {
    TKeyVersion::Ver100_110, TKeyVersion::Ver111_119, TKeyVersion::Ver120_129,
    TKeyVersion::V130_1xx};

inline std::size_t HeaderLengthOf(TKeyVersion version) {
    switch (version) {
        case TKeyVersion::Ver100_110:
            return 12;
        case TKeyVersion::Ver111_119:
        case TKeyVersion::Ver120_129:
            return 36;
        case TKeyVersion::V130_1xx:
            return 0;
    }
    return 0;
}

struct DecryptInput {
    TKeyVersion version = TKeyVersion::Ver100_110;
    bool extendedkey = false;
    Bytes file;
};

// Body lengths around the runs' block sizes: one raw block, one block of six-byte groups
// read, one expanded block, two blocks read.
inline constexpr std::array<std::size_t, 4> kStretchBodies = {65548, 98316, 98322, 2 * 98316};

inline DecryptInput ReadDecryptInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::uint8_t stretch = in.Byte();
    DecryptInput input;
    input.version = kVersions[flags & 3];
    input.extendedkey = (flags & 4) != 0;
    input.file = in.Rest();
    if ((flags & 8) != 0) {
        const std::size_t body = kStretchBodies[stretch & 3] + ((stretch >> 2) & 15) - 8;
        input.file = Tiled(input.file, HeaderLengthOf(input.version) + body);
    }
    return input;
}

inline Bytes EncodeDecryptInput(TKeyVersion version, bool extendedkey, const Bytes& file,
                                int stretchBoundary = -1, int stretchOffset = 0) {
    std::uint8_t flags = 0;
    for (std::size_t v = 0; v < kVersions.size(); ++v) {
        if (kVersions[v] == version) flags = static_cast<std::uint8_t>(v);
    }
    if (extendedkey) flags |= 4;
    std::uint8_t stretch = 0;
    if (stretchBoundary >= 0) {
        flags |= 8;
        stretch = static_cast<std::uint8_t>(stretchBoundary | (stretchOffset + 8) << 2);
    }
    Bytes out{flags, stretch};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

}  // namespace tresolin::fuzz
