#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tresolin/os/PathGrammar.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf16.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::os {

std::string ProgramFolder() {
    // The module path can exceed MAX_PATH with long path support; grow until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            path.clear();
            break;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    std::string dir;
    if (slash != std::wstring::npos) {
        dir = Utf8FromWide(std::wstring_view(path).substr(0, slash));
    } else {
        std::wstring current(::GetCurrentDirectoryW(0, nullptr), L'\0');
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        current.resize(length);
        dir = Utf8FromWide(current);
    }
    if (dir.empty() || !IsPathSeparator(dir.back())) dir += kPreferredSeparator;
    return dir;
}

namespace {

// The machine's folder for the settings of every user's programs, without a separator at the
// end; empty when the system cannot say.
std::string ProgramDataFolder() {
    // The folder the system knows, not the variable of that name, which a user may change:
    // an installer puts the storage key where the system says.
    PWSTR known = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &known))) {
        folder = Utf8FromWide(known);
    }
    ::CoTaskMemFree(known);
    while (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
    return folder;
}

}  // namespace

std::string InstalledConfigFolder(const std::string& /*programDir*/) {
    // Installed, the programs are in %ProgramFiles%, which only an administrator may change;
    // the machine's settings are in %ProgramData%.
    const std::string programData = ProgramDataFolder();
    if (programData.empty()) return {};
    return programData + kPreferredSeparator + "Tresolin" + kPreferredSeparator;
}

std::optional<StatePlace> UserStatePlace(const std::string& name) {
    const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
    if (value == nullptr) return std::nullopt;
    const std::filesystem::path base(value);
    if (base.empty() || !base.is_absolute()) return std::nullopt;
    return StatePlace{Utf8FromPath(base), {"Tresolin", name}};
}

namespace path {

std::string CurrentFolderOfDrive(char letter) {
    // The system keeps a current folder per drive and gives it for the drive's name alone
    // ("D:" has no name in it that its rules would change).
    const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', L'\0'};
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(drive, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {letter, ':', '\\'};
        if (length < full.size()) {
            full.resize(length);
            return Utf8FromWide(full);
        }
        full.resize(length + 1);
    }
}

}  // namespace path

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

std::tm UtcTime(std::time_t when) {
    std::tm utc{};
    gmtime_s(&utc, &when);
    return utc;
}

// Windows gives new files no permission bits to take away.
std::uint32_t NewFileMask() {
    return 0;
}

}  // namespace tresolin::os
