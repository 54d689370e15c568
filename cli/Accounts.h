#pragma once
// The users a message names: who runs this program and the name of a user number, one
// implementation per system (posix/Accounts.cpp, win32/Accounts.cpp). Neither looks at a file.

#include <cstdint>
#include <optional>
#include <string>

namespace tresolin::cli {

// The user the program runs as (its effective user); nothing where users are not numbers.
std::optional<std::uint32_t> RunningUser();

// The account name of user number `uid`; nothing when the system knows no name for it.
std::optional<std::string> UserName(std::uint32_t uid);

}  // namespace tresolin::cli
