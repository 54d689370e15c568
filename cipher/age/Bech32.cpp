/*
 * Turns bytes into Bech32 text and back, with a prefix, the separator '1' and a six-character
 * checksum. Encoding regroups the bytes into 5-bit values, adds the checksum and maps the values
 * to characters; decoding runs these steps backwards and throws AgeError at the first fault. Both
 * compute the checksum over the lower-case prefix, so a text in upper case has the same one. As
 * the data may be a secret key, the 5-bit values live in buffers that are wiped on every way out.
 */
#include "Bech32.h"

#include <array>

#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {
namespace {

// A character's position is its 5-bit value: 'q' is 0, 'p' is 1 and 'l' is 31.
constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

[[noreturn]] void Fail(const char* why) {
    throw AgeError(AgeFailure::BadBech32, why);
}

std::uint32_t Polymod(const std::vector<std::uint8_t>& values) {
    constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa,
                                                         0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        // The five bits about to be shifted out of the 30-bit state; each set bit mixes in its own
        // generator word. From the start value 1, a single value 3 gives (1 << 5) ^ 3 = 35.
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) chk ^= kGenerator[i];
        }
    }
    return chk;
}

// High bits of each character, a zero, then the low five bits: "age" becomes 3 3 3 0 1 7 5.
std::vector<std::uint8_t> ExpandHrp(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
    out.push_back(0);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
    return out;
}

// Scratch space that may hold a secret key's groups: reserved once, so no copy is left behind
// by a reallocation, and wiped when it goes.
struct Scratch {
    explicit Scratch(std::size_t capacity) { bytes.reserve(capacity); }
    ~Scratch() { Wipe(bytes.data(), bytes.capacity()); }
    std::vector<std::uint8_t> bytes;
};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string EncodeBech32(std::string_view hrp, std::span<const std::uint8_t> data, bool upperCase) {
    std::string lowerHrp;
    for (const char c : hrp) lowerHrp += Lower(c);
    // 8-bit groups to 5-bit groups, the last one padded with zero bits.
    Scratch valueSpace(data.size() * 8 / 5 + 1 + 6);
    std::vector<std::uint8_t>& values = valueSpace.bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t b : data) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            // Old bits stay in the upper part of acc and are masked off here. A single byte 0xff
            // gives 31 and leaves three bits, which the padding step turns into 28.
            values.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
        }
    }
    if (bits > 0) values.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));

    Scratch checkSpace(lowerHrp.size() * 2 + 1 + values.size() + 6);
    std::vector<std::uint8_t>& check = checkSpace.bytes;
    const std::vector<std::uint8_t> expanded = ExpandHrp(lowerHrp);
    check.insert(check.end(), expanded.begin(), expanded.end());
    check.insert(check.end(), values.begin(), values.end());
    // Six zeros hold the place of the checksum, and the xor with 1 makes Polymod over the finished
    // text come out as 1, the value DecodeBech32 tests for.
    check.insert(check.end(), 6, 0);
    const std::uint32_t mod = Polymod(check) ^ 1;
    for (int i = 0; i < 6; ++i)
        values.push_back(static_cast<std::uint8_t>((mod >> (5 * (5 - i))) & 31));

    std::string out;
    // Reserved in full so that the string does not grow and leave copies of a secret behind;
    // wiping the returned text is up to the caller.
    out.reserve(lowerHrp.size() + 1 + values.size());
    out += lowerHrp;
    out += '1';
    for (const std::uint8_t v : values) out += kCharset[v];
    if (upperCase) {
        for (char& c : out) c = Upper(c);
    }
    return out;
}

Bech32Decoded DecodeBech32(std::string_view text) {
    bool lower = false;
    bool upper = false;
    for (const char c : text) {
        // Also refuses bytes from 0x80 up: they are negative where char is signed and above 126
        // where it is not.
        if (c < 33 || c > 126) Fail("a character that Bech32 does not allow");
        if (c >= 'a' && c <= 'z') lower = true;
        if (c >= 'A' && c <= 'Z') upper = true;
    }
    if (lower && upper) Fail("Bech32 in mixed case");
    // The last '1' is the separator: the prefix may contain the digit, the charset does not.
    const std::size_t separator = text.rfind('1');
    if (separator == std::string_view::npos || separator == 0) Fail("no Bech32 prefix");
    // This also keeps values.size() - 6 below from wrapping around.
    if (text.size() - separator - 1 < 6) Fail("a Bech32 text too short for its checksum");

    Bech32Decoded decoded;
    // Keeps the case of the text, which the callers rely on when they compare it with their
    // expected prefix.
    decoded.hrp = std::string(text.substr(0, separator));
    std::string lowerHrp;
    for (const char c : decoded.hrp) lowerHrp += Lower(c);
    Scratch valueSpace(text.size());
    std::vector<std::uint8_t>& values = valueSpace.bytes;
    for (const char c : text.substr(separator + 1)) {
        const char l = Lower(c);
        const char* at = nullptr;
        for (const char* p = kCharset; *p != '\0'; ++p) {
            if (*p == l) at = p;
        }
        if (at == nullptr) Fail("a character outside the Bech32 charset");
        values.push_back(static_cast<std::uint8_t>(at - kCharset));
    }
    Scratch checkSpace(lowerHrp.size() * 2 + 1 + values.size());
    std::vector<std::uint8_t>& check = checkSpace.bytes;
    const std::vector<std::uint8_t> expanded = ExpandHrp(lowerHrp);
    check.insert(check.end(), expanded.begin(), expanded.end());
    check.insert(check.end(), values.begin(), values.end());
    if (Polymod(check) != 1) Fail("a wrong Bech32 checksum");
    const std::span<const std::uint8_t> groups(values.data(),
                                               values.size() - 6);  // without the checksum
    // Reserved up front so that a secret key is not copied by a reallocation: 52 groups give 32
    // bytes.
    decoded.data.reserve(groups.size() * 5 / 8);

    // 5-bit groups back to bytes; what is left over must be fewer than 5 zero bits.
    std::uint32_t acc = 0;
    int bits = 0;
    for (const std::uint8_t v : groups) {
        // At most 7 bits are waiting when 5 more come in, so 12 bits are enough.
        acc = ((acc << 5) | v) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            decoded.data.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // 52 groups are 260 bits, which makes 32 bytes and 4 bits that must be zero. Three groups
    // would leave 7 bits, a whole group too many, and are refused.
    if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) Fail("Bech32 padding that is not zero");
    acc = 0;
    return decoded;
}

}  // namespace tresolin::age
