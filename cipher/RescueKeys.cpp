#include "tresolin/RescueKeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tresolin/KeyFileNames.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::rescue {
namespace fs = std::filesystem;

std::string RescueFolder() {
    const auto place = os::UserStatePlace("rescue");
    if (!place) return {};
    fs::path path = os::PathFromUtf8(place->base);
    for (const std::string& part : place->parts) path /= part;
    return os::Utf8FromPath(path);
}

std::optional<io::StateFolder> OpenFolder(bool create) {
    const auto place = os::UserStatePlace("rescue");
    if (!place) {
        if (!create) return std::nullopt;
        throw io::IoError(ENOENT, "Rettungskopie", "",
                          "Kein Ordner für Rettungskopien (weder XDG_STATE_HOME noch HOME)");
    }
    return io::StateFolder::Open(place->base, place->parts, create);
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

std::string SaveCopy(const std::tm& local, int milliseconds, const std::string& keyDate,
                     const std::vector<std::uint8_t>& bytes) {
    const std::optional<io::StateFolder> folder = OpenFolder(/*create=*/true);
    // Never over another copy: each may be the only one of its key. The rename refuses a taken
    // name, in any letter case where the file system ignores it.
    for (int repeat = 0;; ++repeat) {
        const std::string name = CopyName(local, milliseconds, keyDate, repeat);
        try {
            folder->WriteWhole(name, bytes, /*replace=*/false);
            return folder->PathOf(name);
        } catch (const io::IoError& error) {
            if (error.code().value() != EEXIST || repeat >= 1000) throw;
        }
    }
}

std::vector<std::string> Copies() {
    std::vector<std::string> found;
    std::optional<io::StateFolder> folder;
    try {
        folder = OpenFolder(/*create=*/false);
        if (!folder) return found;
        for (const std::string& name : folder->Files()) {
            if (name.size() > 4 && keyfiles::UpperAscii(name).ends_with(".CPR")) {
                found.push_back(folder->PathOf(name));
            }
        }
    } catch (const io::IoError&) {
        // A folder that is not the user's own holds no copies of the user's keys.
    }
    return found;
}

}  // namespace tresolin::rescue
