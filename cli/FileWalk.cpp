#include "FileWalk.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "FileWalkSystem.h"
#include "Messages.h"
#include "tresolin/os/PathGrammar.h"

namespace tresolin::cli {

std::string walk::Join(const std::string& folder, const std::string& name) {
    using os::path::Style;
    if (folder == ".") return folder + os::path::PreferredSeparator(Style::Native) + name;
    // The drive's current folder as the walk opens it ("C:."): its names as the user wrote
    // the drive ("C:a.txt").
    if (folder.size() == 3 && folder.ends_with(":.") && IsBareDrive(folder.substr(0, 2))) {
        return folder.substr(0, 2) + name;
    }
    return os::path::Join(folder, name, Style::Native);
}

bool walk::IsBareDrive(const std::string& name) {
    using os::path::Style;
    return name.size() == 2 && name[1] == ':' && os::path::RootName(name, Style::Native) == name;
}

namespace {

using walk::EntryKind;
using walk::EntryStatus;

std::optional<io::FileId> IdentityFrom(const EntryStatus& status, const std::string& onDisk) {
    if (!status.key) return std::nullopt;
    return io::FileId{status.key->first, status.key->second, onDisk};
}

// The file numbers the walk met, 16 bytes each: a file with several hard links is met once per
// name, and must be worked on (refused) once. Most are in one sorted run; the newest wait in a
// short unsorted one that is merged in when full, so a look-up stays a search and a scan.
class NumberSet {
public:
    // False when the number was in already.
    bool Insert(const std::pair<std::uint64_t, std::uint64_t>& number) {
        if (Contains(number)) return false;
        recent_.push_back(number);
        if (recent_.size() == kRecent) {
            std::sort(recent_.begin(), recent_.end());
            const auto middle = sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
            std::inplace_merge(sorted_.begin(), middle, sorted_.end());
            recent_.clear();
        }
        return true;
    }
    bool Contains(const std::pair<std::uint64_t, std::uint64_t>& number) const {
        return std::binary_search(sorted_.begin(), sorted_.end(), number) ||
               std::find(recent_.begin(), recent_.end(), number) != recent_.end();
    }

private:
    static constexpr std::size_t kRecent = 256;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> recent_;
};

struct Walker {
    explicit Walker(const WalkRules& walkRules) : rules(walkRules) {}

    const WalkRules& rules;
    // The survey counts what the walk would give, and keeps what it saw of the names given.
    bool survey = false;
    std::function<bool(ListedFile&&)> onFile;
    std::function<void(const io::IoError&)> onFailure;
    // The folders a survey walked: a walk after it enters no others (one that could not be read
    // then was said then; one made since is no folder of the call).
    const std::set<std::string>* surveyed = nullptr;
    const std::vector<WalkSurvey::Named>* surveyedNames = nullptr;
    WalkSurvey summary;
    bool stopped = false;

    // What tells a file named again: the names given and the links met, by number and path.
    std::set<std::pair<std::uint64_t, std::uint64_t>> namedNumbers;
    std::set<std::string> namedPaths;
    // Folders by on-disk path: those walked to their end, and those being walked with the entry
    // at hand; folders by number, so that one reached twice (given twice, or mounted twice) is
    // walked once.
    std::set<std::string> walked;
    std::map<std::string, std::string> walking;
    std::set<std::pair<std::uint64_t, std::uint64_t>> folderNumbers;
    NumberSet walkedNumbers;
    // The on-disk path of the folder given to -r, with a separator at its end.
    std::string root;

    void Skip(SkipKind kind, const std::string& path) {
        Skipped& entry = summary.skipped[kind];
        if (entry.count++ == 0) entry.first = path;
    }

    void Fail(const io::IoError& error) {
        if (onFailure) {
            onFailure(error);
        } else {
            summary.failures.push_back(error);
        }
    }

    void Emit(const std::string& path, const std::optional<io::FileId>& identity) {
        if (survey) {
            ++summary.files;
            return;
        }
        if (!onFile({path, identity})) stopped = true;
    }

    // Whether the walk met the file at `storedPath` under its own name already, for where the
    // numbers do not tell (FUSE drivers give each spelling a number of its own): it did when its
    // folder was walked to its end, or is being walked and is past the name.
    bool WalkedBefore(const io::FileId& identity) const {
        if (walked.empty() && walking.empty()) return false;
        const std::string name = io::BaseNameOf(identity.storedPath);
        // Those the walk leaves out.
        if (io::IsMarkedTempName(name) || io::SameFile(identity, rules.keyFile) ||
            io::SameFile(identity, rules.newKeyFile) || io::SameFile(identity, rules.storageKey)) {
            return false;
        }
        const std::string folder = io::FolderOf(identity.storedPath);
        if (walked.count(folder) != 0) return true;
        const auto at = walking.find(folder);
        return at != walking.end() && name < at->second;
    }

    // A name given, or a link met in a walk: worked on once, under the first name it was met by.
    void AddNamed(const std::string& path, const std::optional<io::FileId>& identity) {
        if (identity) {
            const std::pair number{identity->device, identity->inode};
            if (namedNumbers.count(number) != 0 || walkedNumbers.Contains(number)) return;
            if (!identity->storedPath.empty() &&
                (namedPaths.count(identity->storedPath) != 0 || WalkedBefore(*identity))) {
                return;
            }
            namedNumbers.insert(number);
            if (!identity->storedPath.empty()) namedPaths.insert(identity->storedPath);
        }
        if (survey) {
            summary.beside.push_back({path, identity ? std::optional<io::FileKey>(io::FileKey(
                                                           identity->device, identity->inode))
                                                     : std::nullopt});
        }
        Emit(path, identity);
    }

    // A file the walk reached by its own name: met before by a name given, a link, or another of
    // its hard links.
    void AddWalked(const std::string& path, const io::FileId& identity) {
        const std::pair number{identity.device, identity.inode};
        if (namedNumbers.count(number) != 0 || namedPaths.count(identity.storedPath) != 0 ||
            !walkedNumbers.Insert(number)) {
            return;
        }
        // Every marked name starts with a dot, in any letter case; its folder is left as it is.
        if (survey && io::BaseNameOf(path).starts_with('.')) {
            summary.beside.push_back({path, io::FileKey(identity.device, identity.inode)});
        }
        Emit(path, identity);
    }

    // Whether the folder is new to the walk; from now on it is not.
    bool FirstVisit(const std::string& onDisk, const std::optional<io::FileKey>& key) {
        if (walked.count(onDisk) != 0 || walking.count(onDisk) != 0) return false;
        if (key && !folderNumbers.insert({key->first, key->second}).second) return false;
        return true;
    }

    // `onDisk` is the folder's own on-disk path; the entries read from it are spelled as
    // stored, so the files inside need no lookup of their own. The folder is held while its
    // entries are looked at and entered, relative to it: one swapped for a link meanwhile is
    // an error for that folder, never a way out of the tree.
    void Walk(const io::WalkFolder& folder, const std::string& onDisk) {
        std::vector<std::string> names;
        try {
            names = folder.Entries();
        } catch (const io::IoError& error) {
            Fail(error);
            return;
        }
        std::sort(names.begin(), names.end());
        const auto at = walking.emplace(onDisk, std::string()).first;
        for (std::string& name : names) {
            if (stopped) break;
            at->second = std::move(name);
            Visit(folder, walk::Join(folder.Path(), at->second), walk::Join(onDisk, at->second));
        }
        walking.erase(at);
        walked.insert(onDisk);
    }

    void Visit(const io::WalkFolder& folder, const std::string& path, const std::string& onDisk) {
        const EntryStatus status = folder.StatusOf(path);
        switch (status.kind) {
            case EntryKind::Gone:  // since the folder was read
                return;
            case EntryKind::BrokenLink:
                return Skip(SkipKind::BrokenLink, path);
            case EntryKind::Folder:
                if (surveyed && surveyed->count(onDisk) == 0) return;
                // A folder swapped for a link since the survey is refused as changed by Enter.
                if (status.link && !surveyed) return Skip(SkipKind::LinkToFolder, path);
                if (!FirstVisit(onDisk, status.key)) return;
                try {
                    return Walk(folder.Enter(path, status), onDisk);
                } catch (const io::IoError& error) {
                    return Fail(error);
                }
            case EntryKind::Special:
                return Skip(SkipKind::SpecialFile, path);
            case EntryKind::Regular:
                break;
        }
        // A run's new file found by the walk is no file to work on: encrypted, it could never be
        // told from the user's files again.
        if (!status.link && io::IsMarkedTempName(io::BaseNameOf(path))) {
            summary.leftoverFolders.insert(folder.Path());
            return;
        }
        const auto identity = IdentityFrom(status, status.link ? OnDiskPath(path) : onDisk);
        if (status.link && (!identity || identity->storedPath.rfind(root, 0) != 0)) {
            return Skip(SkipKind::LinkOutsideTree, path);
        }
        if (io::SameFile(identity, rules.keyFile) || io::SameFile(identity, rules.newKeyFile)) {
            return Skip(SkipKind::KeyFile, path);
        }
        if (io::SameFile(identity, rules.storageKey)) return Skip(SkipKind::StorageKey, path);
        if (status.link || !identity) return AddNamed(path, identity);
        AddWalked(path, *identity);
    }

    // A name given is looked at once, by the survey (resolving it takes a look at every part of
    // its path): the walk after it takes the file it saw.
    void Run(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (stopped) return;
            const std::string& name = names[i];
            if (surveyedNames && i < surveyedNames->size() && !(*surveyedNames)[i].folder) {
                AddNamed(name, (*surveyedNames)[i].identity);
                continue;
            }
            // A name given is followed even when it is a link: the user chose it.
            const EntryStatus status = io::StatusOf(name);
            if (rules.recursive && status.key && status.kind == EntryKind::Folder) {
                if (survey) summary.named.push_back({true, std::nullopt});
                const auto identity = IdentityFrom(status, OnDiskPath(name));
                if (!identity || !FirstVisit(identity->storedPath, status.key)) continue;
                if (surveyed && surveyed->count(identity->storedPath) == 0) continue;
                root = walk::Join(identity->storedPath, "");
                // A bare drive ("C:") is its current folder; a separator added after it to
                // list the folder would make it the drive's root.
                const std::string folder = walk::IsBareDrive(name) ? name + "." : name;
                try {
                    Walk(io::WalkFolder::Open(folder), identity->storedPath);
                } catch (const io::IoError& error) {
                    Fail(error);
                }
                continue;
            }
            const auto identity =
                status.key ? IdentityFrom(status, OnDiskPath(name)) : std::nullopt;
            if (survey) summary.named.push_back({false, identity});
            AddNamed(name, identity);
        }
    }
};
}  // namespace

std::string OnDiskPath(const std::string& path) {
    return io::OnDiskPath(path);
}

std::string WithStoredName(const std::string& path) {
    return io::WithStoredName(path);
}

bool NameTaken(const std::string& path) {
    return io::StatusOf(path).kind != EntryKind::Gone;
}

FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules) {
    FileList list;
    Walker walker{rules};
    walker.onFile = [&](ListedFile&& file) {
        list.files.push_back(std::move(file));
        return true;
    };
    walker.onFailure = [&](const io::IoError& error) { list.failures.push_back(error); };
    walker.Run(names);
    list.skipped = std::move(walker.summary.skipped);
    list.leftoverFolders = std::move(walker.summary.leftoverFolders);
    return list;
}

WalkSurvey SurveyFiles(const std::vector<std::string>& names, const WalkRules& rules) {
    Walker walker{rules};
    walker.survey = true;
    walker.Run(names);
    walker.summary.folders = std::move(walker.walked);
    return std::move(walker.summary);
}

void WalkFiles(const std::vector<std::string>& names, const WalkRules& rules,
               const WalkSurvey& survey, const std::function<bool(ListedFile&&)>& onFile,
               const std::function<void(const io::IoError&)>& onFailure) {
    Walker walker{rules};
    walker.surveyed = &survey.folders;
    walker.surveyedNames = &survey.named;
    walker.onFile = onFile;
    walker.onFailure = onFailure;
    walker.Run(names);
}

std::string SkipKindText(SkipKind kind) {
    switch (kind) {
        case SkipKind::LinkToFolder:
            return Tr("link to a folder");
        case SkipKind::BrokenLink:
            return Tr("link without a target");
        case SkipKind::LinkOutsideTree:
            return Tr("link to a file outside the folder");
        case SkipKind::SpecialFile:
            return Tr("not a regular file (device, FIFO or socket)");
        case SkipKind::KeyFile:
            return Tr("the key file");
        case SkipKind::StorageKey:
            return Tr("the storage key");
    }
    return {};
}

}  // namespace tresolin::cli
