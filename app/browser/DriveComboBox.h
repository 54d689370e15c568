#pragma once
// The drive selector: the mounted volumes of the system, the root "/" first (on Windows its
// drives, "C:/" and so on). Each drive
// remembers the folder last visited on it, so choosing a drive returns there.

#include <QByteArray>
#include <QComboBox>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tresolin::app {

// A mount as the system lists it: where it is, and its file system's type ("ext4", "vfat").
struct MountedVolume {
    QString rootPath;
    QByteArray type;
};

// The mount points a person browses, "/" first, the rest sorted: pseudo file systems and the
// system's run-time folders are left out.
QStringList VolumesToBrowse(const QList<MountedVolume>& mounts);
// The system's: its mounted volumes that are ready, or on Windows the ready drives and mounted
// folders.
QStringList MountedVolumes();

class DriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    void setVolumes(const QStringList& volumes);
    // The drive (mount point) that holds `path`: the longest listed mount point above it.
    QString driveOf(const QString& path) const;
    QString drive() const;
    // Selects the drive that holds `path` and remembers `path` as its current folder.
    void followDirectory(const QString& path);

signals:
    // The user chose a drive: move the folder list to that drive's current folder.
    void driveChosen(const QString& drive, const QString& currentFolder);

private:
    QMap<QString, QString> currentFolder_;
};

}  // namespace tresolin::app
