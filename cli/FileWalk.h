#pragma once
// The files of an encryption or decryption call: the names given, each once, and with -r the
// files inside the folders given, walked in sorted order. Inside a walk a link to a folder is
// not followed and special files, the key file and the storage key are left out; what was
// left out is counted by kind so it can be said once.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tresolin::cli {

// Device and inode: two names of one file are one file.
using FileIdentity = std::pair<dev_t, ino_t>;
std::optional<FileIdentity> IdentityOf(const std::string& path);

enum class SkipKind { LinkToFolder, BrokenLink, SpecialFile, KeyFile, StorageKey };

struct Skipped {
    std::size_t count = 0;
    std::string first;  // the first one met, for the message
};

struct FileList {
    std::vector<std::string> files;
    std::map<SkipKind, Skipped> skipped;
    // Folders that could not be read: name and the system's error code.
    std::vector<std::pair<std::string, int>> failures;
};

struct WalkRules {
    bool recursive = false;
    std::optional<FileIdentity> keyFile;
    std::optional<FileIdentity> storageKey;
};

FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules);

// "die Schlüsseldatei", "Verknüpfungen auf Ordner", ...
std::string SkipKindText(SkipKind kind);

}  // namespace tresolin::cli
