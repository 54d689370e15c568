// The file list leaves out what the system's own file lists leave out: hidden files and, on
// Windows, files that carry the system attribute alone.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/FileListBox.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace tresolin::app;

namespace {

void Write(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

#ifdef Q_OS_WIN
void SetAttributes(const QString& path, DWORD attributes) {
    QVERIFY(::SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()), attributes));
}
#endif

}  // namespace

class FileListAttributesTest : public QObject {
    Q_OBJECT

private slots:
    void hiddenAndSystemFilesAreLeftOut() {
        QTemporaryDir dir;
        QStringList expected{QStringLiteral("brief.txt")};
        Write(dir.filePath(QStringLiteral("brief.txt")));
#ifdef Q_OS_WIN
        Write(dir.filePath(QStringLiteral("versteckt.txt")));
        SetAttributes(dir.filePath(QStringLiteral("versteckt.txt")), FILE_ATTRIBUTE_HIDDEN);
        Write(dir.filePath(QStringLiteral("system.txt")));
        SetAttributes(dir.filePath(QStringLiteral("system.txt")), FILE_ATTRIBUTE_SYSTEM);
        Write(dir.filePath(QStringLiteral("nur-lesen.txt")));
        SetAttributes(dir.filePath(QStringLiteral("nur-lesen.txt")), FILE_ATTRIBUTE_READONLY);
        expected << QStringLiteral("nur-lesen.txt");
#else
        Write(dir.filePath(QStringLiteral(".versteckt")));
#endif
        FileListBox list;
        list.setDirectory(dir.path());
        QStringList shown;
        for (int i = 0; i < list.count(); ++i) shown << list.item(i)->text();
        expected.sort(Qt::CaseInsensitive);
        QCOMPARE(shown, expected);
    }
};

QTEST_MAIN(FileListAttributesTest)
#include "test_file_list_attributes.moc"
