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
#include <vector>

#include "tresolin/io/FileIO.h"
#include "tresolin/os/PathGrammar.h"

namespace tresolin::os {

// Windows accepts both; its own tools write the backslash.
inline constexpr bool kWindowsPaths = path::Style::Native == path::Style::Windows;
inline constexpr std::string_view kPathSeparators = kWindowsPaths ? "\\/" : "/";
inline constexpr char kPreferredSeparator = kWindowsPaths ? '\\' : '/';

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

// The folder of the installation's configuration (the storage key), ending in a separator;
// empty where the system cannot say. POSIX: PREFIX/etc/tresolin/ for the programs in
// PREFIX/bin/ (`programDir`), /etc/tresolin/ for /usr; Windows: the machine's folder for the
// settings of every user's programs (%ProgramData% as the system knows it), \Tresolin\ in it.
std::string InstalledConfigFolder(const std::string& programDir);

// Where a folder of the user's own state of this program is: a base the environment names
// (absolute, or it counts as unset) and the folders below it, the last of them `name`;
// nothing where the environment names none. POSIX: XDG_STATE_HOME/tresolin/NAME, else
// HOME/.local/state/tresolin/NAME; Windows: LOCALAPPDATA\Tresolin\NAME.
struct StatePlace {
    std::string base;
    std::vector<std::string> parts;
};
std::optional<StatePlace> UserStatePlace(const std::string& name);

// The permission bits the system takes from every new file (the umask); 0 where files have no
// such bits. A new output file gets at most 0666 less these, as cp and age give it.
std::uint32_t NewFileMask();

// The local calendar time of `when` (thread-safe).
std::tm LocalTime(std::time_t when);
// The same in UTC.
std::tm UtcTime(std::time_t when);

}  // namespace tresolin::os
