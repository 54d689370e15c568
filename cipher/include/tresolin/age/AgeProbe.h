#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tresolin::age {

enum class AgeFileKind { NotAge, Binary, Armored };

struct AgeProbe {
    AgeFileKind kind = AgeFileKind::NotAge;
    // The types of the stanzas seen (each once, in order): "X25519", "scrypt", others.
    std::vector<std::string> recipientTypes;
    // The whole header was in the bytes given and keeps the format's rules.
    bool headerComplete = false;
};

// What the first bytes of a file show: an age file in binary (its version line) or armoured
// (the begin line), and the recipient types of its stanzas as far as the bytes reach. Never
// throws for what a file holds; nothing secret is needed.
AgeProbe ProbeAge(std::span<const std::uint8_t> prefix);

}  // namespace tresolin::age
