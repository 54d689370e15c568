#include "Platform.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace tresolin {

std::string SystemPlatform::ProgramDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string dir = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string SystemPlatform::ShortDateToday() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", &local);
    return text;
}

std::uint32_t SystemPlatform::MillisecondsSinceMidnightUtc() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::uint64_t msOfDay =
        (static_cast<std::uint64_t>(ts.tv_sec) % 86400u) * 1000u +
        static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(msOfDay);
}

}  // namespace tresolin
