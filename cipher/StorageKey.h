#pragma once
// The storage key: the program's own key with which key files are stored encrypted. It is a
// setting of the installation, read from a file at start. There is no built-in fallback:
// key files written under one storage key load under another as a different key, silently.

#include <stdexcept>
#include <string>
#include <utility>

#include "BaseCryption.h"

namespace tresolin {

// Overrides the storage key file beside the program when set and not empty.
inline constexpr const char* kStorageKeyEnvironment = "TRESOLIN_STORAGE_KEY";
inline constexpr const char* kStorageKeyFileName = "storage.key";

// A storage key file that is missing, unreadable or not exactly 1028 bytes long.
class StorageKeyError : public std::runtime_error {
public:
    StorageKeyError(const std::string& message, std::string path)
        : std::runtime_error(message), path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Where the storage key is read from: $TRESOLIN_STORAGE_KEY, else programDir + "storage.key".
std::string StorageKeyPath(const std::string& programDir);

// Reads the storage key from this file. Throws StorageKeyError.
StorageKeyBytes LoadStorageKeyFile(const std::string& path);

// Reads the storage key from StorageKeyPath(programDir). Throws StorageKeyError.
StorageKeyBytes LoadStorageKey(const std::string& programDir);

}  // namespace tresolin
