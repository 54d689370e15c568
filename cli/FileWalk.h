#pragma once
// The files of an encryption or decryption call: the names given, each once, and with -r the
// files inside the folders given, walked in sorted order. Inside a walk a link to a folder is
// not followed and special files, the key file and the storage key are left out; what was
// left out is counted by kind so it can be said once.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"

namespace tresolin::cli {

// The absolute path with links resolved and each part spelled as in its folder; empty when
// the path names nothing.
std::string OnDiskPath(const std::string& path);
// `path` with its last part spelled as its folder entry spells it, where the file system
// ignores letter case and the name was given in another case; otherwise `path` itself.
std::string WithStoredName(const std::string& path);
// Whether anything at all has this name: a file, a folder, also a link without a target.
bool NameTaken(const std::string& path);

// A link to a file is followed only to a file inside the folder given to -r: a link out of it
// (an absolute one to /etc in a copied tree) would have the walk change files nobody named.
enum class SkipKind { LinkToFolder, BrokenLink, LinkOutsideTree, SpecialFile, KeyFile, StorageKey };

struct Skipped {
    std::size_t count = 0;
    std::string first;  // the first one met, for the message
};

struct ListedFile {
    std::string name;                    // as the messages call it
    std::optional<io::FileId> identity;  // nothing when it did not exist when listed
};

struct FileList {
    std::vector<ListedFile> files;
    std::map<SkipKind, Skipped> skipped;
    // Folders that could not be read.
    std::vector<io::IoError> failures;
    // Folders of the walk that hold what stopped runs left (marked new files): those files are
    // no files of the user's, so they are not listed, and their folders are to be cleaned.
    std::set<std::string> leftoverFolders;
};

struct WalkRules {
    bool recursive = false;
    std::optional<io::FileId> keyFile;
    std::optional<io::FileId> storageKey;
};

FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules);

// "the key file", "link to a folder", ... in the user's language.
std::string SkipKindText(SkipKind kind);

}  // namespace tresolin::cli
