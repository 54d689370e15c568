/*
 * Converts text between UTF-8 and the UTF-16 of the wide system calls; each direction first asks
 * the system for the length, then fills a string of exactly that size.
 */
#include <windows.h>

#include <climits>

#include "tresolin/os/Utf16.h"

namespace tresolin::os {

std::wstring WideFromUtf8(std::string_view text) {
    // The system counts in int, so longer text gives an empty string, as empty text does.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    // Without flags, malformed bytes become U+FFFD.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

}  // namespace tresolin::os
