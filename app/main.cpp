// Start of the desktop program: the help engine's detection, the application and its title,
// the storage key, the main window with its component, the hidden about box, the message loop.

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

#include "StorageKey.h"
#ifdef Q_OS_WIN
#include "help/SystemHtmlHelpApi.h"
#else
#include "help/ChmHelpApi.h"
#endif
#include "media/ImageList.h"
#include "platform/QtPlatform.h"
#include "window/Info.h"
#include "window/Main.h"
#include "window/Version.h"

namespace {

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
#ifndef Q_OS_WIN
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "tresolin: keine Anzeige vorhanden (DISPLAY und WAYLAND_DISPLAY sind nicht "
                     "gesetzt); mit 'xvfb-run -a tresolin' starten (im Quellbaum: 'xvfb-run -a "
                     "scripts/run') oder tresolin-cli verwenden.\n");
        return 1;
    }
#endif
    QApplication application(argc, argv);
    // Files named on the command line (a file manager's "open with"), taken against the folder
    // the program was started in before anything can change it; Qt has taken its own options
    // out of argv by now.
#ifdef Q_OS_WIN
    // The wide command line: argv is in the ANSI code page there.
    const QStringList given = QApplication::arguments().mid(1);
#else
    QStringList given;
    for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
#endif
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

    StorageKeyBytes storageKey{};
    try {
        storageKey = LoadStorageKey(platform.ProgramDir());
    } catch (const std::exception& error) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(app::kApplicationTitle),
                        QStringLiteral("Der Speicherschlüssel des Programms kann nicht gelesen "
                                       "werden:\n%1\n\nOhne ihn lassen sich Schlüsseldateien "
                                       "nicht sicher speichern oder laden. Bitte die Datei "
                                       "\"storage.key\" neben dem Programm oder in "
                                       "/etc/tresolin wiederherstellen oder "
                                       "TRESOLIN_STORAGE_KEY auf sie setzen.")
                            .arg(QString::fromStdString(error.what())),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    app::TForm1 form(storageKey, platform, help);
    app::TAboutBox aboutBox(&form);
    form.SetAboutBox(&aboutBox);
    form.SetStorageKeyPath(StorageKeyPath(platform.ProgramDir()));
    form.show();
    form.OpenFiles(files);
    return application.exec();
}
