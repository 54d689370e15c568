#pragma once
// How the file layer names a new file beside the one it replaces, on every system.

#include <string>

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

// The target's name with its extension replaced by "TMP", the way temporary files of this
// program are always named.
inline std::string DerivedTempName(const std::string& targetName) {
    const auto dot = targetName.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return targetName + ".TMP";
    return targetName.substr(0, dot + 1) + "TMP";
}

}  // namespace tresolin::io
