#include "RescueKeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "FileIO.h"
#include "KeyFileNames.h"
#include "os/Utf8Path.h"

namespace tresolin::rescue {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
fs::path Environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? fs::path(value) : fs::path();
}
#else
fs::path Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? os::PathFromUtf8(value) : fs::path();
}
#endif

}  // namespace

std::string RescueFolder() {
#ifdef _WIN32
    const fs::path base = Environment(L"LOCALAPPDATA");
    if (base.empty() || !base.is_absolute()) return {};
    return os::Utf8FromPath(base / "Tresolin" / "rescue");
#else
    // A relative XDG_STATE_HOME is not a place to keep keys: it would move with the current
    // folder. Such a value counts as unset.
    fs::path base = Environment("XDG_STATE_HOME");
    if (base.empty() || !base.is_absolute()) {
        const fs::path home = Environment("HOME");
        if (home.empty() || !home.is_absolute()) return {};
        base = home / ".local" / "state";
    }
    return os::Utf8FromPath(base / "tresolin" / "rescue");
#endif
}

void EnsureFolder(const std::string& folder) {
    if (folder.empty()) {
        throw io::IoError(ENOENT, "Rettungskopie", folder,
                          "Kein Ordner für Rettungskopien (weder XDG_STATE_HOME noch HOME)");
    }
    const fs::path path = os::PathFromUtf8(folder);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path, ec)) {
        throw io::IoError(ec ? ec.value() : ENOTDIR, "Rettungskopie", folder,
                          "Der Ordner für Rettungskopien lässt sich nicht anlegen");
    }
    // The copies are keys: nobody but the owner may list or read them. A file system without
    // modes (FAT) ignores this; the files themselves are written owner-only as well.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
}

std::string CopyName(const std::tm& local, int milliseconds, const std::string& keyDate,
                     int repeat) {
    char moment[96];
    std::snprintf(moment, sizeof moment, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  (milliseconds % 1000 + 1000) % 1000);
    const bool dated =
        keyDate.size() == 8 &&
        std::all_of(keyDate.begin(), keyDate.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A key without a date name (the one made at start) is named after the day of the copy.
    const std::string date = dated ? keyDate : std::string(moment, 8);
    std::string name(moment);
    if (repeat > 0) {
        name += '-';
        name += std::to_string(repeat);
    }
    return name + "-KEY" + date + ".CPR";
}

std::vector<std::string> CopiesIn(const std::string& folder) {
    std::vector<std::string> found;
    if (folder.empty()) return found;
    std::error_code ec;
    fs::directory_iterator it(os::PathFromUtf8(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = keyfiles::UpperAscii(os::Utf8FromPath(it->path().filename()));
        if (name.size() > 4 && name.ends_with(".CPR"))
            found.push_back(os::Utf8FromPath(it->path()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tresolin::rescue
