#include "window/StorageKeyMessage.h"

#include "tresolin/StorageKey.h"
#include "tresolin/os/System.h"

namespace tresolin::app {

QString StorageKeyMessage(const std::string& problem, const std::string& programDir) {
    // The configuration folder of this system (/etc/tresolin for a program in /usr/bin,
    // %ProgramData%\Tresolin on Windows), named as it is searched.
    std::string installed = InstalledConfigDir(programDir);
    while (installed.size() > 1 && os::IsPathSeparator(installed.back())) installed.pop_back();
    const QString places = installed.empty() ? QStringLiteral("neben dem Programm")
                                             : QStringLiteral("neben dem Programm oder in %1")
                                                   .arg(QString::fromStdString(installed));
    return QStringLiteral(
               "Der Speicherschlüssel des Programms kann nicht gelesen werden:\n%1\n\n"
               "Ohne ihn lassen sich Schlüsseldateien nicht sicher speichern oder "
               "laden. Bitte die Datei \"storage.key\" %2 wiederherstellen oder "
               "TRESOLIN_STORAGE_KEY auf sie setzen.")
        .arg(QString::fromStdString(problem), places);
}

}  // namespace tresolin::app
