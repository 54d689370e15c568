#pragma once
// The space left for the running user on the file system that holds a folder, for the message
// of a full disk. The file layer has no call for it yet; this one stands in until it has.

#include <cstdint>
#include <optional>
#include <string>

namespace tresolin::cli {

// Bytes the running user may still write on the file system of `folder`; nothing when the
// system does not say.
std::optional<std::uint64_t> FreeSpaceIn(const std::string& folder);

}  // namespace tresolin::cli
