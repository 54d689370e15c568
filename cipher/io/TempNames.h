#pragma once
// How the file layer names a new file beside the one it replaces, on every system.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tresolin::io {

// "Brief.TMP" -> "Brief~3.TMP"; "Brief" -> "Brief~3".
inline std::string Variant(const std::string& name, int n) {
    const auto dot = name.find_last_of('.');
    std::string variant = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    variant += '~';
    variant += std::to_string(n);
    if (dot != std::string::npos && dot != 0) variant.append(name, dot);
    return variant;
}

// A new file that must have a name while it is written (exFAT, FAT, many FUSE file systems,
// Windows) is named so that a later run can tell it from every file of the user: the mark at
// its start, its target's name inside (so a person sees whose it was), "TMP" at its end. A run
// that is killed leaves it behind; the next run in the folder removes it once no run holds it.
inline constexpr std::string_view kMarkedStart = ".~tresolin.";
inline constexpr std::string_view kMarkedEnd = ".TMP";
// The longest name a file system takes (bytes of UTF-8, which are never fewer than the
// UTF-16 units Windows counts), and what a variant's "~9999" adds.
inline constexpr std::size_t kLongestName = 255;
inline constexpr std::size_t kVariantRoom = 5;

// ".~tresolin.Brief.txt.TMP". A target name too long for that keeps its start (cut where a
// character starts) and a checksum of the whole name in place of the rest: our name is
// shortened, never the user's.
inline std::string MarkedTempName(const std::string& targetName) {
    constexpr std::size_t kRoom =
        kLongestName - kMarkedStart.size() - kMarkedEnd.size() - kVariantRoom;
    std::string name(kMarkedStart);
    if (targetName.size() <= kRoom) {
        name += targetName;
    } else {
        std::uint64_t sum = 14695981039346656037ull;  // FNV-1a
        for (const char ch : targetName) {
            sum = (sum ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        }
        std::size_t keep = kRoom - 17;  // "#" and 16 hexadecimal digits
        while (keep > 0 && (static_cast<unsigned char>(targetName[keep]) & 0xC0) == 0x80) --keep;
        name.append(targetName, 0, keep);
        name += '#';
        for (int shift = 60; shift >= 0; shift -= 4)
            name += "0123456789abcdef"[(sum >> shift) & 15];
    }
    name += kMarkedEnd;
    return name;
}

// IsMarkedTempName (FileIO.h) tells a name MarkedTempName (or a variant of it) gives.

// The same in any letter case of ASCII: a name as a user may type it where letter case does
// not count.
inline bool MayBeMarkedTempName(std::string_view name) {
    std::string lower(name);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return lower.size() > kMarkedStart.size() + kMarkedEnd.size() &&
           lower.starts_with(kMarkedStart) && lower.ends_with(".tmp");
}

}  // namespace tresolin::io
