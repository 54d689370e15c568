#include "FileWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace tresolin::cli {
namespace {

struct Walker {
    const WalkRules& rules;
    FileList list;
    std::set<FileIdentity> seen;

    void Skip(SkipKind kind, const std::string& path) {
        Skipped& entry = list.skipped[kind];
        if (entry.count++ == 0) entry.first = path;
    }

    // A file is worked on once, under the first name it was met by.
    void Add(const std::string& path, const std::optional<FileIdentity>& identity) {
        if (identity && !seen.insert(*identity).second) return;
        list.files.push_back(path);
    }

    void Walk(const std::string& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            list.failures.emplace_back(folder, errno);
            return;
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0) {
            list.failures.emplace_back(folder, readError);
            return;
        }
        std::sort(names.begin(), names.end());
        const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
        for (const std::string& name : names) Visit(prefix + name);
    }

    void Visit(const std::string& path) {
        struct stat own {};
        if (::lstat(path.c_str(), &own) != 0) {
            // Gone since the folder was read: nothing to do.
            return;
        }
        struct stat info = own;
        if (S_ISLNK(own.st_mode)) {
            if (::stat(path.c_str(), &info) != 0) return Skip(SkipKind::BrokenLink, path);
            if (S_ISDIR(info.st_mode)) return Skip(SkipKind::LinkToFolder, path);
        }
        if (S_ISDIR(info.st_mode)) return Walk(path);
        if (!S_ISREG(info.st_mode)) return Skip(SkipKind::SpecialFile, path);
        const FileIdentity identity{info.st_dev, info.st_ino};
        if (identity == rules.keyFile) return Skip(SkipKind::KeyFile, path);
        if (identity == rules.storageKey) return Skip(SkipKind::StorageKey, path);
        Add(path, identity);
    }
};

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

FileList CollectFiles(const std::vector<std::string>& names, const WalkRules& rules) {
    Walker walker{rules, {}, {}};
    for (const std::string& name : names) {
        // A name given is followed even when it is a link: the user chose it.
        struct stat info {};
        const bool known = ::stat(name.c_str(), &info) == 0;
        if (rules.recursive && known && S_ISDIR(info.st_mode)) {
            walker.Walk(name);
            continue;
        }
        walker.Add(name, known ? std::optional<FileIdentity>(FileIdentity{info.st_dev, info.st_ino})
                               : std::nullopt);
    }
    return std::move(walker.list);
}

std::string SkipKindText(SkipKind kind) {
    switch (kind) {
        case SkipKind::LinkToFolder:
            return "Verknüpfung auf einen Ordner";
        case SkipKind::BrokenLink:
            return "Verknüpfung ohne Ziel";
        case SkipKind::SpecialFile:
            return "keine gewöhnliche Datei (Gerät, FIFO oder Socket)";
        case SkipKind::KeyFile:
            return "die Schlüsseldatei";
        case SkipKind::StorageKey:
            return "der Speicherschlüssel";
    }
    return {};
}

}  // namespace tresolin::cli
