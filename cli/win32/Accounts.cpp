#include "Accounts.h"

namespace tresolin::cli {

// Windows knows its users by security identifiers, which the file layer does not hand out:
// the messages there say "another user" without a name.
std::optional<std::uint32_t> RunningUser() {
    return std::nullopt;
}

std::optional<std::string> UserName(std::uint32_t /*uid*/) {
    return std::nullopt;
}

}  // namespace tresolin::cli
