#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::os {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string dir =
        ec ? Utf8FromPath(std::filesystem::current_path(ec)) : Utf8FromPath(exe.parent_path());
    if (dir.empty() || dir.back() != kPreferredSeparator) dir += kPreferredSeparator;
    return dir;
}

std::uint32_t NewFileMask() {
    // Linux tells it without changing it; elsewhere it is read by setting it, once, under a
    // lock (a file made by another thread in that moment would get the mask set here).
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return static_cast<std::uint32_t>(mask) & 0777;
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

std::tm UtcTime(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return utc;
}

std::string InstalledConfigFolder(const std::string& programDir) {
    // programDir is "<prefix>/bin/"; its parent's name decides where etc/ is.
    const std::filesystem::path prefix = PathFromUtf8(programDir).parent_path().parent_path();
    const std::filesystem::path root = prefix.filename() == "usr" ? prefix.parent_path() : prefix;
    std::filesystem::path dir = root / "etc" / "tresolin";
    return Utf8FromPath(dir.make_preferred()) + kPreferredSeparator;
}

std::optional<StatePlace> UserStatePlace(const std::string& name) {
    // A relative value is no place to keep keys: it would move with the current folder. Such a
    // value counts as unset.
    const auto absolute = [](const char* variable) -> std::optional<std::string> {
        const char* value = std::getenv(variable);
        if (value == nullptr || !PathFromUtf8(value).is_absolute()) return std::nullopt;
        return Utf8FromPath(PathFromUtf8(value));
    };
    if (const auto state = absolute("XDG_STATE_HOME"))
        return StatePlace{*state, {"tresolin", name}};
    if (const auto home = absolute("HOME")) {
        return StatePlace{*home, {".local", "state", "tresolin", name}};
    }
    return std::nullopt;
}

}  // namespace tresolin::os
