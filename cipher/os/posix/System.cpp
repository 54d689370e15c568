#include <filesystem>
#include <system_error>

#include "os/System.h"
#include "os/Utf8Path.h"

namespace tresolin::os {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string dir =
        ec ? Utf8FromPath(std::filesystem::current_path(ec)) : Utf8FromPath(exe.parent_path());
    if (dir.empty() || dir.back() != kPreferredSeparator) dir += kPreferredSeparator;
    return dir;
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace tresolin::os
