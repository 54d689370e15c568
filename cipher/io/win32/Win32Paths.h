#pragma once
// Windows paths and errors as the file layer gives them to the system and to the user; shared
// with the command line's Windows code, so that its errors read the same.

#include <windows.h>

#include <string>

#include "tresolin/io/FileIO.h"

namespace tresolin::io {

// The path as the wide system calls take it; a long one, or one with a name ending in a dot or
// a space, as an extended-length path.
std::wstring SystemPath(const std::string& path);
// A Windows error as the file layer reports it: the error number the rest of the program
// knows and the German reason.
IoError Win32Error(DWORD error, const std::string& operation, const std::string& path);
// The error number the rest of the program knows for a Windows error.
int ErrnoOf(DWORD error);
// The German reason alone, for a message about something else.
std::string ReasonOf(DWORD error);
// The full path by the system's rules; the path itself where it has none.
std::wstring FullPath(const std::wstring& path);
// "\\?\C:\Daten" -> "C:\Daten", "\\?\UNC\Server\Daten" -> "\\Server\Daten".
std::wstring WithoutExtendedPrefix(const std::wstring& path);
// The final name the system gives for a file opened by the full name `opened` (both without
// "\\?\"), with the last dots and spaces of its names as `opened` has them: Wine's final names
// lose them, and "dot" is another file than "dot.". Any other difference is kept (a link's
// target, the stored letter case).
std::wstring FinalNameAsOpened(const std::wstring& final, const std::wstring& opened);
// Whether two names are the same name (letter case does not count on Windows).
bool SameWideName(const std::wstring& a, const std::wstring& b);

}  // namespace tresolin::io
