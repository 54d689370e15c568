#include "tresolin/StorageKey.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin {
namespace {

namespace fs = std::filesystem;

const char* ConfiguredPath() {
    const char* configured = std::getenv(kStorageKeyEnvironment);
    return configured != nullptr && *configured != '\0' ? configured : nullptr;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(os::PathFromUtf8(path), ec));
}

}  // namespace

std::string InstalledConfigDir(const std::string& programDir) {
    return os::InstalledConfigFolder(programDir);
}

std::vector<std::string> StorageKeyPlaces(const std::string& programDir) {
    std::vector<std::string> places = {programDir + kStorageKeyFileName};
    // Without a folder for it (a Windows that will not say), there is no installed place.
    const std::string installed = InstalledConfigDir(programDir);
    if (!installed.empty()) places.push_back(installed + kStorageKeyFileName);
    return places;
}

std::string StorageKeyPath(const std::string& programDir) {
    if (const char* configured = ConfiguredPath()) return configured;
    const std::vector<std::string> places = StorageKeyPlaces(programDir);
    for (const std::string& place : places) {
        if (Exists(place)) return place;
    }
    return places.front();
}

StorageKeyBytes LoadStorageKeyFile(const std::string& path) {
    StorageKeyBytes key{};
    std::uint64_t size = 0;
    try {
        io::File file = io::File::OpenExisting(path, io::File::Access::ReadOnly);
        size = file.Size();
        if (size == key.size()) size = file.Read(key.data(), key.size());
        file.Close();
    } catch (const io::IoError& e) {
        // The file layer's text already names the path, the step and the reason.
        throw StorageKeyError(std::string("Speicherschlüssel nicht lesbar: ") + e.what(), path);
    }
    if (size != key.size()) {
        throw StorageKeyError("Speicherschlüssel hat die falsche Größe (" + std::to_string(size) +
                                  " Bytes statt " + std::to_string(key.size()) + "): " + path,
                              path);
    }
    return key;
}

StorageKeyBytes LoadStorageKey(const std::string& programDir, const std::string& chosenFile) {
    if (!chosenFile.empty()) return LoadStorageKeyFile(chosenFile);
    if (const char* configured = ConfiguredPath()) return LoadStorageKeyFile(configured);
    const std::vector<std::string> places = StorageKeyPlaces(programDir);
    std::string tried;
    for (const std::string& place : places) {
        if (Exists(place)) return LoadStorageKeyFile(place);
        tried += (tried.empty() ? "" : ", ") + place;
    }
    throw StorageKeyError("Speicherschlüssel nicht gefunden, gesucht: " + tried, places.front());
}

}  // namespace tresolin
