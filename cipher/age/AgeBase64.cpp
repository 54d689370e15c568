#include "AgeBase64.h"

#include <array>

#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeValues() {
    std::array<int, 256> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    return values;
}
constexpr std::array<int, 256> kValues = MakeValues();

[[noreturn]] void Fail(const char* why) {
    throw AgeError(AgeFailure::BadBase64, why);
}

std::string Encode(std::span<const std::uint8_t> data, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes unpadded text whose length is not 1 mod 4, refusing nonzero bits past the last byte.
std::vector<std::uint8_t> DecodeUnpadded(std::string_view text) {
    if (text.size() % 4 == 1) Fail("base64 of an impossible length");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) Fail("a character outside the base64 alphabet");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Two or four bits are left over for a partial group; they must be zero to be canonical.
    if (acc != 0) Fail("non-canonical base64 (stray bits after the last byte)");
    return out;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> data) {
    return Encode(data, false);
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    return DecodeUnpadded(text);
}

std::string EncodePaddedBase64(std::span<const std::uint8_t> data) {
    return Encode(data, true);
}

std::vector<std::uint8_t> DecodePaddedBase64(std::string_view text) {
    if (text.size() % 4 != 0) Fail("padded base64 of a length that is no multiple of 4");
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    return DecodeUnpadded(text.substr(0, text.size() - pad));
}

std::string WrapStanzaBody(std::span<const std::uint8_t> body) {
    const std::string text = EncodeBase64(body);
    std::string out;
    std::size_t at = 0;
    for (; text.size() - at >= 64; at += 64) {
        out.append(text, at, 64);
        out += '\n';
    }
    out.append(text, at, std::string::npos);
    out += '\n';
    return out;
}

}  // namespace tresolin::age
