#include "Hkdf.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {

void HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                std::span<std::uint8_t, 32> out) {
    EnsureSodium();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, data.data(), data.size());
    crypto_auth_hmacsha256_final(&state, out.data());
    Wipe(&state, sizeof state);
}

std::array<std::uint8_t, 32> HmacSha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> mac;
    HmacSha256(key, data, mac);
    return mac;
}

void HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EnsureSodium();
    if (out.size() > 255 * 32) throw std::length_error("HKDF output longer than 255 blocks");
    // An empty salt is HashLen zero bytes; HMAC pads a shorter key with zeros, so both agree.
    const std::array<std::uint8_t, 32> zeros{};
    Secret<32> prk;
    HmacSha256(salt.empty() ? std::span<const std::uint8_t>(zeros) : salt, ikm, prk.span());

    Secret<32> block;
    std::size_t produced = 0;
    for (std::uint8_t counter = 1; produced < out.size(); ++counter) {
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
        if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
        crypto_auth_hmacsha256_update(&state, info.data(), info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block.data());
        Wipe(&state, sizeof state);
        const std::size_t n = std::min<std::size_t>(32, out.size() - produced);
        std::copy_n(block.data(), n, out.data() + produced);
        produced += n;
    }
}

void HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                std::string_view info, std::span<std::uint8_t> out) {
    HkdfSha256(ikm, salt,
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(info.data()),
                                             info.size()),
               out);
}

}  // namespace tresolin::age
