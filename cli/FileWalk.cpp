#include "FileWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "KeyFileNames.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The names in a folder, without "." and "..". Sets `error` when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder, int& error) {
    std::vector<std::string> names;
    error = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        error = errno;
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    error = errno;
    return names;
}

std::string OtherCase(std::string name) {
    for (char& ch : name) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        } else if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return name;
}

// `name` as its entry in `folder` spells it. Only a folder that finds the name in other
// letter case too needs to be read: on a file system that heeds case the name is its entry.
std::string OnDiskName(const std::string& folder, const std::string& name) {
    const std::string other = OtherCase(name);
    struct stat info {};
    if (other == name || ::lstat(Join(folder, other).c_str(), &info) != 0) return name;
    int error = 0;
    const std::vector<std::string> entries = FolderEntries(folder, error);
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) return name;
    const std::string wanted = keyfiles::UpperAscii(name);
    std::optional<std::string> match;
    for (const std::string& entry : entries) {
        if (keyfiles::UpperAscii(entry) != wanted) continue;
        if (match) return name;  // no single entry is meant
        match = entry;
    }
    return match.value_or(name);
}

std::optional<FileIdentity> IdentityFrom(const struct stat& info, std::string onDiskPath) {
    return FileIdentity{info.st_dev, info.st_ino, std::move(onDiskPath)};
}

struct Walker {
    const WalkRules& rules;
    FileList list;
    std::set<std::pair<dev_t, ino_t>> seenNumbers;
    std::set<std::string> seenPaths;

    void Skip(SkipKind kind, const std::string& path) {
        Skipped& entry = list.skipped[kind];
        if (entry.count++ == 0) entry.first = path;
    }

    // A file is worked on once, under the first name it was met by.
    void Add(const std::string& path, const std::optional<FileIdentity>& identity) {
        if (identity) {
            const bool newNumber = seenNumbers.insert({identity->device, identity->inode}).second;
            const bool newPath = seenPaths.insert(identity->onDiskPath).second;
            if (!newNumber || !newPath) return;
        }
        list.files.push_back({path, identity});
    }

    // `onDisk` is the folder's own on-disk path; the entries read from it are spelled as
    // stored, so the files inside need no lookup of their own.
    void Walk(const std::string& folder, const std::string& onDisk) {
        int error = 0;
        std::vector<std::string> names = FolderEntries(folder, error);
        if (error != 0) {
            list.failures.emplace_back(folder, error);
            return;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) Visit(Join(folder, name), Join(onDisk, name));
    }

    void Visit(const std::string& path, const std::string& onDisk) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;  // gone since the folder was read
        std::string target = onDisk;
        if (S_ISLNK(info.st_mode)) {
            if (::stat(path.c_str(), &info) != 0) return Skip(SkipKind::BrokenLink, path);
            if (S_ISDIR(info.st_mode)) return Skip(SkipKind::LinkToFolder, path);
            target = OnDiskPath(path);
        }
        if (S_ISDIR(info.st_mode)) return Walk(path, onDisk);
        if (!S_ISREG(info.st_mode)) return Skip(SkipKind::SpecialFile, path);
        const auto identity = IdentityFrom(info, target);
        if (SameFile(identity, rules.keyFile)) return Skip(SkipKind::KeyFile, path);
        if (SameFile(identity, rules.storageKey)) return Skip(SkipKind::StorageKey, path);
        Add(path, identity);
    }
};

}  // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && (a.inode == b.inode || a.onDiskPath == b.onDiskPath);
}

bool SameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && SameFile(*a, *b);
}

std::string OnDiskPath(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (!real) return {};
    const std::string resolved = real.get();
    std::string current = "/";
    for (std::size_t start = 1; start < resolved.size();) {
        std::size_t end = resolved.find('/', start);
        if (end == std::string::npos) end = resolved.size();
        const std::string part = resolved.substr(start, end - start);
        if (!part.empty()) current = Join(current, OnDiskName(current, part));
        start = end + 1;
    }
    return current;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return IdentityFrom(info, OnDiskPath(path));
}

FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules) {
    Walker walker{rules, {}, {}, {}};
    for (const std::string& name : names) {
        // A name given is followed even when it is a link: the user chose it.
        const auto identity = IdentityOf(name);
        struct stat info {};
        if (rules.recursive && identity && ::stat(name.c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            walker.Walk(name, identity->onDiskPath);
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
