#include "FreeSpace.h"

#include <filesystem>
#include <system_error>

#include "os/Utf8Path.h"

namespace tresolin::cli {

std::optional<std::uint64_t> FreeSpaceIn(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(os::PathFromUtf8(folder), ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

}  // namespace tresolin::cli
