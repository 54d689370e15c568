#pragma once
// What the window tests share: a recording help engine, a storage key, a scripted platform
// and a temporary program folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "help/HtmlHelp.h"
#include "platform/QtPlatform.h"
#include "tresolin/BaseCryption.h"
#include "window/Info.h"
#include "window/Main.h"

namespace tresolin::app::testing {

class RecordingHelp : public HtmlHelpApi {
public:
    explicit RecordingHelp(HtmlHelpInfo info = {true, 5, 0}) : info_(info) {}
    HtmlHelpInfo Info() const override { return info_; }
    void DisplayContext(const std::string& file, int context) override {
        shown.emplace_back(file, context);
    }
    void CloseAll() override { ++closeAllCalls; }

    std::vector<std::pair<std::string, int>> shown;
    int closeAllCalls = 0;

private:
    HtmlHelpInfo info_;
};

// Where the window keeps the rescue copies of keys: below $XDG_STATE_HOME, on Windows below
// %LOCALAPPDATA%. Tests name a base folder of their own, never the user's.
#ifdef Q_OS_WIN
inline constexpr const char* kRescueBaseVariable = "LOCALAPPDATA";
inline constexpr const char* kRescueBelowBase = "Tresolin/rescue";
#else
inline constexpr const char* kRescueBaseVariable = "XDG_STATE_HOME";
inline constexpr const char* kRescueBelowBase = "tresolin/rescue";
#endif

inline void keepRescueCopiesBelow(const QByteArray& base) {
    qputenv(kRescueBaseVariable, base);
}
inline QString rescueFolderBelow(const QString& base) {
    return base + QLatin1Char('/') + QLatin1String(kRescueBelowBase);
}

// Windows will not remove a folder that is a program's current folder, and the folder list
// makes the folder it shows the current one: the tests leave a work folder before removing it.
inline void leaveFolder(const QString& folder) {
    const QString current = QDir::cleanPath(QDir::currentPath());
    const QString leaving = QDir::cleanPath(folder);
    if (current.compare(leaving, Qt::CaseInsensitive) == 0 ||
        current.startsWith(leaving + QLatin1Char('/'), Qt::CaseInsensitive))
        QDir::setCurrent(QDir::tempPath());
}

inline StorageKeyBytes TestStorageKey() {
    StorageKeyBytes key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return key;
}

// A program folder with (or without) a help file, a scripted platform, and the window.
struct WindowFixture {
    explicit WindowFixture(HtmlHelpInfo info = {true, 5, 0}, bool withHelpFile = true)
        : help(info) {
        if (withHelpFile) {
            QFile chm(programDir.filePath(QStringLiteral("Tresolin.chm")));
            chm.open(QIODevice::WriteOnly);
        }
        // Rescue copies of keys go to a folder of the test's own, never the user's.
        keepRescueCopiesBelow(QByteArray(programDirPath().c_str()) + "state");
        platform.setScripted(true);
        platform.setProgramDir(programDirPath());
        form = std::make_unique<TForm1>(TestStorageKey(), platform, help);
        about = std::make_unique<TAboutBox>(form.get());
        form->SetAboutBox(about.get());
    }
    ~WindowFixture() {
        closeWindow();
        leaveFolder(programDir.path());
    }
    // Before a folder the window looked at is removed: on Windows the window's hold on it
    // (the current folder, a watch) would keep the folder there.
    void closeWindow() {
        about.reset();
        form.reset();
    }
    std::string programDirPath() const { return programDir.path().toStdString() + "/"; }

    QTemporaryDir programDir;
    RecordingHelp help;
    QtPlatform platform;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TAboutBox> about;
};

}  // namespace tresolin::app::testing
