// How paths are written, by POSIX's and by Windows' rules.

#include "tresolin/os/PathGrammar.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tresolin/os/Utf8Path.h"

namespace tresolin::os::path {

char PreferredSeparator(Style style) {
    return style == Style::Windows ? '\\' : '/';
}

namespace {

// Changes ASCII letters only, whatever the locale is. The bytes of other UTF-8 letters pass
// through, so "Ä" and "ä" stay different names here.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The sizes are compared first, so callers may pass a substr() that came out shorter than the word
// they look for: it is simply not the same.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

namespace {

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True for "C:name" as well as for "C:\name"; whether the path is absolute is decided by the
// separator after the colon, in IsAbsolute.
bool StartsWithDrive(std::string_view path) {
    return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
}

// The end of the name that starts at `from`: the next separator or the path's end.
std::size_t NameEnd(std::string_view path, std::size_t from, Style style) {
    while (from < path.size() && !IsSeparator(path[from], style)) ++from;
    return from;
}

// "\\?\" as the system takes it as written: backslashes only.
bool IsExtendedLength(std::string_view path) {
    return path.substr(0, 4) == "\\\\?\\";
}

// Unlike the "\\?\" form this one is recognised with either slash, so "//./COM1" counts too.
bool IsDevicePath(std::string_view path) {
    return path.size() >= 4 && IsSeparator(path[0], Style::Windows) &&
           IsSeparator(path[1], Style::Windows) && path[2] == '.' &&
           IsSeparator(path[3], Style::Windows);
}

std::string WithBackslashes(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    return result;
}

// root + the path's names after it, "." and ".." taken out by the text; a last separator
// stays when the path had one.
std::string Normalised(std::string_view path, Style style) {
    // The root is kept apart from the names, so ".." cannot climb above it: in "C:\a\..\..\b" the
    // second ".." finds no name to remove, and the result is "C:\b".
    const std::string_view root = Root(path, style);
    std::vector<std::string_view> names;
    // A path that is all root makes one pass with an empty name, which is dropped. After the last
    // name, start is one past the path's size and the loop ends before substr() could throw.
    for (std::size_t start = root.size(); start <= path.size();) {
        const std::size_t end = NameEnd(path, start, style);
        const std::string_view name = path.substr(start, end - start);
        if (name == "..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    const char separator = PreferredSeparator(style);
    std::string result = style == Style::Windows ? WithBackslashes(root) : std::string(root);
    // "\\server\share" alone, without the separator that a name after it needs.
    if (!names.empty() && !result.empty() && !IsSeparator(result.back(), style) &&
        !(result.size() == 2 && StartsWithDrive(result))) {
        // A bare drive gets no separator, since "C:name" and "C:\name" are different files.
        result += separator;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) result += separator;
        result += names[i];
    }
    // With no names left the root stands alone and has its own separator already: "C:\a\..\" gives
    // "C:\", not "C:\\".
    if (!names.empty() && !path.empty() && IsSeparator(path.back(), style)) result += separator;
    return result;
}

}  // namespace

bool IsSeparator(char c, Style style) {
    return c == '/' || (style == Style::Windows && c == '\\');
}

bool IsVerbatim(std::string_view path, Style style) {
    return style == Style::Windows && (IsExtendedLength(path) || IsDevicePath(path));
}

// The part that says which drive, share or device is meant, without the separator after it: "C:\a"
// gives "C:", "\\server\share\a" gives "\\server\share", "\a" gives nothing. The result is a view
// into path and lives no longer than its text.
std::string_view RootName(std::string_view path, Style style) {
    if (style == Style::Posix) return {};
    // These come before the share test below, which would otherwise take the "?" or "." for a
    // server's name.
    if (IsExtendedLength(path) || IsDevicePath(path)) {
        const std::string_view rest = path.substr(4);
        if (IsExtendedLength(path) && SameLetters(rest.substr(0, 4), "UNC\\")) {
            // "\\?\UNC\server\share"
            const std::size_t server = NameEnd(path, 8, style);
            return path.substr(0, server < path.size() ? NameEnd(path, server + 1, style) : server);
        }
        if (IsExtendedLength(path) && StartsWithDrive(rest)) return path.substr(0, 6);
        // Other names after the prefix are taken whole: "\\.\COM1" is all root name.
        return path.substr(0, NameEnd(path, 4, style));
    }
    if (path.size() >= 2 && IsSeparator(path[0], style) && IsSeparator(path[1], style)) {
        // "\\server\share"
        const std::size_t server = NameEnd(path, 2, style);
        return path.substr(0, server < path.size() ? NameEnd(path, server + 1, style) : server);
    }
    if (StartsWithDrive(path)) return path.substr(0, 2);
    return {};
}

// The root name with one separator, if one follows. A POSIX path has no root name, so "/a" gives
// "/"; on Windows "\a" gives "\" and "C:a" gives "C:".
std::string_view Root(std::string_view path, Style style) {
    const std::string_view name = RootName(path, style);
    if (name.size() < path.size() && IsSeparator(path[name.size()], style)) {
        return path.substr(0, name.size() + 1);
    }
    return name;
}

bool IsAbsolute(std::string_view path, Style style) {
    if (style == Style::Posix) return !path.empty() && path[0] == '/';
    const std::string_view name = RootName(path, style);
    // "\name" ends here: it has a root but no drive, so it still depends on the current one.
    if (name.empty()) return false;
    if (IsSeparator(name[0], style)) return true;   // "\\server\share", "\\?\", "\\.\"
    return Root(path, style).size() > name.size();  // "C:\", not "C:name"
}

// "a/b" gives "a", "/a" gives "/", "C:name" gives "C:" and a lone "a" gives ".". Join leaves that
// "." out again, so folder and base name can be put back together.
std::string FolderOf(std::string_view path, Style style) {
    const std::string_view root = Root(path, style);
    const std::string_view rest = path.substr(root.size());
    std::size_t last = rest.size();
    while (last > 0 && !IsSeparator(rest[last - 1], style)) --last;
    if (last == 0) return root.empty() ? "." : std::string(root);
    // The separators before the base name go; the root's own stays.
    while (last > 0 && IsSeparator(rest[last - 1], style)) --last;
    return std::string(root) + std::string(rest.substr(0, last));
}

// Empty when the path ends in a separator or is only a root.
std::string BaseName(std::string_view path, Style style) {
    const std::string_view rest = path.substr(Root(path, style).size());
    std::size_t last = rest.size();
    while (last > 0 && !IsSeparator(rest[last - 1], style)) --last;
    return std::string(rest.substr(last));
}

std::string Join(std::string_view folder, std::string_view name, Style style) {
    if (folder.empty() || folder == ".") return std::string(name);
    // A separator after a bare "C:" would turn the drive's current folder into its root.
    const bool drive = style == Style::Windows && folder.size() == 2 && StartsWithDrive(folder);
    if (IsSeparator(folder.back(), style) || drive) return std::string(folder) + std::string(name);
    return std::string(folder) + PreferredSeparator(style) + std::string(name);
}

// Works on the text alone and returns an empty string when path is empty or current is needed but
// not absolute. For POSIX ".." is left in: behind a link, "a/.." need not be the folder that holds
// "a", so removing it could name another file.
std::string Absolute(std::string_view path, std::string_view current, Style style,
                     const DriveFolder& driveFolder) {
    if (path.empty()) return {};
    if (style == Style::Posix) {
        if (path[0] == '/') return std::string(path);
        if (!IsAbsolute(current, style)) return {};
        return Join(current, path, style);
    }
    // Taken as written by the system: nothing to resolve, and nothing may be changed.
    if (IsVerbatim(path, style)) return std::string(path);
    if (IsAbsolute(path, style)) return Normalised(path, style);
    if (!IsAbsolute(current, style)) return {};
    std::string full;
    if (StartsWithDrive(path)) {
        // "C:name": the drive's own current folder.
        std::string base;
        const std::string_view currentRoot = RootName(current, style);
        // Two characters can only be a drive, so a current folder on a share or in "\\?\" form
        // does not match.
        if (currentRoot.size() == 2 && SameLetters(currentRoot, path.substr(0, 2))) {
            base = current;
        } else if (driveFolder) {
            base = driveFolder(path[0]);
        }
        // Without a usable folder on that same drive its root is taken: "D:name" becomes
        // "D:\name". An unset driveFolder leaves base empty and ends here too.
        if (!IsAbsolute(base, style) || !SameLetters(RootName(base, style), path.substr(0, 2))) {
            base = std::string(path.substr(0, 2)) + '\\';
        }
        full = Join(base, path.substr(2), style);
    } else if (IsSeparator(path[0], style)) {
        // "\name": the current drive's (or share's) root.
        full = std::string(RootName(current, style)) + std::string(path);
    } else {
        full = Join(current, path, style);
    }
    // With "C:\a" as current, "..\b" was joined to "C:\a\..\b" and becomes "C:\b".
    return Normalised(full, style);
}

// Ordinary Windows path handling strips such endings, so these names need the "\\?\" form to be
// reached. "." and ".." are steps, not names, but "..." counts.
bool HasNameEndingInDotOrSpace(std::string_view path, Style style) {
    for (std::size_t start = Root(path, style).size(); start < path.size();) {
        const std::size_t end = NameEnd(path, start, style);
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != "." && name != ".." &&
            (name.back() == '.' || name.back() == ' ')) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Expects a path already through Absolute: behind "\\?\" the system no longer resolves "." and
// "..", and only the slashes are put right here.
std::string LongForm(std::string_view absolute, Style style) {
    if (style == Style::Posix || IsVerbatim(absolute, style) || !IsAbsolute(absolute, style)) {
        return std::string(absolute);
    }
    const std::string path = WithBackslashes(absolute);
    if (StartsWithDrive(path)) return "\\\\?\\" + path;
    // The two leading separators give way to the prefix: "\\server\share\a" becomes
    // "\\?\UNC\server\share\a".
    return "\\\\?\\UNC\\" + path.substr(2);
}

std::string WithoutLongForm(std::string_view path, Style style) {
    if (style == Style::Posix || !IsExtendedLength(path)) return std::string(path);
    if (SameLetters(path.substr(4, 4), "UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (StartsWithDrive(path.substr(4))) return std::string(path.substr(4));
    // Anything else, such as a volume name, has no shorter form and keeps its prefix.
    return std::string(path);
}

// Takes a single name, not a path, and ignores everything from the first dot and the spaces before
// it: "nul.txt" and "CON .log" are reserved, "COM10" and "COM0" are not.
bool IsReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (SameLetters(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view kind = stem.substr(0, 3);
    if (!SameLetters(kind, "COM") && !SameLetters(kind, "LPT")) return false;
    // Compared as a string, because a superscript digit is two bytes in UTF-8.
    const std::string_view number = stem.substr(3);
    // 1 to 9, and the superscript digits ¹ ² ³ that Windows takes for them too.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
           number == "\u00B2" || number == "\u00B3";
}

// Empty when the current folder cannot be read, even for a path that is already absolute.
std::string AbsoluteName(std::string_view path) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {};
#ifdef _WIN32
    return Absolute(path, Utf8FromPath(current), Style::Native, CurrentFolderOfDrive);
#else
    return Absolute(path, Utf8FromPath(current), Style::Native);
#endif
}

}  // namespace tresolin::os::path
