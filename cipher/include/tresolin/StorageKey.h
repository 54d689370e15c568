#pragma once
// The storage key: the program's own key with which key files are stored encrypted. It is a
// setting of the installation, read from a file at start. There is no built-in fallback:
// key files written under one storage key load under another as a different key, silently.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tresolin/BaseCryption.h"

namespace tresolin {

// Names the storage key file instead of the usual places when set and not empty.
inline constexpr const char* kStorageKeyEnvironment = "TRESOLIN_STORAGE_KEY";
inline constexpr const char* kStorageKeyFileName = "storage.key";

// A storage key file that is missing, unreadable or not exactly 1028 bytes long. Path() is the
// file that failed, or the first place looked at when none of them held a file.
class StorageKeyError : public std::runtime_error {
public:
    StorageKeyError(const std::string& message, std::string path)
        : std::runtime_error(message), path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The installation's configuration folder (ending in a separator; written with the system's
// own separators). On POSIX systems it is found from the program's folder, so that an
// installed tree works wherever it is unpacked: <prefix>/bin/ has its configuration in
// <prefix>/etc/tresolin/, except that the prefix /usr keeps it in /etc/tresolin/ (beside usr/).
// On Windows it is %ProgramData%\Tresolin\ wherever the program is (empty when Windows cannot
// name %ProgramData%).
std::string InstalledConfigDir(const std::string& programDir);

// The places looked at in order when neither the command line nor the environment names a
// file: storage.key beside the program (a build tree or a portable copy), then the
// installation's configuration folder.
std::vector<std::string> StorageKeyPlaces(const std::string& programDir);

// The file that LoadStorageKey(programDir) reads: $TRESOLIN_STORAGE_KEY, else the first of
// StorageKeyPlaces that exists, else the first of them.
std::string StorageKeyPath(const std::string& programDir);

// Reads the storage key from this file. Throws StorageKeyError.
StorageKeyBytes LoadStorageKeyFile(const std::string& path);

// Reads the storage key from `chosenFile` when it is not empty (the command line's choice),
// else from StorageKeyPath(programDir). A file that exists but cannot be used is an error,
// never a reason to go on to the next place. Throws StorageKeyError.
StorageKeyBytes LoadStorageKey(const std::string& programDir, const std::string& chosenFile = {});

}  // namespace tresolin
