/*
 * Looks up the effective user of the process and the login name of a user id.
 */
#include "Accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tresolin::cli {

std::optional<std::uint32_t> RunningUser() {
    return static_cast<std::uint32_t>(::geteuid());
}

std::optional<std::string> UserName(std::uint32_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown uid is no error: the call returns 0 and leaves found null.
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return std::nullopt;
    }
    // Copied, as pw_name points into buffer.
    return std::string(found->pw_name);
}

}  // namespace tresolin::cli
