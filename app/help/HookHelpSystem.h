#pragma once
// The application's help request ("show topic n") and the hook that answers it with topics of
// one help file. While a hook exists it is the application's help handler; freeing it restores
// the previous handler and, in the direct mode, closes the help windows once more.

#include <functional>
#include <string>

#include "help/HtmlHelp.h"
#include "tresolin/Platform.h"

namespace tresolin::app {

class ApplicationHelp {
public:
    using Handler = std::function<bool(int context)>;
    // Asks the current handler for topic `context`; false when nobody answers.
    static bool HelpContext(int context);
    // Installs a handler and returns the one it replaces.
    static Handler Exchange(Handler handler);
};

enum class THelpMode { hmHHDirect };

class THookHelpSystem {
public:
    // The kit's own warning when no engine is present.
    static constexpr const char* kNotInstalled = "MS Html Help is not installed on this PC.";

    THookHelpSystem(std::string helpFile, std::string windowName, THelpMode mode, HtmlHelpApi& api,
                    Platform& platform, std::string caption);
    ~THookHelpSystem();
    THookHelpSystem(const THookHelpSystem&) = delete;
    THookHelpSystem& operator=(const THookHelpSystem&) = delete;

    bool HelpContext(int context);
    const std::string& HelpFile() const { return helpFile_; }

private:
    std::string helpFile_;
    std::string windowName_;
    THelpMode mode_;
    HtmlHelpApi& api_;
    Platform& platform_;
    std::string caption_;
    ApplicationHelp::Handler previous_;
};

// Closes all help windows when an engine is present; afterwards the thread yields.
void CloseAllHelpWindows(HtmlHelpApi& api);

}  // namespace tresolin::app
