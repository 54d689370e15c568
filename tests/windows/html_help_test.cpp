// The window's help engine on Windows: the system's HTML Help, found in the system folder and
// recent enough for the window to use it.

#include <gtest/gtest.h>

#include "help/SystemHtmlHelpApi.h"

namespace tresolin::app {
namespace {

TEST(SystemHtmlHelpTest, IsFoundInARecentEnoughVersion) {
    SystemHtmlHelpApi help;
    const HtmlHelpInfo info = help.Info();
    EXPECT_TRUE(info.present);
    EXPECT_TRUE(HtmlHelpIsRecentEnough(info)) << info.major << "." << info.minor;
    // Nothing is open: closing every help window is harmless.
    help.CloseAll();
}

}  // namespace
}  // namespace tresolin::app
