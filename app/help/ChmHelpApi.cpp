#include "help/ChmHelpApi.h"

#include <QString>

#include <cstdlib>

#include "help/HelpViewer.h"

namespace tresolin::app {

ChmHelpApi::ChmHelpApi() {
    info_ = {true, kMajor, kMinor};
    if (const char* forced = std::getenv("TRESOLIN_HTMLHELP")) {
        const QString value = QString::fromLocal8Bit(forced);
        if (value == QLatin1String("absent")) {
            info_ = {false, 0, 0};
        } else {
            const QStringList parts = value.split(QLatin1Char('.'));
            info_.major = static_cast<std::uint16_t>(parts.value(0).toUInt());
            info_.minor = static_cast<std::uint16_t>(parts.value(1).toUInt());
        }
    }
}

ChmHelpApi::~ChmHelpApi() = default;

void ChmHelpApi::DisplayContext(const std::string& helpFile, int context) {
    auto& viewer = viewers_[helpFile];
    if (!viewer) viewer = std::make_unique<HelpViewer>(helpFile);
    viewer->showContext(context);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void ChmHelpApi::CloseAll() {
    for (auto& [file, viewer] : viewers_) viewer->close();
}

HelpViewer* ChmHelpApi::viewerFor(const std::string& helpFile) const {
    const auto it = viewers_.find(helpFile);
    return it == viewers_.end() ? nullptr : it->second.get();
}

}  // namespace tresolin::app
