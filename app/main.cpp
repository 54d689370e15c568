// Start of the desktop program: the help engine's detection, the application and its title,
// the storage key, the main window with its component, the hidden about box, the message loop.

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tresolin/StorageKey.h"
#include "tresolin/os/ProcessSecrets.h"
#ifdef Q_OS_WIN
#include "help/SystemHtmlHelpApi.h"
#else
#include "help/ChmHelpApi.h"
#endif
#include "media/ImageList.h"
#include "platform/QtPlatform.h"
#include "window/Info.h"
#include "window/Main.h"
#include "window/StorageKeyMessage.h"
#include "window/Version.h"

namespace {

// The language of what is printed before any window exists: German for a German locale,
// English otherwise, by the locale variables' own order.
bool germanLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "de", 2) == 0;
    }
    return false;
}

const char* usage(bool german) {
    return german
               ? "Aufruf: tresolin [DATEI...]\n"
                 "Verschlüsselt und entschlüsselt Dateien an ihrem Platz, in einem Fenster.\n"
                 "\n"
                 "  DATEI...       im Fenster auszuwählende Dateien; eine Schlüsseldatei (.cpr)\n"
                 "                 wird als Schlüssel geladen\n"
                 "  -h, --help     diese Hilfe ausgeben und beenden\n"
                 "  -V, --version  die Version ausgeben und beenden\n"
                 "\n"
                 "Im Terminal und in Skripten: tresolin-cli --help\n"
               : "Usage: tresolin [FILE...]\n"
                 "Encrypts and decrypts files in place, in a window (German).\n"
                 "\n"
                 "  FILE...        files to select in the window; a key file (.cpr) is loaded\n"
                 "                 as the key\n"
                 "  -h, --help     print this help and exit\n"
                 "  -V, --version  print the version and exit\n"
                 "\n"
                 "In a terminal and in scripts: tresolin-cli --help\n";
}

#ifndef Q_OS_WIN
// Windows always has one; elsewhere a start without one would only end in Qt's abort.
bool hasDisplay() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace tresolin;
    os::KeepSecretsOutOfDumps();  // before any key is read
    // Answered without a window, and without a display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage(germanLocale()), stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("tresolin %s\n", app::kFileVersion);
            return 0;
        }
    }
#ifndef Q_OS_WIN
    if (!hasDisplay()) {
        std::fputs(germanLocale()
                       ? "tresolin: Keine grafische Anzeige gefunden (weder DISPLAY noch "
                         "WAYLAND_DISPLAY ist gesetzt). Bitte Tresolin in einer "
                         "Desktop-Sitzung starten, oder im Terminal tresolin-cli verwenden "
                         "(siehe tresolin-cli --help).\n"
                       : "tresolin: no graphical display found (neither DISPLAY nor "
                         "WAYLAND_DISPLAY is set). Start Tresolin in a desktop session, or use "
                         "tresolin-cli in a terminal (see tresolin-cli --help).\n",
                   stderr);
        return 1;
    }
#endif
    QApplication application(argc, argv);
    // Files named on the command line (a file manager's "open with"), taken against the folder
    // the program was started in before anything can change it; Qt has taken its own options
    // out of argv by now.
#ifdef Q_OS_WIN
    // The wide command line: argv is in the ANSI code page there.
    QStringList given = QApplication::arguments().mid(1);
#else
    QStringList given;
    for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
#endif
    given.removeOne(QStringLiteral("--"));
    QStringList files;
    for (const QString& file : given) files << QFileInfo(file).absoluteFilePath();

    QApplication::setApplicationName(QStringLiteral("Tresolin"));
    QApplication::setApplicationVersion(QString::fromUtf8(app::kFileVersion));
    QApplication::setOrganizationName(QString::fromUtf8(app::kCompanyName));
    QApplication::setDesktopFileName(QStringLiteral("tresolin"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The toolkit's own dialogs (file dialogs, Yes/No) speak German like the rest of the window.
    QTranslator toolkitTexts;
    if (toolkitTexts.load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&toolkitTexts);
    }
    app::InitResources();
    QApplication::setWindowIcon(app::ProgramIcon());

    // The help engine is looked for before any window exists.
#ifdef Q_OS_WIN
    app::SystemHtmlHelpApi help;
#else
    app::ChmHelpApi help;
#endif
    app::QtPlatform platform;
    platform.setSystemFileDialogs(true);

    StorageKeyBytes storageKey{};
    try {
        storageKey = LoadStorageKey(platform.ProgramDir());
    } catch (const std::exception& error) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(app::kApplicationTitle),
                        app::StorageKeyMessage(error.what(), platform.ProgramDir()),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    app::TForm1 form(storageKey, platform, help);
    app::TAboutBox aboutBox(&form);
    form.SetAboutBox(&aboutBox);
    form.SetStorageKeyPath(StorageKeyPath(platform.ProgramDir()));
    form.show();
    // Once the window is up: a key file among them asks its questions over the window.
    QTimer::singleShot(0, &form, [&form, files] { form.OpenFiles(files); });
    return application.exec();
}
