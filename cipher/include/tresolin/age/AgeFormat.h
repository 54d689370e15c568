#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {

class Recipient;
class Identity;

// The header of an age file (age-encryption.org/v1), as written and read:
//
//   age-encryption.org/v1
//   -> X25519 <base64 ephemeral share>
//   <base64 body, lines of 64 columns, the last one shorter, possibly empty>
//   --- <base64 HMAC-SHA-256 of everything up to and including "---">
//
// followed at once by the binary payload (AgeStream.h). The MAC key is
// HKDF-SHA-256(file key, salt empty, info "header"), so the header authenticates only to who
// holds the file key; the stanzas wrap that key once per recipient.
inline constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
inline constexpr std::string_view kVersionPrefix = "age-encryption.org/";

struct Stanza {
    std::string type;               // the first argument: "X25519", "scrypt", or another
    std::vector<std::string> args;  // the arguments after it
    std::vector<std::uint8_t> body;
};

struct Header {
    std::vector<Stanza> stanzas;
    std::array<std::uint8_t, 32> mac{};
    std::size_t macInputSize = 0;  // bytes of the header the MAC covers (up to "---")
    std::size_t size = 0;          // bytes of the whole header, its last line end included
};

// Parses the header at the start of data. nullopt when data ends inside the header and more may
// follow (atEnd false); at the end of the input a cut header is refused. Throws AgeError for
// everything the format forbids: another version, a line against the grammar (CR included), an
// argument or body line out of place, non-canonical base64, no stanza, a scrypt stanza beside
// another one.
std::optional<Header> ParseHeader(std::span<const std::uint8_t> data, bool atEnd);

// One stanza as it appears in a header, its body wrapped.
std::string EncodeStanza(const Stanza& stanza);

// The whole header for these stanzas with its MAC under fileKey.
std::string EncodeHeader(std::span<const Stanza> stanzas, const FileKey& fileKey);

// Wraps fileKey for every recipient and returns the header. Refuses no recipient and a scrypt
// recipient beside another one (AgeError ScryptNotAlone).
std::string MakeHeader(std::span<const Recipient* const> recipients, const FileKey& fileKey);

// The file key of a parsed header: the first identity that opens a stanza gives it, then the
// MAC is checked with it (over the header's own bytes, headerBytes, of which the header is the
// start). Throws NoIdentityMatched, HeaderMac, and what an identity refuses in a stanza
// addressed to its type.
FileKey OpenHeader(const Header& header, std::span<const std::uint8_t> headerBytes,
                   std::span<const Identity* const> identities);

}  // namespace tresolin::age
