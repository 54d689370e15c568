#pragma once
// The component keeps every path as UTF-8 text. std::filesystem reads a narrow string in the
// system's code page on Windows, so paths cross into it only through these two functions.

#include <filesystem>
#include <string>
#include <string_view>

namespace tresolin::os {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace tresolin::os
