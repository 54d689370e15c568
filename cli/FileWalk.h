#pragma once
// The files of an encryption or decryption call: the names given, each once, and with -r the
// files inside the folders given, walked in sorted order. Inside a walk a link to a folder is
// not followed and special files, the key file and the storage key are left out; what was
// left out is counted by kind so it can be said once.
//
// A walk keeps of a file it has passed only its number (16 bytes, for the names of a file with
// several hard links): a file met twice otherwise (named twice, by a link, a folder given
// twice) is told by what the walk remembers of folders, links and the names given, and by
// where the walk stands.

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // rekey: the key the files are encrypted with afterwards, a key file of the call as well.
    std::optional<io::FileId> newKeyFile = std::nullopt;
};

// All the files at once (for the calls that read, and for tests).
FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules);

// What a call says and does before its first file: the walk once over, without its files.
struct WalkSurvey {
    // How many files the walk will give (unless the tree changes meanwhile).
    std::size_t files = 0;
    std::map<SkipKind, Skipped> skipped;
    std::vector<io::IoError> failures;
    std::set<std::string> leftoverFolders;
    // The files whose folders may hold leftovers, or that may look like one: the names given,
    // links inside the walk, files whose name starts with a dot (as a marked one does). Whatever
    // else the walk gives lies in a folder that held no marked name when it was read.
    std::vector<io::FileToSpare> beside;
    // The folders walked, by on-disk path.
    std::set<std::string> folders;
    // Each name given: a folder walked, or a file and what tells it from others, taken as it is
    // by the walk after the survey.
    struct Named {
        bool folder = false;
        std::optional<io::FileId> identity;
    };
    std::vector<Named> named;
};
WalkSurvey SurveyFiles(const std::vector<std::string>& names, const WalkRules& rules);

// The files one by one, in the order of CollectFiles, as the walk reaches them, in the folders
// `survey` walked: `onFile` returns false to end the walk; `onFailure` hears of a folder that
// could not be read.
void WalkFiles(const std::vector<std::string>& names, const WalkRules& rules,
               const WalkSurvey& survey, const std::function<bool(ListedFile&&)>& onFile,
               const std::function<void(const io::IoError&)>& onFailure);

// "the key file", "link to a folder", ... in the user's language.
std::string SkipKindText(SkipKind kind);

}  // namespace tresolin::cli
