// Keys and the files they live in: the questions before a key that exists in no file can be
// lost (encrypting, decrypting, closing), and the replacement question of the key save, with
// the real boxes and dialogs.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <optional>

#include "AppTestSupport.h"
#include "RunFixture.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

Q_DECLARE_METATYPE(tresolin::Answer)

namespace {

constexpr const char* kEncryptQuestion = "Der aktuelle Schlüssel ist in keiner Datei gespeichert.";
constexpr const char* kCloseQuestion = "Mit dem aktuellen Schlüssel wurden Dateien verschlüsselt";
constexpr const char* kDecryptQuestion = "Es ist kein Schlüssel geladen.";
constexpr const char* kReplaceQuestion = "Der aktuelle Schlüssel wird ersetzt.";

// The boxes of one kind whose text starts with `start`.
int asked(const QtPlatform& platform, QtPlatform::BoxKind kind, const char* start) {
    int n = 0;
    for (const auto& box : platform.boxes())
        if (box.kind == kind && box.text.rfind(start, 0) == 0) {
            if (box.caption != "Tresolin 1.0.12.12") return -1;
            ++n;
        }
    return n;
}

// The state right after start with the load dialog cancelled: the run commands are offered,
// the key is the one generated at start and exists in no file.
struct NoFileFixture : RunFixture {
    NoFileFixture() : RunFixture(Key::InNoFile) {
        add("a.txt", pattern(70000, 1));
        add("b.txt", pattern(30, 2));
        browse();
        loadKeyCancelled();
        platform.clearRecords();
    }
    bool encrypted(const QString& name) { return extendedCode(probe(name)); }
    void encrypt(const QString& name) {
        click(name);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    }
    void decrypt(const QString& name) {
        click(name);
        QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    }
    int questions(const char* start) {
        return asked(platform, QtPlatform::BoxKind::QuestionWithCancel, start);
    }
};

}  // namespace

class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir::setCurrent(QDir::tempPath()); }

    void encryptingWithAKeyInNoFile_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("saveConfirmed");
        QTest::addColumn<bool>("encrypts");
        QTest::addColumn<bool>("asksAgain");
        QTest::newRow("cancel") << Answer::Closed << false << false << true;
        QTest::newRow("no") << Answer::No << false << true << false;
        QTest::newRow("yes, saved") << Answer::Yes << true << true << false;
        QTest::newRow("yes, save cancelled") << Answer::Yes << false << false << true;
    }

    void encryptingWithAKeyInNoFile() {
        QFETCH(Answer, answer);
        QFETCH(bool, saveConfirmed);
        QFETCH(bool, encrypts);
        QFETCH(bool, asksAgain);
        NoFileFixture f;
        const QByteArray original = readAll(f.path("a.txt"));
        const std::string keyFile = f.programDirPath() + "saved";
        f.platform.setNextAnswer(answer);
        if (answer == Answer::Yes)
            f.platform.setNextFileName(saveConfirmed ? std::optional(keyFile) : std::nullopt);
        f.encrypt("a.txt");

        QCOMPARE(f.questions(kEncryptQuestion), 1);
        QCOMPARE(f.encrypted("a.txt"), encrypts);
        if (!encrypts) QCOMPARE(readAll(f.path("a.txt")), original);
        // Yes opens the key's save dialog; the key file is written only when it is confirmed.
        QCOMPARE(f.platform.dialogRequests().size(), std::size_t(answer == Answer::Yes ? 1 : 0));
        QCOMPARE(QFile::exists(QString::fromStdString(keyFile + ".CPR")), saveConfirmed);
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);

        // The next encryption asks again only if the user neither saved nor chose to go on.
        f.platform.setNextAnswer(Answer::No);
        f.encrypt("b.txt");
        QCOMPARE(f.questions(kEncryptQuestion), asksAgain ? 2 : 1);
        QVERIFY(f.encrypted("b.txt"));
    }

    void theSavedKeyDecryptsTheFiles() {
        NoFileFixture f;
        const QByteArray original = readAll(f.path("a.txt"));
        const std::string keyFile = f.programDirPath() + "saved";
        f.platform.setNextAnswer(Answer::Yes);
        f.platform.setNextFileName(keyFile);
        f.encrypt("a.txt");
        QVERIFY(f.encrypted("a.txt"));

        // Another key in the window, then the saved one loaded again.
        f.platform.setNextFileName(std::nullopt);
        f.form->NeuerSchlssel1->trigger();
        f.platform.setNextFileName(keyFile + ".CPR");
        f.form->LadenvonSchlssel1->trigger();
        f.platform.clearRecords();
        f.decrypt("a.txt");
        QCOMPARE(readAll(f.path("a.txt")), original);
        QVERIFY(f.platform.boxes().empty());
    }

    void aNewKeyInNoFileIsAskedAbout() {
        RunFixture f;  // its first key is in a file
        f.add("a.txt", pattern(10, 3));
        f.browse();
        f.loadKeyCancelled();
        f.platform.setNextFileName(std::nullopt);  // the new key's save is cancelled
        f.form->NeuerSchlssel1->trigger();
        f.platform.clearRecords();
        f.platform.setNextAnswer(Answer::Closed);
        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QCOMPARE(asked(f.platform, QtPlatform::BoxKind::QuestionWithCancel, kEncryptQuestion), 1);
        QCOMPARE(f.probe("a.txt"), 0);
    }

    void closingAfterEncryptingWithAKeyInNoFile_data() {
        QTest::addColumn<bool>("encryptFirst");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("saveConfirmed");
        QTest::addColumn<bool>("closes");
        QTest::newRow("nothing encrypted") << false << Answer::Closed << false << true;
        QTest::newRow("cancel") << true << Answer::Closed << false << false;
        QTest::newRow("no") << true << Answer::No << false << true;
        QTest::newRow("yes, saved") << true << Answer::Yes << true << true;
        QTest::newRow("yes, save cancelled") << true << Answer::Yes << false << false;
    }

    void closingAfterEncryptingWithAKeyInNoFile() {
        QFETCH(bool, encryptFirst);
        QFETCH(Answer, answer);
        QFETCH(bool, saveConfirmed);
        QFETCH(bool, closes);
        NoFileFixture f;
        if (encryptFirst) {
            f.platform.setNextAnswer(Answer::No);
            f.encrypt("a.txt");
            QVERIFY(f.encrypted("a.txt"));
        }
        f.platform.clearRecords();
        const std::string keyFile = f.programDirPath() + "atclose";
        f.platform.setNextAnswer(answer);
        if (answer == Answer::Yes)
            f.platform.setNextFileName(saveConfirmed ? std::optional(keyFile) : std::nullopt);

        QCOMPARE(f.form->close(), closes);
        QCOMPARE(f.form->isVisible(), !closes);
        QCOMPARE(f.questions(kCloseQuestion), encryptFirst ? 1 : 0);
        QCOMPARE(QFile::exists(QString::fromStdString(keyFile + ".CPR")), saveConfirmed);
    }

    // A new or loaded key would take the place of one that encrypted a file and is in no
    // file: asked first, and only Yes with the key saved, or No, lets it go.
    void replacingAKeyThatEncryptedFilesInNoFile_data() {
        QTest::addColumn<bool>("load");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("saveConfirmed");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("new key, cancel") << false << Answer::Closed << false << false;
        QTest::newRow("new key, no") << false << Answer::No << false << true;
        QTest::newRow("new key, yes, saved") << false << Answer::Yes << true << true;
        QTest::newRow("new key, yes, save cancelled") << false << Answer::Yes << false << false;
        QTest::newRow("load, cancel") << true << Answer::Closed << false << false;
        QTest::newRow("load, yes, saved") << true << Answer::Yes << true << true;
    }

    void replacingAKeyThatEncryptedFilesInNoFile() {
        QFETCH(bool, load);
        QFETCH(Answer, answer);
        QFETCH(bool, saveConfirmed);
        QFETCH(bool, replaced);
        NoFileFixture f;
        f.platform.setNextAnswer(Answer::No);  // encrypt without saving
        f.encrypt("a.txt");
        QVERIFY(f.encrypted("a.txt"));
        const auto keyBefore = f.form->BaseCryption1().KeyBlock();

        // Another key, in a file, for the load.
        const std::string other = f.programDirPath() + "other";
        {
            tresolin::TBaseCryption keys(nullptr, TestStorageKey(), f.platform);
            f.platform.setNextFileName(other);
            keys.SetCryptkey(true);
            keys.SaveKey();
        }
        QVERIFY(QFile::exists(QString::fromStdString(other + ".CPR")));
        f.platform.clearRecords();
        const std::string keyFile = f.programDirPath() + "current";
        f.platform.setNextAnswer(answer);
        if (answer == Answer::Yes)
            f.platform.setNextFileName(saveConfirmed ? std::optional(keyFile) : std::nullopt);
        if (load) {
            f.platform.setNextFileName(other + ".CPR");
            f.form->LadenvonSchlssel1->trigger();
        } else {
            f.platform.setNextFileName(std::nullopt);  // the new key's own save is cancelled
            f.form->NeuerSchlssel1->trigger();
        }
        QCOMPARE(f.questions(kReplaceQuestion), 1);
        QCOMPARE(f.form->BaseCryption1().KeyBlock() != keyBefore, replaced);
        QCOMPARE(QFile::exists(QString::fromStdString(keyFile + ".CPR")), saveConfirmed);
        if (saveConfirmed) {
            // What was saved is the key that encrypted the file.
            f.platform.setNextFileName(keyFile + ".CPR");
            f.form->LadenvonSchlssel1->trigger();
            QVERIFY(f.form->BaseCryption1().KeyBlock() == keyBefore);
        }
    }

    void decryptingWithAKeyInNoFileAsksOnce() {
        NoFileFixture f;
        const QByteArray a = readAll(f.path("a.txt"));
        const QByteArray b = readAll(f.path("b.txt"));
        f.platform.setNextAnswer(Answer::No);  // encrypt without saving
        f.click("a.txt");
        f.click("b.txt", true);
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QVERIFY(f.encrypted("a.txt") && f.encrypted("b.txt"));
        f.platform.clearRecords();
        auto decryptQuestions = [&] {
            return asked(f.platform, QtPlatform::BoxKind::Question, kDecryptQuestion);
        };

        f.platform.setNextAnswer(Answer::No);
        f.decrypt("a.txt");
        QCOMPARE(decryptQuestions(), 1);
        QVERIFY(f.encrypted("a.txt"));

        f.platform.setNextAnswer(Answer::Yes);
        f.decrypt("a.txt");
        QCOMPARE(decryptQuestions(), 2);
        QCOMPARE(readAll(f.path("a.txt")), a);

        f.decrypt("b.txt");
        QCOMPARE(decryptQuestions(), 2);
        QCOMPARE(readAll(f.path("b.txt")), b);
    }

    // The key save with the real dialog and box: only an explicit Yes replaces a key file.
    void keySaveReplacement_data() {
        QTest::addColumn<QString>("typed");  // the name given in the save dialog
        QTest::addColumn<QString>("how");    // how the replacement question is left
        QTest::addColumn<bool>("replaced");
        QTest::newRow("Escape") << "old"
                                << "escape" << false;
        QTest::newRow("close box") << "old"
                                   << "close" << false;
        QTest::newRow("No") << "old"
                            << "no" << false;
        QTest::newRow("Yes") << "old"
                             << "yes" << true;
        // A file picked with its extension is asked about by the dialog itself.
        QTest::newRow("picked, Escape") << "old.CPR"
                                        << "escape" << false;
        QTest::newRow("picked, Yes") << "old.CPR"
                                     << "yes" << true;
    }

    void keySaveReplacement() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(bool, replaced);
        WindowFixture f;
        f.platform.setScripted(false);
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        const QString old = f.programDir.filePath(QStringLiteral("old.CPR"));
        const QByteArray before(65540, 'k');
        writeAll(old, before);

        bool dialogDone = false;
        bool questionDone = false;
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                // Still open after its own question was answered No: the user gives up.
                if (questionDone)
                    return (void)QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                if (dialogDone) return;  // accepted, not closed yet
                dialogDone = true;
                // Typed into the name field, as a user does; accepted from the dialog's loop.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(f.programDir.filePath(typed));
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && !questionDone) {
                questionDone = true;
                if (how == QLatin1String("escape"))
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (how == QLatin1String("close"))
                    box->close();
                else
                    box->button(how == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)
                        ->click();
            }
        });
        driver.start();
        f.form->SpeichernvonSchlssel1->trigger();
        driver.stop();

        QVERIFY(dialogDone);
        QVERIFY(questionDone);
        QCOMPARE(readAll(old) != before, replaced);
        QCOMPARE(readAll(old).size(), 65540);
    }
};

QTEST_MAIN(KeysTest)
#include "test_keys.moc"
