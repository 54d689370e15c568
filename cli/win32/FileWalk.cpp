// The names as Windows puts them together.

#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "os/System.h"

namespace tresolin::cli::walk {

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && os::IsPathSeparator(folder.back())) return folder + name;
    return folder + os::kPreferredSeparator + name;
}

}  // namespace tresolin::cli::walk
