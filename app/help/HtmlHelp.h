#pragma once
// What the program uses of an HTML Help engine: whether one is present and in which version,
// showing topic n of a help file, and closing every help window. The real engine is ours
// (ChmHelpApi); tests put a recording one in its place.

#include <cstdint>
#include <string>

namespace tresolin::app {

struct HtmlHelpInfo {
    bool present = false;  // the engine's library handle is non-zero
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
};

// Command numbers as the classic HTML Help interface names them.
inline constexpr int HH_HELP_CONTEXT = 0x000F;
inline constexpr int HH_CLOSE_ALL = 0x0012;

class HtmlHelpApi {
public:
    virtual ~HtmlHelpApi() = default;
    virtual HtmlHelpInfo Info() const = 0;
    // Opens topic `context` of `helpFile` and brings the viewer to the front.
    virtual void DisplayContext(const std::string& helpFile, int context) = 0;
    virtual void CloseAll() = 0;
};

// The FormCreate rule: present, and at least version 4.73.
inline bool HtmlHelpIsRecentEnough(const HtmlHelpInfo& info) {
    if (!info.present) return false;
    if (info.major < 4) return false;
    if (info.major == 4 && info.minor < 73) return false;
    return true;
}

}  // namespace tresolin::app
