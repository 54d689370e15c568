#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tresolin::age {

// HMAC-SHA-256 (libsodium's), with a key of any length.
void HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, 32> out);
std::array<std::uint8_t, 32> HmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data);

// HKDF-SHA-256 (RFC 5869): extract with salt (an empty salt is 32 zero bytes), then expand
// with info into out (at most 255 × 32 bytes).
void HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);
void HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                std::string_view info, std::span<std::uint8_t> out);

}  // namespace tresolin::age
