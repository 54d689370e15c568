// The names as Windows puts them together, and what the walk sees of an entry.

#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "tresolin/os/System.h"

namespace tresolin::cli::walk {

EntryStatus StatusOf(const std::string& path) {
    EntryStatus status = io::StatusOf(path);
    if (status.kind == EntryKind::Special) status.key.reset();
    return status;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && os::IsPathSeparator(folder.back())) return folder + name;
    return folder + os::kPreferredSeparator + name;
}

}  // namespace tresolin::cli::walk
