#pragma once
// Paths as the system spells them where the user reads them: "C:\Schlüssel\KEY.CPR" on
// Windows, unchanged elsewhere.

#include <QDir>
#include <QString>

#include <string>

namespace tresolin::app {

inline std::string NativePath(const std::string& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

inline QString NativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace tresolin::app
