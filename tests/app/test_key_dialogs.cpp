// What the key file dialogs add to the system's: the folder they open in (the KEY folder
// beside the program, made on first use, or the same folder below the user's documents where
// the program's folder cannot take it; CI runs as root, so a folder that cannot be made is one
// below a file), and the question before a picked file is replaced.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/KeyFolder.h"
#include "platform/SaveFileChoice.h"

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

    void replacingAPickedFileNeedsAYes() {
        // The names the dialog gives in turn (nothing: cancelled), which of them are taken,
        // the answers, and what is chosen and asked.
        QFETCH(QStringList, picked);
        QFETCH(QStringList, taken);
        QFETCH(QList<bool>, answers);
        QFETCH(QString, chosen);
        QFETCH(QStringList, asked);
        int shown = 0;
        QStringList questions;
        const auto result = ChooseSaveFile(
            [&]() -> std::optional<QString> {
                const QString name = picked.value(shown++);
                if (name.isEmpty()) return std::nullopt;
                return name;
            },
            [&](const QString& name) { return taken.contains(name); },
            [&](const QString& name) {
                questions << name;
                return answers.value(static_cast<int>(questions.size()) - 1, false);
            });
        QCOMPARE(result.value_or(QString()), chosen);
        QCOMPARE(questions, asked);
        QCOMPARE(shown, static_cast<int>(picked.size()));
    }
    void replacingAPickedFileNeedsAYes_data() {
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("new name, no question") << QStringList{"neu.cpr"} << QStringList{}
                                               << QList<bool>{} << "neu.cpr" << QStringList{};
        QTest::newRow("taken, Ja") << QStringList{"KEY.cpr"} << QStringList{"KEY.cpr"}
                                   << QList<bool>{true} << "KEY.cpr" << QStringList{"KEY.cpr"};
        // Nein shows the dialog again; there another name is picked.
        QTest::newRow("taken, Nein, another")
            << QStringList{"KEY.cpr", "neu.cpr"} << QStringList{"KEY.cpr"} << QList<bool>{false}
            << "neu.cpr" << QStringList{"KEY.cpr"};
        QTest::newRow("taken, Nein, cancelled")
            << QStringList{"KEY.cpr", ""} << QStringList{"KEY.cpr"} << QList<bool>{false} << ""
            << QStringList{"KEY.cpr"};
        QTest::newRow("cancelled")
            << QStringList{""} << QStringList{} << QList<bool>{} << "" << QStringList{};
    }

    void theQuestionNamesTheFile() {
        QVERIFY(ReplaceQuestion(QStringLiteral("KEY20270103.cpr")).contains("KEY20270103.cpr"));
    }
};

QTEST_MAIN(KeyDialogsTest)
#include "test_key_dialogs.moc"
