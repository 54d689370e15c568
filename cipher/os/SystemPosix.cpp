#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "System.h"
#include "Utf8Path.h"

namespace tresolin::os {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string dir =
        ec ? Utf8FromPath(std::filesystem::current_path(ec)) : Utf8FromPath(exe.parent_path());
    if (dir.empty() || dir.back() != kPreferredSeparator) dir += kPreferredSeparator;
    return dir;
}

std::optional<FileKey> FileKeyOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileKey(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace tresolin::os
