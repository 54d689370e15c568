#include "help/HookHelpSystem.h"

#include <thread>
#include <utility>

namespace tresolin::app {

namespace {
ApplicationHelp::Handler& currentHandler() {
    static ApplicationHelp::Handler handler;
    return handler;
}
}  // namespace

bool ApplicationHelp::HelpContext(int context) {
    auto& handler = currentHandler();
    return handler ? handler(context) : false;
}

ApplicationHelp::Handler ApplicationHelp::Exchange(Handler handler) {
    return std::exchange(currentHandler(), std::move(handler));
}

void CloseAllHelpWindows(HtmlHelpApi& api) {
    if (!api.Info().present) return;
    api.CloseAll();
    std::this_thread::yield();
}

THookHelpSystem::THookHelpSystem(std::string helpFile, std::string windowName, THelpMode mode,
                                 HtmlHelpApi& api, Platform& platform, std::string caption)
    : helpFile_(std::move(helpFile)),
      windowName_(std::move(windowName)),
      mode_(mode),
      api_(api),
      platform_(platform),
      caption_(std::move(caption)) {
    previous_ = ApplicationHelp::Exchange([this](int context) { return HelpContext(context); });
}

THookHelpSystem::~THookHelpSystem() {
    ApplicationHelp::Exchange(std::move(previous_));
    if (mode_ == THelpMode::hmHHDirect) CloseAllHelpWindows(api_);
}

bool THookHelpSystem::HelpContext(int context) {
    if (!api_.Info().present) {
        platform_.ShowMessage(caption_, kNotInstalled);
        return false;
    }
    api_.DisplayContext(helpFile_, context);
    return true;
}

}  // namespace tresolin::app
