// The folder walk on Windows. Links are reparse points there (symbolic links, junctions and
// the like); like symbolic links elsewhere they are followed to name a file, never into a
// folder. Names compare without letter case, so the on-disk path is the one the system
// gives for the open file.

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "os/System.h"
#include "os/Utf16.h"
#include "os/Utf8Path.h"
#include "win32/Win32Paths.h"

namespace tresolin::cli {
namespace {

// What a name leads to, opened for its attributes only (links followed): no sharing mode of
// another program stands in the way.
class Target {
public:
    explicit Target(const std::string& path)
        : handle_(::CreateFileW(io::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~Target() {
        if (Open()) ::CloseHandle(handle_);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

// "\\?\C:\Daten" -> "C:\Daten", "\\?\UNC\Server\Daten" -> "\\Server\Daten".
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

namespace walk {

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && os::IsPathSeparator(folder.back())) return folder + name;
    return folder + os::kPreferredSeparator + name;
}

}  // namespace walk

std::string OnDiskPath(const std::string& path) {
    const Target target(path);
    if (!target.Open()) return {};
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(target.Handle(), final.data(),
                                                         static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // Some systems (Wine) have no final name for long paths: the full name as given
            // still tells this file from others.
            std::error_code error;
            const auto full = std::filesystem::absolute(os::PathFromUtf8(path), error);
            return error ? path : os::Utf8FromPath(full);
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    return os::Utf8FromWide(WithoutExtendedPrefix(final));
}

std::string WithStoredName(const std::string& path) {
    const std::size_t at = os::LastSeparator(path) + 1;  // 0 without a folder part
    const std::string name = path.substr(at);
    // A name with wildcards would be a search, not this entry.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("*?") != std::string::npos) {
        return path;
    }
    // Without wildcards the search finds the one entry of this name, in its stored spelling.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(io::SystemPath(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    ::FindClose(search);
    return path.substr(0, at) + os::Utf8FromWide(found.cFileName);
}

}  // namespace tresolin::cli
