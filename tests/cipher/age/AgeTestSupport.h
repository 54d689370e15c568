#pragma once
// Small helpers of the age tests: bytes from text and back, random plaintexts, fixed keys and
// nonces, a sink that collects what a stream releases.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresolin/age/AgeStream.h"

namespace tresolin::age::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string ToText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline Bytes RandomPlaintext(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// A file key and a payload nonce of their seed, the same in every run.
inline FileKey KeyOf(std::uint8_t seed) {
    FileKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key.data()[i] = static_cast<std::uint8_t>(seed + i);
    return key;
}

inline PayloadNonce NonceOf(std::uint8_t seed) {
    PayloadNonce nonce;
    for (std::size_t i = 0; i < nonce.size(); ++i)
        nonce[i] = static_cast<std::uint8_t>(seed * 3 + i);
    return nonce;
}

// Collects everything a stream gives, and how often it gave something.
struct Collector {
    Bytes bytes;
    int calls = 0;
    std::function<void(std::span<const std::uint8_t>)> Sink() {
        return [this](std::span<const std::uint8_t> data) {
            bytes.insert(bytes.end(), data.begin(), data.end());
            ++calls;
        };
    }
};

// Feeds data to a stream's Write in pieces of the given sizes, cycling through them.
template <typename Stream>
void FeedInPieces(Stream& stream, std::span<const std::uint8_t> data,
                  const std::vector<std::size_t>& pieces) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
        stream.Write(data.subspan(at, n));
        at += n;
    }
}

}  // namespace tresolin::age::testing
