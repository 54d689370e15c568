#include "platform/KeyFolder.h"

#include <QDir>
#include <QFileInfo>

namespace tresolin::app {

QString KeyDialogFolder(const QString& wanted, const QString& programDir,
                        const QString& documents) {
    const QString program = QDir::cleanPath(programDir);
    const QString folder = QDir::cleanPath(wanted);
    if (program.isEmpty() || !folder.startsWith(program + QLatin1Char('/'))) return wanted;
    if (QFileInfo(folder).isDir() || QDir().mkdir(folder)) return wanted;
    if (documents.isEmpty()) return wanted;
    const QString below = folder.mid(program.size() + 1);
    const QString own = QDir::cleanPath(documents + QStringLiteral("/Tresolin/") + below);
    if (!QDir().mkpath(own)) return wanted;
    return own + QLatin1Char('/');
}

}  // namespace tresolin::app
