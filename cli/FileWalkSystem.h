#pragma once
// What the folder walk asks of the system, one implementation per system (FileWalkPosix.cpp,
// FileWalkWin32.cpp). Windows reparse points (symbolic links, junctions) count as links.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tresolin::cli::walk {

enum class EntryKind { Gone, BrokenLink, Folder, Regular, Special };

// An entry as its name shows it: whether the name itself is a link, and what it leads to.
struct EntryStatus {
    EntryKind kind = EntryKind::Gone;
    bool link = false;
    // Device and inode (volume and file index) of what it leads to; nothing when the system
    // would not say.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> key;
};
EntryStatus StatusOf(const std::string& path);

// The names in a folder, without "." and "..". Throws io::IoError when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// `folder` and `name` joined by the system's separator (none added after one given).
std::string Join(const std::string& folder, const std::string& name);

}  // namespace tresolin::cli::walk
