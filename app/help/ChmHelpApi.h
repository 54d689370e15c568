#pragma once
// The help engine of the desktop program: our own viewer over chmlib. It reports itself as
// present in the version below; TRESOLIN_HTMLHELP ("absent" or "major.minor") lets a person
// see the program's messages for a missing or an old engine.

#include <QPointer>

#include <map>
#include <string>

#include "help/HtmlHelp.h"

namespace tresolin::app {

class HelpViewer;

class ChmHelpApi : public HtmlHelpApi {
public:
    static constexpr std::uint16_t kMajor = 5;
    static constexpr std::uint16_t kMinor = 2;

    ChmHelpApi();
    ~ChmHelpApi() override;

    HtmlHelpInfo Info() const override { return info_; }
    void DisplayContext(const std::string& helpFile, int context) override;
    void CloseAll() override;

    HelpViewer* viewerFor(const std::string& helpFile) const;

private:
    HtmlHelpInfo info_;
    // Owned here; while a modal box is open a viewer is a window of that box (see .cpp).
    std::map<std::string, QPointer<HelpViewer>> viewers_;
};

}  // namespace tresolin::app
