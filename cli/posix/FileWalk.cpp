// The names as POSIX systems put them together.

#include "FileWalk.h"
#include "FileWalkSystem.h"

namespace tresolin::cli::walk {

std::string Join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace tresolin::cli::walk
