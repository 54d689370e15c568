// Windows paths and errors for the file layer and the command line's Windows code.

#include <windows.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "ErrorReason.h"
#include "Win32Paths.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/PathGrammar.h"
#include "tresolin/os/Utf16.h"

namespace tresolin::io {
namespace {

constexpr const char* kInUseReason =
    "Die Datei wird gerade von einem anderen Vorgang oder Programm bearbeitet; nichts wurde "
    "geändert";

// The system's own text for an error without a German one (English on most systems).
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return "Systemfehler " + std::to_string(error) +
           (message.empty() ? "" : ": " + os::Utf8FromWide(message));
}

// A Windows error as the error number the rest of the program knows, and the German reason
// where the number alone does not say it.
struct Translated {
    int code;
    std::string reason;  // empty: the German reason of the code
    IoReason kind = IoReason::System;
};

Translated Translate(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return {ENOENT, {}};
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return {EACCES, {}};
        case ERROR_PRIVILEGE_NOT_HELD:
            return {EPERM, {}};
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return {EEXIST, {}};
        case ERROR_DIRECTORY:
            return {ENOTDIR, {}};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {ENOSPC, {}};
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return {EIO, {}};
        case ERROR_WRITE_PROTECT:
            return {EROFS, {}};
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {EBUSY, kInUseReason, IoReason::Busy};
        case ERROR_NOT_SAME_DEVICE:
            return {EXDEV, {}};
        case ERROR_CANT_RESOLVE_FILENAME:
            return {ELOOP, {}};
        case ERROR_FILENAME_EXCED_RANGE:
            return {ENAMETOOLONG, {}};
        case ERROR_TOO_MANY_OPEN_FILES:
            return {EMFILE, {}};
        case ERROR_FILE_TOO_LARGE:
            return {EFBIG, {}};
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return {EINVAL, "Der Dateiname ist ungültig"};
        case ERROR_NOT_READY:
            return {ENXIO, "Das Gerät ist nicht bereit"};
        default:
            return {EIO, SystemText(error)};
    }
}

}  // namespace

// The reason alone, for a message about something else.
std::string ReasonOf(DWORD error) {
    const Translated t = Translate(error);
    return t.reason.empty() ? ErrorReason(t.code) : t.reason;
}

int ErrnoOf(DWORD error) {
    return Translate(error).code;
}

std::wstring FullPath(const std::wstring& path) {
    // By the text, not by GetFullPathNameW: that would drop a name's last dots and spaces.
    const std::string full = os::path::AbsoluteName(os::Utf8FromWide(path));
    return full.empty() ? path : os::WideFromUtf8(full);
}

// "\\?\C:\Daten" -> "C:\Daten", "\\?\UNC\Server\Daten" -> "\\Server\Daten".
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    return os::WideFromUtf8(
        os::path::WithoutLongForm(os::Utf8FromWide(path), os::path::Style::Windows));
}

namespace {

std::vector<std::wstring> NamesAfterRoot(const std::wstring& path, std::wstring& root) {
    const std::string text = os::Utf8FromWide(path);
    const std::string_view rootText = os::path::Root(text, os::path::Style::Windows);
    root = os::WideFromUtf8(rootText);
    std::vector<std::wstring> names;
    std::size_t start = root.size();
    for (std::size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
        if (i > start) names.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return names;
}

std::wstring WithoutLastDotsAndSpaces(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    return name;
}

}  // namespace

std::wstring FinalNameAsOpened(const std::wstring& final, const std::wstring& opened) {
    std::wstring finalRoot;
    std::wstring openedRoot;
    const std::vector<std::wstring> finalNames = NamesAfterRoot(final, finalRoot);
    const std::vector<std::wstring> openedNames = NamesAfterRoot(opened, openedRoot);
    if (finalNames.size() != openedNames.size() || !SameWideName(finalRoot, openedRoot)) {
        return final;
    }
    std::wstring result = finalRoot;
    for (std::size_t i = 0; i < finalNames.size(); ++i) {
        const std::wstring& name = finalNames[i];
        const std::wstring& asOpened = openedNames[i];
        std::wstring kept = name;
        if (!SameWideName(name, asOpened)) {
            // Only the last dots and spaces may be missing; anything else is another file.
            const std::wstring bare = WithoutLastDotsAndSpaces(asOpened);
            if (!SameWideName(name, bare)) return final;
            kept = name + asOpened.substr(bare.size());
        }
        if (i > 0) result += L'\\';
        result += kept;
    }
    return result;
}

bool SameWideName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path as the wide system calls take it; a long one, or one with a name ending in a dot or
// a space, as an extended-length path, which the system takes as it is and without the
// 260-character limit. A device name (NUL, COM1.log) stays as it is: as an extended-length path
// it would be a file of that name, which most programs cannot open or remove.
std::wstring SystemPath(const std::string& path) {
    using os::path::Style;
    std::wstring wide = os::WideFromUtf8(path);
    if (os::path::IsVerbatim(path, Style::Windows) ||
        os::path::IsReservedDeviceName(os::path::BaseName(path, Style::Windows))) {
        return wide;
    }
    if (!os::path::HasNameEndingInDotOrSpace(path, Style::Windows) && wide.size() < MAX_PATH - 12) {
        return wide;
    }
    const std::string full = os::path::AbsoluteName(path);
    return full.empty() ? wide : os::WideFromUtf8(os::path::LongForm(full, Style::Windows));
}

IoError Win32Error(DWORD error, const std::string& operation, const std::string& path) {
    Translated t = Translate(error);
    return IoError(t.kind, t.code, operation, path, std::move(t.reason));
}

}  // namespace tresolin::io
