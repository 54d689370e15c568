#pragma once
// What the component needs from the operating system besides its files: the program's folder,
// the local calendar and the way paths are written. One implementation per system
// (posix/System.cpp, win32/System.cpp), chosen by the build. Strings are UTF-8 throughout.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tresolin/io/FileIO.h"

namespace tresolin::os {

#ifdef _WIN32
// Windows accepts both; its own tools write the backslash.
inline constexpr std::string_view kPathSeparators = "\\/";
inline constexpr char kPreferredSeparator = '\\';
#else
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr char kPreferredSeparator = '/';
#endif

inline bool IsPathSeparator(char c) {
    return kPathSeparators.find(c) != std::string_view::npos;
}

// Position of the last folder separator in path, or npos.
inline std::size_t LastSeparator(std::string_view path) {
    return path.find_last_of(kPathSeparators);
}

// Folder of the running program file, ending in a separator; the current folder when the
// system cannot say.
std::string ProgramFolder();

#ifdef _WIN32
// The machine's folder for the settings of every user's programs (%ProgramData%, as the
// system knows it), without a separator at the end; empty when the system cannot say.
std::string ProgramDataFolder();
#endif

// The permission bits the system takes from every new file (the umask); 0 where files have no
// such bits. A new output file gets at most 0666 less these, as cp and age give it.
std::uint32_t NewFileMask();

// The local calendar time of `when` (thread-safe).
std::tm LocalTime(std::time_t when);

}  // namespace tresolin::os
