// What the key file dialogs add to the system's: the folder they open in (the KEY folder
// beside the program, made on first use, or the same folder below the user's documents where
// the program's folder cannot take it; CI runs as root, so a folder that cannot be made is one
// below a file). Before a picked file is replaced the component asks, as on every system.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/KeyFolder.h"

using namespace tresolin::app;

class KeyDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void keyFolderBesideTheProgramIsMadeOnFirstUse() {
        QTemporaryDir root;
        const QString program = root.filePath(QStringLiteral("programm/"));
        QVERIFY(QDir().mkpath(program));
        const QString documents = root.filePath(QStringLiteral("Dokumente"));
        QCOMPARE(KeyDialogFolder(program + "KEY/", program, documents), program + "KEY/");
        QVERIFY(QFileInfo(program + "KEY").isDir());
        // Once it is there it stays the folder.
        QCOMPARE(KeyDialogFolder(program + "KEY/", program, documents), program + "KEY/");
        QVERIFY(!QFileInfo::exists(documents));
    }

    void documentsWhereTheProgramsFolderCannotTakeIt() {
        QTemporaryDir root;
        // A "folder" that is a file: nothing can be made below it, not even by root.
        const QString program = root.filePath(QStringLiteral("programm.exe"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString documents = root.filePath(QStringLiteral("Dokumente"));
        const QString folder = KeyDialogFolder(program + "/KEY/", program + "/", documents);
        QCOMPARE(folder, documents + "/Tresolin/KEY/");
        QVERIFY(QFileInfo(documents + "/Tresolin/KEY").isDir());
    }

    void otherFoldersAreLeftAlone() {
        QTemporaryDir root;
        const QString program = root.filePath(QStringLiteral("programm/"));
        const QString elsewhere = root.filePath(QStringLiteral("anderswo/"));
        QCOMPARE(KeyDialogFolder(elsewhere, program, root.path()), elsewhere);
        QVERIFY(!QFileInfo::exists(elsewhere));
        // Nothing to fall back to: the folder as proposed.
        QCOMPARE(KeyDialogFolder(root.filePath("x.exe/KEY/"), root.filePath("x.exe/"), QString()),
                 root.filePath("x.exe/KEY/"));
    }
};

QTEST_MAIN(KeyDialogsTest)
#include "test_key_dialogs.moc"
