// Windows paths and errors for the file layer and the command line's Windows code.

#include <windows.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "ErrorReason.h"
#include "FileIO.h"
#include "Win32Paths.h"
#include "os/Utf16.h"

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
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

// "\\?\C:\Daten" -> "C:\Daten", "\\?\UNC\Server\Daten" -> "\\Server\Daten".
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

bool SameWideName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// Whether a part of the path ends in a dot or a space: the system's own path rules would drop
// those from the name, so such a name is reached only as an extended-length path.
bool HasNameEndingInDotOrSpace(const std::wstring& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
        const std::wstring_view part(path.data() + start, i - start);
        if (!part.empty() && part != L"." && part != L".." &&
            (part.back() == L'.' || part.back() == L' ')) {
            return true;
        }
        start = i + 1;
    }
    return false;
}

// The full path without the system's path rules: separators made backslashes, "." and ".."
// taken out, every name as it is. Empty for a form this does not handle (a drive-relative
// "C:name").
std::wstring FullPathAsItIs(const std::wstring& path) {
    std::wstring full = path;
    for (wchar_t& c : full) {
        if (c == L'/') c = L'\\';
    }
    const bool unc = full.rfind(L"\\\\", 0) == 0;
    const bool drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
    if (!unc && !drive) {
        if (full.size() >= 2 && full[1] == L':') return {};
        std::wstring current(::GetCurrentDirectoryW(0, nullptr), L'\0');
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        if (length == 0 || length >= current.size()) return {};
        current.resize(length);
        if (!current.empty() && current.back() == L'\\') current.pop_back();
        // "\Daten" is relative to the current drive.
        full = full.rfind(L'\\', 0) == 0 ? current.substr(0, 2) + full : current + L"\\" + full;
    }
    // The root ("C:\" or "\\Server\Freigabe\") stays; the parts after it are walked.
    std::size_t root = 3;
    if (unc) {
        root = full.find(L'\\', 2);
        root = root == std::wstring::npos ? full.size() : full.find(L'\\', root + 1);
        root = root == std::wstring::npos ? full.size() : root + 1;
    }
    std::vector<std::wstring> parts;
    std::size_t start = root;
    for (std::size_t i = root; i <= full.size(); ++i) {
        if (i < full.size() && full[i] != L'\\') continue;
        std::wstring part = full.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::wstring result = full.substr(0, root);
    if (!result.empty() && result.back() != L'\\') result += L'\\';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += L'\\';
        result += parts[i];
    }
    return result;
}

}  // namespace

// The path as the wide system calls take it; a long one, or one with a name ending in a dot or
// a space, as an extended-length path, which the system takes as it is and without the
// 260-character limit.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = os::WideFromUtf8(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    if (HasNameEndingInDotOrSpace(wide)) {
        const std::wstring full = FullPathAsItIs(wide);
        if (!full.empty()) {
            if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
            return L"\\\\?\\" + full;
        }
    }
    if (wide.size() < MAX_PATH - 12) return wide;
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

IoError Win32Error(DWORD error, const std::string& operation, const std::string& path) {
    Translated t = Translate(error);
    return IoError(t.kind, t.code, operation, path, std::move(t.reason));
}

}  // namespace tresolin::io
