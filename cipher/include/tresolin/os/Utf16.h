#pragma once
// Windows only: its system calls take UTF-16, the program speaks UTF-8 inside.

#include <string>
#include <string_view>

namespace tresolin::os {

// Malformed input becomes U+FFFD rather than failing, so a message can still name it.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace tresolin::os
