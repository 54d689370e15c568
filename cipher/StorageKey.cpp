#include "StorageKey.h"

#include <cstdlib>

#include "FileIO.h"

namespace tresolin {

std::string StorageKeyPath(const std::string& programDir) {
    const char* configured = std::getenv(kStorageKeyEnvironment);
    if (configured != nullptr && *configured != '\0') return configured;
    return programDir + kStorageKeyFileName;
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

StorageKeyBytes LoadStorageKey(const std::string& programDir) {
    return LoadStorageKeyFile(StorageKeyPath(programDir));
}

}  // namespace tresolin
