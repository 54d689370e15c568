#include "tresolin/Platform.h"

#include <chrono>
#include <ctime>

#include "tresolin/os/System.h"

namespace tresolin {

std::string SystemPlatform::ProgramDir() {
    return os::ProgramFolder();
}

std::string SystemPlatform::ShortDateToday() {
    const std::tm local = os::LocalTime(std::time(nullptr));
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", &local);
    return text;
}

std::uint32_t SystemPlatform::MillisecondsSinceMidnightUtc() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
    // The system clock counts from midnight UTC, and leap seconds are not in it.
    return static_cast<std::uint32_t>(sinceEpoch.count() % 86'400'000);
}

}  // namespace tresolin
