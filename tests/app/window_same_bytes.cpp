// Drives the real window through one encryption or decryption of every file of a folder, with
// a key file loaded through its load command, so that the Linux and the Windows build can be
// compared byte for byte (tests/windows/window_cross_platform_test.sh).
//
//   window_same_bytes STORAGE_KEY FOLDER encrypt KEY_FILE SAVED_KEY_BASE [standard-key]
//                     [fixed-positions]
//   window_same_bytes STORAGE_KEY FOLDER new-key SAVED_KEY_BASE [standard-key]
//                     [fixed-positions]
//   window_same_bytes STORAGE_KEY FOLDER decrypt KEY_FILE
//
// encrypt loads KEY_FILE, sets the options named (each one a click on its menu command),
// encrypts every file of FOLDER in one run and saves the key with the save command as
// SAVED_KEY_BASE (the window adds ".CPR"). The random positions are seeded from a clock that
// runs the same on every system. new-key cancels the load dialog as a user does at start,
// makes a new key with its command, which saves it as SAVED_KEY_BASE, and encrypts every file
// of FOLDER with it. decrypt loads KEY_FILE and decrypts every file of FOLDER.
// Key files are not in FOLDER. Exit status 0 when every step did what a user would see.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "browser/DirectoryListBox.h"
#include "browser/FileListBox.h"
#include "help/HtmlHelp.h"
#include "platform/QtPlatform.h"
#include "tresolin/StorageKey.h"
#include "window/Info.h"
#include "window/Main.h"
#include "window/SpeedButton.h"

using namespace tresolin;
using namespace tresolin::app;

namespace {

class NoHelp : public HtmlHelpApi {
public:
    HtmlHelpInfo Info() const override { return {true, 5, 0}; }
    void DisplayContext(const std::string&, int) override {}
    void CloseAll() override {}
};

int fail(const std::string& what) {
    std::fprintf(stderr, "window_same_bytes: %s\n", what.c_str());
    return 1;
}

// Every box the window showed is a fault here: the runs and key commands are silent when they
// work.
int failOnBoxes(const QtPlatform& platform, const char* step) {
    if (platform.boxes().empty()) return 0;
    for (const auto& box : platform.boxes())
        std::fprintf(stderr, "window_same_bytes: %s: box \"%s\": %s\n", step, box.caption.c_str(),
                     box.text.c_str());
    return 1;
}

// A user's clicks on every row of the file list, the first plain, the rest with Ctrl.
int selectAll(TForm1& form) {
    FileListBox* list = form.FileListBox1;
    if (list->count() == 0) return fail("the file list is empty");
    for (int r = 0; r < list->count(); ++r) {
        list->scrollToItem(list->item(r));
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          r == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualItemRect(list->item(r)).center());
    }
    for (int r = 0; r < list->count(); ++r)
        if (!list->isSelected(r))
            return fail("row " + list->item(r)->text().toStdString() + " is not selected");
    return 0;
}

int run(const QStringList& args) {
    const int argc = int(args.size());
    if (argc < 5)
        return fail("usage: STORAGE_KEY FOLDER encrypt|new-key|decrypt KEY_FILE|SAVED [...]");
    const std::string mode = args[3].toStdString();
    const bool newKey = mode == "new-key";
    const bool encrypt = mode == "encrypt" || newKey;
    if (!encrypt && mode != "decrypt") return fail("unknown mode " + mode);
    if (mode == "encrypt" && argc < 6) return fail("encrypt needs SAVED_KEY_BASE");
    // The arguments after the key file (encrypt: the saved key, then options).
    const int next = mode == "encrypt" ? 6 : 5;
    std::set<std::string> options;
    for (int i = next; i < argc && encrypt; ++i) options.insert(args[i].toStdString());
    for (const std::string& o : options)
        if (o != "standard-key" && o != "fixed-positions") return fail("unknown option " + o);

    // Made absolute now: the folder list makes the folder it shows the current one.
    const QString folder = QFileInfo(args[2]).absoluteFilePath();
    const std::string keyFile = newKey ? "" : QFileInfo(args[4]).absoluteFilePath().toStdString();
    const QString savedArg = newKey ? args[4] : mode == "encrypt" ? args[5] : QString();
    const std::string saved = encrypt ? QFileInfo(savedArg).absoluteFilePath().toStdString() : "";
    QtPlatform platform;
    platform.setScripted(true);
    platform.setProgramDir(QDir::currentPath().toStdString() + "/");
    std::uint32_t ms = 3600000;
    platform.setClock([&ms] { return ms += 7; });
    NoHelp help;
    TForm1 form(LoadStorageKeyFile(args[1].toStdString()), platform, help);
    TAboutBox about(&form);
    form.SetAboutBox(&about);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return fail("the window was not shown");
    // The start-up tick only ends the animation; the start's notes on help are not this
    // program's business.
    form.Timer1->stop();
    platform.clearRecords();

    if (newKey) {
        platform.setNextFileName(std::nullopt);
        form.LadenvonSchlssel1->trigger();
        platform.clearRecords();
        platform.setNextFileName(saved);
        form.NeuerSchlssel1->trigger();
        if (failOnBoxes(platform, "new key")) return 1;
        if (!QFileInfo::exists(QString::fromStdString(saved + ".CPR")))
            return fail("the new key was not saved as " + saved + ".CPR");
    } else {
        platform.setNextFileName(keyFile);
        form.LadenvonSchlssel1->trigger();
        if (failOnBoxes(platform, "load")) return 1;
        if (QFileInfo(QString::fromStdString(form.BaseCryption1().KeyFileName())) !=
            QFileInfo(QString::fromStdString(keyFile)))
            return fail("the key was not loaded");
    }
    platform.clearRecords();

    if (options.count("standard-key")) form.ErweitertenSchlsseleinsetzen1->trigger();
    if (options.count("fixed-positions")) form.SchlsselpositionperZufallfestlegen1->trigger();

    form.DirectoryListBox1->setDirectory(folder);
    if (int r = selectAll(form)) return r;
    SpeedButton* button = encrypt ? form.SpeedButton1 : form.SpeedButton2;
    if (!button->isEnabled()) return fail("the run's button is disabled");
    QTest::mouseClick(button, Qt::LeftButton);
    if (failOnBoxes(platform, mode.c_str())) return 1;

    if (mode == "encrypt") {
        platform.setNextFileName(saved);
        form.SpeichernvonSchlssel1->trigger();
        if (failOnBoxes(platform, "save")) return 1;
        if (!QFileInfo::exists(QString::fromStdString(saved + ".CPR")))
            return fail("the key was not saved as " + saved + ".CPR");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        return run(QApplication::arguments());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
