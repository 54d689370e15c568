#include "browser/DriveComboBox.h"

#include <QDir>

#include <QSet>
#include <QStorageInfo>

#include <algorithm>

namespace tresolin::app {

namespace {

bool isPseudoFileSystem(const QByteArray& type) {
    static const QSet<QByteArray> pseudo{
        "proc",        "sysfs",      "devtmpfs",   "devpts",    "cgroup",
        "cgroup2",     "securityfs", "debugfs",    "tracefs",   "pstore",
        "bpf",         "mqueue",     "hugetlbfs",  "configfs",  "fusectl",
        "binfmt_misc", "autofs",     "rpc_pipefs", "efivarfs",  "nsfs",
        "overlay",     "squashfs",   "ramfs",      "selinuxfs", "fuse.gvfsd-fuse",
        "fuse.portal"};
    return pseudo.contains(type);
}

bool isUnder(const QString& path, QLatin1String folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

}  // namespace

QStringList VolumesToBrowse(const QList<MountedVolume>& mounts) {
    QStringList volumes;
    for (const MountedVolume& mount : mounts) {
        if (mount.rootPath == QLatin1String("/")) continue;  // always listed first
        if (isPseudoFileSystem(mount.type)) continue;
        // Run-time folders of the system are not volumes a person browses; removable media
        // that the desktop mounts under /run/media/<user> are.
        if (isUnder(mount.rootPath, QLatin1String("/proc")) ||
            isUnder(mount.rootPath, QLatin1String("/sys")) ||
            isUnder(mount.rootPath, QLatin1String("/dev")) ||
            (isUnder(mount.rootPath, QLatin1String("/run")) &&
             !mount.rootPath.startsWith(QLatin1String("/run/media/"))) ||
            isUnder(mount.rootPath, QLatin1String("/var/run")) ||
            isUnder(mount.rootPath, QLatin1String("/var/lock")) ||
            mount.rootPath.startsWith(QLatin1String("/etc/")))
            continue;
        if (!volumes.contains(mount.rootPath)) volumes << mount.rootPath;
    }
    std::sort(volumes.begin(), volumes.end());
    volumes.prepend(QStringLiteral("/"));
    return volumes;
}

#ifdef Q_OS_WIN
// The drives ("C:/", "D:/") and folders a volume is mounted on, as the system lists them; a
// drive without a medium (an empty card reader) is left out.
QStringList MountedVolumes() {
    QStringList volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        if (!volumes.contains(volume.rootPath(), Qt::CaseInsensitive)) volumes << volume.rootPath();
    }
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}
#else
QStringList MountedVolumes() {
    QList<MountedVolume> mounts;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            mounts.append({volume.rootPath(), volume.fileSystemType()});
    }
    return VolumesToBrowse(mounts);
}
#endif

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString drive = itemData(index).toString();
        emit driveChosen(drive, currentFolder_.value(drive, drive));
    });
}

void DriveComboBox::setVolumes(const QStringList& volumes) {
    clear();
    // Shown as the system spells it ("C:\\"), kept as the toolkit's path ("C:/").
    for (const QString& volume : volumes) addItem(QDir::toNativeSeparators(volume), volume);
}

QString DriveComboBox::drive() const {
    return currentData().toString();
}

QString DriveComboBox::driveOf(const QString& path) const {
#ifdef Q_OS_WIN
    // Drive letters and names ignore letter case there.
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    QString best = QStringLiteral("/");
    for (int i = 0; i < count(); ++i) {
        const QString mount = itemData(i).toString();
        const bool inside =
            path.compare(mount, kCase) == 0 ||
            path.startsWith(mount.endsWith(QLatin1Char('/')) ? mount : mount + QLatin1Char('/'),
                            kCase);
        if (inside && mount.size() > best.size()) best = mount;
    }
    return best;
}

void DriveComboBox::followDirectory(const QString& path) {
    const QString drive = driveOf(path);
    currentFolder_[drive] = path;
    const int index = findData(drive);
    if (index >= 0) setCurrentIndex(index);
}

}  // namespace tresolin::app
