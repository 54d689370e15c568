#include "FileWalk.h"

#include <algorithm>
#include <set>
#include <utility>

#include "FileWalkSystem.h"
#include "Messages.h"
#include "tresolin/os/PathGrammar.h"

namespace tresolin::cli {

std::string walk::Join(const std::string& folder, const std::string& name) {
    using os::path::Style;
    if (folder == ".") return folder + os::path::PreferredSeparator(Style::Native) + name;
    return os::path::Join(folder, name, Style::Native);
}

namespace {

using walk::EntryKind;
using walk::EntryStatus;

std::optional<io::FileId> IdentityFrom(const EntryStatus& status, const std::string& onDisk) {
    if (!status.key) return std::nullopt;
    return io::FileId{status.key->first, status.key->second, onDisk};
}

struct Walker {
    const WalkRules& rules;
    FileList list;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seenNumbers;
    std::set<std::string> seenPaths;
    // The on-disk path of the folder given to -r, with a separator at its end.
    std::string root;

    void Skip(SkipKind kind, const std::string& path) {
        Skipped& entry = list.skipped[kind];
        if (entry.count++ == 0) entry.first = path;
    }

    // A file is worked on once, under the first name it was met by.
    void Add(const std::string& path, const std::optional<io::FileId>& identity) {
        if (identity) {
            const bool newNumber = seenNumbers.insert({identity->device, identity->inode}).second;
            const bool newPath = seenPaths.insert(identity->storedPath).second;
            if (!newNumber || !newPath) return;
        }
        list.files.push_back({path, identity});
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
            list.failures.push_back(error);
            return;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Visit(folder, walk::Join(folder.Path(), name), walk::Join(onDisk, name));
        }
    }

    void Visit(const io::WalkFolder& folder, const std::string& path, const std::string& onDisk) {
        const EntryStatus status = folder.StatusOf(path);
        switch (status.kind) {
            case EntryKind::Gone:  // since the folder was read
                return;
            case EntryKind::BrokenLink:
                return Skip(SkipKind::BrokenLink, path);
            case EntryKind::Folder:
                if (status.link) return Skip(SkipKind::LinkToFolder, path);
                try {
                    return Walk(folder.Enter(path, status), onDisk);
                } catch (const io::IoError& error) {
                    list.failures.push_back(error);
                    return;
                }
            case EntryKind::Special:
                return Skip(SkipKind::SpecialFile, path);
            case EntryKind::Regular:
                break;
        }
        // A run's new file found by the walk is no file to work on: encrypted, it could never be
        // told from the user's files again.
        if (!status.link && io::IsMarkedTempName(io::BaseNameOf(path))) {
            list.leftoverFolders.insert(folder.Path());
            return;
        }
        const auto identity = IdentityFrom(status, status.link ? OnDiskPath(path) : onDisk);
        if (status.link && (!identity || identity->storedPath.rfind(root, 0) != 0)) {
            return Skip(SkipKind::LinkOutsideTree, path);
        }
        if (io::SameFile(identity, rules.keyFile)) return Skip(SkipKind::KeyFile, path);
        if (io::SameFile(identity, rules.storageKey)) return Skip(SkipKind::StorageKey, path);
        Add(path, identity);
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
    Walker walker{rules, {}, {}, {}, {}};
    for (const std::string& name : names) {
        // A name given is followed even when it is a link: the user chose it.
        const EntryStatus status = io::StatusOf(name);
        const auto identity = status.key ? IdentityFrom(status, OnDiskPath(name)) : std::nullopt;
        if (rules.recursive && identity && status.kind == EntryKind::Folder) {
            walker.root = walk::Join(identity->storedPath, "");
            try {
                walker.Walk(io::WalkFolder::Open(name), identity->storedPath);
            } catch (const io::IoError& error) {
                walker.list.failures.push_back(error);
            }
            continue;
        }
        walker.Add(name, identity);
    }
    return std::move(walker.list);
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
