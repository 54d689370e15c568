#pragma once
// How paths are written, for both systems' rules on every system, so that the Windows rules are
// tested where the tests run: the root of a path, its folder and base name, joining, making it
// absolute and the extended-length form. Pure text; nothing here asks the system, except
// AbsoluteName for the process's current folder. Paths are UTF-8.
//
// Windows roots: "C:\" (a drive), "C:" (a drive's current folder: "C:name" is relative to it),
// "\" (the current drive's root), "\\server\share\", "\\?\C:\" and "\\?\UNC\server\share\"
// (extended-length: taken as written, without the system's rules of "." and ".." or of a
// name's last dot and spaces) and "\\.\" (devices).

#include <functional>
#include <string>
#include <string_view>

namespace tresolin::os::path {

enum class Style {
    Posix,
    Windows,
#ifdef _WIN32
    Native = Windows,
#else
    Native = Posix,
#endif
};

bool IsSeparator(char c, Style style);
// Whether two names are the same but for the letter case of ASCII.
bool SameLetters(std::string_view a, std::string_view b);
// The separator the system's own tools write: the backslash on Windows.
char PreferredSeparator(Style style);

// The root name: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share", "\\.\COM1", "\\?\";
// empty for a POSIX path and a Windows path without one.
std::string_view RootName(std::string_view path, Style style);
// The root name and the separator after it: "C:\", "\\server\share\", "/", "\"; "C:" alone for
// a drive-relative name.
std::string_view Root(std::string_view path, Style style);
// Whether the path names the same file whatever the current folder and drive are.
bool IsAbsolute(std::string_view path, Style style);
// Whether the system takes the path as written ("\\?\", "\\.\" on Windows).
bool IsVerbatim(std::string_view path, Style style);

// The folder a name is in: "C:\Daten\a.txt" -> "C:\Daten", "C:\a.txt" -> "C:\",
// "\\server\share\a.txt" -> "\\server\share\", "C:a.txt" -> "C:", "a.txt" -> "." and the root
// for a root.
std::string FolderOf(std::string_view path, Style style);
// The last name of the path: "C:\Daten\a.txt" -> "a.txt", "C:a.txt" -> "a.txt"; empty for a
// root and for a path ending in a separator.
std::string BaseName(std::string_view path, Style style);
// name in folder; name itself when folder is "." or empty.
std::string Join(std::string_view folder, std::string_view name, Style style);

// The current folder of a drive other than the current folder's: "D:" -> "D:\Projekte".
using DriveFolder = std::function<std::string(char letter)>;

// path made absolute against current (an absolute folder). POSIX: current/path, as written
// (a ".." after a link is the link's parent there). Windows: separators as backslashes, "."
// and ".." taken out by the text, every name kept as written (also with a last dot or space);
// "C:name" against current when it is on drive C, else against driveFolder('C') (its root
// without one); "\name" against current's root; "\\server\share" and "\\?\" never against the
// current drive, "\\?\" and "\\.\" names unchanged. Empty for an empty path or a current
// folder that is not absolute.
std::string Absolute(std::string_view path, std::string_view current, Style style,
                     const DriveFolder& driveFolder = {});

// Whether a name of the path ends in a dot or a space, which the system's own path rules on
// Windows take off ("dot." would open "dot").
bool HasNameEndingInDotOrSpace(std::string_view path, Style style);
// An absolute Windows path as the extended-length path that the system takes as written:
// "C:\a\dot." -> "\\?\C:\a\dot.", "\\server\share\a" -> "\\?\UNC\server\share\a"; a verbatim
// or relative path unchanged. The POSIX style has none: the path unchanged.
std::string LongForm(std::string_view absolute, Style style);
// "\\?\C:\a" -> "C:\a", "\\?\UNC\server\share" -> "\\server\share"; others unchanged.
std::string WithoutLongForm(std::string_view path, Style style);

// Whether a name is one of Windows' device names in every folder (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9), letter case, an extension and spaces before it ignored: "aux.txt", "Con .log".
bool IsReservedDeviceName(std::string_view name);

// path made absolute against the process's current folder (and on Windows the current folder
// of the drive it names); empty where it cannot be (no current folder, an empty path).
std::string AbsoluteName(std::string_view path);

#ifdef _WIN32
// The current folder the system keeps for a drive, its root where it keeps none (the system
// part, os/win32/System.cpp).
std::string CurrentFolderOfDrive(char letter);
#endif

}  // namespace tresolin::os::path
