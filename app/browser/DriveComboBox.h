#pragma once
// The drive selector: the mounted volumes of the system, the root "/" first (on Windows its
// drives, "C:/" and so on). Each drive
// remembers the folder last visited on it, so choosing a drive returns there.

#include <QComboBox>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tresolin::app {

// Mount points of real volumes listed in a mounts table (the format of /proc/self/mounts),
// "/" first, the rest sorted; pseudo file systems are left out.
QStringList MountedVolumes(const QString& mountsTable);
// The system's: its mounts table, or on Windows the ready drives and mounted folders.
QStringList MountedVolumes();

class DriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    void setVolumes(const QStringList& volumes);
    // The drive (mount point) that holds `path`: the longest listed mount point above it.
    QString driveOf(const QString& path) const;
    QString drive() const { return currentText(); }
    // Selects the drive that holds `path` and remembers `path` as its current folder.
    void followDirectory(const QString& path);

signals:
    // The user chose a drive: move the folder list to that drive's current folder.
    void driveChosen(const QString& drive, const QString& currentFolder);

private:
    QMap<QString, QString> currentFolder_;
};

}  // namespace tresolin::app
