#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "KeyFileNames.h"

namespace tresolin::cli {
namespace {

// The names in a folder, without "." and "..". Sets `error` when the folder cannot be read.
std::vector<std::string> ReadFolder(const std::string& folder, int& error) {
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
    if (other == name || ::lstat(walk::Join(folder, other).c_str(), &info) != 0) return name;
    int error = 0;
    const std::vector<std::string> entries = ReadFolder(folder, error);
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

}  // namespace

namespace walk {

std::string Join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace walk

std::string OnDiskPath(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (!real) return {};
    const std::string resolved = real.get();
    std::string current = "/";
    for (std::size_t start = 1; start < resolved.size();) {
        std::size_t end = resolved.find('/', start);
        if (end == std::string::npos) end = resolved.size();
        const std::string part = resolved.substr(start, end - start);
        if (!part.empty()) current = walk::Join(current, OnDiskName(current, part));
        start = end + 1;
    }
    return current;
}

std::string WithStoredName(const std::string& path) {
    const std::size_t at = path.find_last_of('/') + 1;  // 0 without a folder part
    const std::string name = path.substr(at);
    if (name.empty() || name == "." || name == "..") return path;
    // Only a name that exists as given: where case counts, a missing name must not be taken
    // for another file that differs from it in case.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path;
    const std::string folder = at == 0 ? "." : path.substr(0, at);
    return path.substr(0, at) + OnDiskName(folder, name);
}

}  // namespace tresolin::cli
