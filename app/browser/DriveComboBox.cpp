#include "browser/DriveComboBox.h"

#include <QFile>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

namespace tresolin::app {

namespace {

// /proc/self/mounts escapes blanks and a few other bytes as octal "\040".
QString unescapeMountField(const QString& field) {
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool isPseudoFileSystem(const QString& type) {
    static const QSet<QString> pseudo{QStringLiteral("proc"),
                                      QStringLiteral("sysfs"),
                                      QStringLiteral("devtmpfs"),
                                      QStringLiteral("devpts"),
                                      QStringLiteral("cgroup"),
                                      QStringLiteral("cgroup2"),
                                      QStringLiteral("securityfs"),
                                      QStringLiteral("debugfs"),
                                      QStringLiteral("tracefs"),
                                      QStringLiteral("pstore"),
                                      QStringLiteral("bpf"),
                                      QStringLiteral("mqueue"),
                                      QStringLiteral("hugetlbfs"),
                                      QStringLiteral("configfs"),
                                      QStringLiteral("fusectl"),
                                      QStringLiteral("binfmt_misc"),
                                      QStringLiteral("autofs"),
                                      QStringLiteral("rpc_pipefs"),
                                      QStringLiteral("efivarfs"),
                                      QStringLiteral("nsfs"),
                                      QStringLiteral("overlay"),
                                      QStringLiteral("squashfs"),
                                      QStringLiteral("ramfs"),
                                      QStringLiteral("selinuxfs"),
                                      QStringLiteral("fuse.gvfsd-fuse"),
                                      QStringLiteral("fuse.portal")};
    return pseudo.contains(type);
}

}  // namespace

QStringList MountedVolumes(const QString& mountsTable) {
    QStringList volumes;
    for (const QString& line : mountsTable.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3) continue;
        const QString mountPoint = unescapeMountField(fields[1]);
        const QString type = fields[2];
        if (mountPoint == QLatin1String("/")) continue;  // always listed first
        if (isPseudoFileSystem(type)) continue;
        // Run-time folders of the system are not volumes a person browses.
        if (mountPoint.startsWith(QLatin1String("/proc")) ||
            mountPoint.startsWith(QLatin1String("/sys")) ||
            mountPoint.startsWith(QLatin1String("/dev")) ||
            mountPoint.startsWith(QLatin1String("/run")) ||
            mountPoint.startsWith(QLatin1String("/etc/")))
            continue;
        if (!volumes.contains(mountPoint)) volumes << mountPoint;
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
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return {QStringLiteral("/")};
    return MountedVolumes(QString::fromLocal8Bit(mounts.readAll()));
}
#endif

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString drive = itemText(index);
        emit driveChosen(drive, currentFolder_.value(drive, drive));
    });
}

void DriveComboBox::setVolumes(const QStringList& volumes) {
    clear();
    addItems(volumes);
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
        const QString mount = itemText(i);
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
    const int index = findText(drive);
    if (index >= 0) setCurrentIndex(index);
}

}  // namespace tresolin::app
