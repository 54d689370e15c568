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

#include "BaseCryption.h"
#include "help/HtmlHelp.h"
#include "platform/QtPlatform.h"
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
        qputenv("XDG_STATE_HOME", QByteArray(programDirPath().c_str()) + "state");
        platform.setScripted(true);
        platform.setProgramDir(programDirPath());
        form = std::make_unique<TForm1>(TestStorageKey(), platform, help);
        about = std::make_unique<TAboutBox>(form.get());
        form->SetAboutBox(about.get());
    }
    ~WindowFixture() {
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
