#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tresolin::age {

// base64 as the age header has it: the standard alphabet without '=' padding. Decoding accepts
// the canonical form only (no padding, zero trailing bits, nothing outside the alphabet) and
// throws AgeError(BadBase64) otherwise: a header that could be written two ways could be
// changed without changing what it says.
std::string EncodeBase64(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

// The padded form of the armour (RFC 4648 with '='), canonical as well.
std::string EncodePaddedBase64(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> DecodePaddedBase64(std::string_view text);

// A stanza body: unpadded base64 in lines of 64 columns, each ended by LF, the last one shorter
// than 64 (empty when the body is a multiple of 48 bytes).
std::string WrapStanzaBody(std::span<const std::uint8_t> body);

}  // namespace tresolin::age
