#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tresolin::age {

// Bech32 (BIP 173) as age uses it for age1… recipients and AGE-SECRET-KEY-1… identities: no
// limit on the length, the checksum always over the lower-case form, the text all lower or all
// upper case.
struct Bech32Decoded {
    std::string hrp;  // in the case the text was written in
    std::vector<std::uint8_t> data;
};

std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data, bool upperCase);
// Throws AgeError(BadBech32) for a wrong checksum, mixed case, characters outside the charset,
// a missing separator or padding bits that are not zero. The decoded data of a secret key is a
// secret: callers wipe it.
Bech32Decoded DecodeBech32(std::string_view text);

}  // namespace tresolin::age
