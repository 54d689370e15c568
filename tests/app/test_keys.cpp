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

#include <csignal>
#include <cstdio>
#include <optional>

#include <QDate>
#include <QProcess>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/io/FileIO.h"
#include "window/NativePath.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

    // Decrypting with a key that exists in no file is asked about before every run, and only
    // an explicit Ja decrypts: Enter (the default, Nein) keeps the file.
    void decryptingWithAKeyInNoFileAsksEveryTime() {
        NoFileFixture f;
        const QByteArray a = readAll(f.path("a.txt"));
        const QByteArray b = readAll(f.path("b.txt"));
        f.platform.setNextAnswer(Answer::No);  // encrypt without saving
        f.click("a.txt");
        f.click("b.txt", true);
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QVERIFY(f.encrypted("a.txt") && f.encrypted("b.txt"));
        const QByteArray encryptedA = readAll(f.path("a.txt"));
        f.platform.clearRecords();
        auto decryptQuestions = [&] {
            return asked(f.platform, QtPlatform::BoxKind::Question, kDecryptQuestion);
        };

        f.decrypt("a.txt");  // Enter
        QCOMPARE(decryptQuestions(), 1);
        QCOMPARE(readAll(f.path("a.txt")), encryptedA);

        f.platform.setNextAnswer(Answer::Yes);
        f.decrypt("a.txt");
        QCOMPARE(decryptQuestions(), 2);
        QCOMPARE(readAll(f.path("a.txt")), a);

        f.platform.setNextAnswer(Answer::Yes);
        f.decrypt("b.txt");
        QCOMPARE(decryptQuestions(), 3);
        QCOMPARE(readAll(f.path("b.txt")), b);
    }

    // After a cancelled load the key is the one made at start, in no file: Enter on the
    // decryption question leaves an encrypted file as it was.
    void decryptingAfterACancelledLoadKeepsTheFile() {
        RunFixture f;
        f.add("a.txt", pattern(5000, 8));
        {
            // Encrypted earlier with a key the window does not have.
            TBaseCryption other(nullptr, TestStorageKey(), f.platform);
            other.SetFileoption(TFunction::MANUAL);
            other.SetFileSource(f.path("a.txt").toStdString());
            other.Encrypt();
        }
        const QByteArray encrypted = readAll(f.path("a.txt"));
        f.browse();
        f.platform.setNextFileName(std::nullopt);
        f.form->NeuerSchlssel1->trigger();  // a key in no file, as after a fresh start
        f.loadKeyCancelled();
        f.platform.clearRecords();
        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(asked(f.platform, QtPlatform::BoxKind::Question, kDecryptQuestion), 1);
        QCOMPARE(readAll(f.path("a.txt")), encrypted);
    }

    // The loaded key file selected together with a text file: the text is encrypted, the key
    // file is skipped with a message, whatever name it is selected by.
    void theLoadedKeyFileIsNeverEncrypted_data() {
        QTest::addColumn<bool>("secondName");
        QTest::newRow("its own name") << false;
        QTest::newRow("and a symbolic link to it") << true;
    }

    void theLoadedKeyFileIsNeverEncrypted() {
        QFETCH(bool, secondName);
        RunFixture f;
        f.add("brief.txt", pattern(3000, 9));
        const QString key = f.path("KEY20261216.CPR");
        f.platform.setNextFileName(key.toStdString());
        f.form->SpeichernvonSchlssel1->trigger();
        QVERIFY(QFile::exists(key));
        QStringList selected{"KEY20261216.CPR", "brief.txt"};
        if (secondName) {
            const QString link = f.path("zweitname.cpr");
#ifdef Q_OS_WIN
            // QFile::link makes a shortcut (.lnk) here: a file of its own, not a second name.
            ::CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(link.utf16()),
                                  reinterpret_cast<const wchar_t*>(key.utf16()),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
            if (!QFileInfo(link).isSymbolicLink())
                QSKIP(
                    "No symbolic link could be made: Windows makes them only in developer mode or "
                    "with a privilege, and Wine 8 reports success but makes none.");
#else
            QVERIFY(QFile::link(key, link));
#endif
            selected << "zweitname.cpr";
        }
        f.browse();
        f.platform.setNextFileName(key.toStdString());
        f.form->LadenvonSchlssel1->trigger();
        const QByteArray keyBytes = readAll(key);
        const QByteArray text = readAll(f.path("brief.txt"));
        f.platform.clearRecords();

        f.selectAll(selected);
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QCOMPARE(readAll(key), keyBytes);
        if (secondName) QVERIFY(QFileInfo(f.path("zweitname.cpr")).isSymbolicLink());
        QVERIFY(readAll(f.path("brief.txt")) != text);
        int messages = 0;
        for (const auto& box : f.platform.boxes())
            if (box.kind == QtPlatform::BoxKind::Message &&
                box.text.find("ist eine Schlüsseldatei") != std::string::npos)
                ++messages;
        QCOMPARE(messages, int(selected.size()) - 1);
        QVERIFY(f.selectedNames().isEmpty());
        // The key still opens what it encrypted.
        f.click("brief.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("brief.txt")), text);
    }

    // A byte-identical backup of the loaded key file kept beside it, selected with a text: the
    // text is encrypted, the backup is skipped with the key file's message and stays a key.
    void aByteIdenticalBackupOfTheKeyIsNeverEncrypted() {
        RunFixture f;
        f.add("brief.txt", pattern(3000, 10));
        const QString key = f.path("KEY20261216.CPR");
        f.platform.setNextFileName(key.toStdString());
        f.form->SpeichernvonSchlssel1->trigger();
        QVERIFY(QFile::copy(key, f.path("sicherung.bin")));
        f.browse();
        f.platform.setNextFileName(key.toStdString());
        f.form->LadenvonSchlssel1->trigger();
        const QByteArray keyBytes = readAll(key);
        const QByteArray text = readAll(f.path("brief.txt"));
        f.platform.clearRecords();

        f.selectAll({"brief.txt", "sicherung.bin"});
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QCOMPARE(readAll(f.path("sicherung.bin")), keyBytes);
        QVERIFY(readAll(f.path("brief.txt")) != text);
        int messages = 0;
        for (const auto& box : f.platform.boxes())
            if (box.kind == QtPlatform::BoxKind::Message &&
                box.text.find("sicherung.bin") != std::string::npos &&
                box.text.find("ist eine Schlüsseldatei") != std::string::npos)
                ++messages;
        QCOMPARE(messages, 1);
        QVERIFY(f.selectedNames().isEmpty());
    }

    // "Neuen Tresolin erzeugen", Enter, Enter: the proposed name is today's key file, which
    // holds the key of earlier files. Both questions default to Nein; the file keeps its key.
    void aNewKeyNeverReplacesAnotherKeyOnEnter() {
        RunFixture f;
        const std::string today =
            QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
        const std::string proposed = f.programDirPath() + "KEY" + today;
        {
            TBaseCryption earlier(nullptr, TestStorageKey(), f.platform);
            earlier.SetCryptkey(true);
            earlier.SetKeyGenerate(true);
            f.platform.setNextFileName(proposed);
            earlier.SaveKey();
        }
        const QString existing = QString::fromStdString(proposed + ".CPR");
        const QByteArray before = readAll(existing);
        QCOMPARE(before.size(), 65540);
        f.platform.clearRecords();

        f.platform.setNextFileName(proposed);  // the dialog's proposal, taken with Enter
        f.form->NeuerSchlssel1->trigger();     // and Enter on the question
        QCOMPARE(f.platform.dialogRequests().back().fileName, "KEY" + today);
        QCOMPARE(readAll(existing), before);
        int replaceQuestions = 0;
        for (const auto& box : f.platform.boxes())
            if (box.kind == QtPlatform::BoxKind::Question &&
                box.text.rfind("ACHTUNG die folgende Datei", 0) == 0)
                ++replaceQuestions;
        QCOMPARE(replaceQuestions, 1);

        // Ja to the first question still meets the second one, which says what is lost.
        f.platform.clearRecords();
        f.platform.setNextAnswer(Answer::Yes);
        f.platform.setNextFileName(proposed);
        f.form->SpeichernvonSchlssel1->trigger();
        QCOMPARE(readAll(existing), before);
        const auto& last = f.platform.boxes().back();
        QVERIFY(last.text.find("enthält einen anderen Schlüssel") != std::string::npos);
        QVERIFY(last.text.find("nicht mehr entschlüsseln") != std::string::npos);
    }

    // A 36-byte header names its key's day; a key of another date asks first (default Nein).
    void aKeyOfAnotherDateAsksBeforeDecrypting() {
        RunFixture f;
        f.add("alt.txt", pattern(4000, 10));
        const QByteArray plain = readAll(f.path("alt.txt"));
        const std::string key = f.programDirPath() + "KEY20261215.CPR";
        {
            TBaseCryption c(nullptr, TestStorageKey(), f.platform);
            c.SetCryptkey(true);
            f.platform.setNextFileName(key);
            c.SaveKey();
            c.SetKeyDate("20261201");
            c.SetKeyVersion(TKeyVersion::Ver111_119);
            c.SetFileoption(TFunction::MANUAL);
            c.SetFileSource(f.path("alt.txt").toStdString());
            c.Encrypt();
        }
        const QByteArray encrypted = readAll(f.path("alt.txt"));
        QCOMPARE(encrypted.mid(12, 8), QByteArray("20261201"));
        f.browse();
        f.platform.setNextFileName(key);
        f.form->LadenvonSchlssel1->trigger();
        f.platform.clearRecords();

        f.click("alt.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);  // Enter on the question
        QCOMPARE(readAll(f.path("alt.txt")), encrypted);
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        const std::string& text = f.platform.boxes().front().text;
        QVERIFY(text.find("01.12.2026") != std::string::npos);
        QVERIFY(text.find("15.12.2026") != std::string::npos);

        // Ja decrypts, and the 36-byte header is read whole although the window writes 12.
        f.platform.setNextAnswer(Answer::Yes);
        f.click("alt.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("alt.txt")), plain);
    }

    // A key file loaded with "Tresolin verschlüsseln auf Speichermedium" in the other state
    // gives a key of noise: asked about (default Nein), and Nein keeps the key the window had.
    void aKeyReadWithTheOtherSettingIsAskedAbout() {
        RunFixture f;
        f.add("a.txt", pattern(3000, 11));
        const QByteArray plain = readAll(f.path("a.txt"));
        const std::string key = f.programDirPath() + "KEY20261216.CPR";
        f.platform.setNextFileName(key);
        f.form->SpeichernvonSchlssel1->trigger();
        f.browse();
        f.platform.setNextFileName(key);
        f.form->LadenvonSchlssel1->trigger();
        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QVERIFY(extendedCode(f.probe("a.txt")));
        const auto keyBefore = f.form->BaseCryption1().KeyBlock();
        f.platform.clearRecords();

        f.form->SchlsselverschlsselnaufSpeichermedium1->trigger();  // unticked
        f.platform.setNextFileName(key);
        f.form->LadenvonSchlssel1->trigger();  // Enter on the question
        if (f.platform.boxes().empty() && f.form->BaseCryption1().KeyLooksGenerated()) {
            // The stored bytes of this key happen to carry the mark themselves (about one key
            // saved by the window in 80): nothing can tell the two readings apart then.
            QSKIP("this key's stored tables read as a generated key under the other setting");
        }
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes().front().text.find("keinen erzeugten Tresolin") !=
                std::string::npos);
        QVERIFY(f.form->BaseCryption1().KeyBlock() == keyBefore);

        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("a.txt")), plain);
    }

    // Before the first encryption with a key in no file, a copy goes to the rescue folder,
    // whatever the user answers; it loads as the key that encrypted the file.
    void aKeyInNoFileIsRescuedBeforeItEncrypts() {
        NoFileFixture f;
        const QByteArray a = readAll(f.path("a.txt"));
        f.platform.setNextAnswer(Answer::No);  // not saved
        f.encrypt("a.txt");
        QVERIFY(f.encrypted("a.txt"));
        const QDir rescue(rescueFolderBelow(QString::fromStdString(f.programDirPath()) + "state"));
        const QStringList copies = rescue.entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(copies.front().endsWith(QStringLiteral(".CPR")));
#ifndef Q_OS_WIN
        // Windows has no permission bits: the copy is written owner-only by the DACL of every
        // key file (tested in the Windows build's RightsTest), in the user's own %LOCALAPPDATA%.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(rescue.path()).permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(rescue.filePath(copies.front())).permissions() & others,
                 QFile::Permissions());
#endif
        // One copy per key, however many runs it makes.
        f.encrypt("b.txt");
        QCOMPARE(rescue.entryList(QDir::Files).size(), 1);

        f.platform.setNextFileName(std::nullopt);
        f.platform.setNextAnswer(Answer::No);  // replaced without saving: lost but for the copy
        f.form->NeuerSchlssel1->trigger();
        f.platform.setNextFileName(rescue.filePath(copies.front()).toStdString());
        f.form->LadenvonSchlssel1->trigger();
        f.platform.clearRecords();
        f.decrypt("a.txt");
        QVERIFY(f.platform.boxes().empty());
        QCOMPARE(readAll(f.path("a.txt")), a);
    }

#ifndef Q_OS_WIN
    // A state folder that others may write is not used: the decryption that could not be
    // recorded is refused with a box that says why, and the file stays as it was.
    void aDecryptionThatCannotBeRecordedIsRefused() {
        RunFixture f(RunFixture::Key::InAFile);
        f.add("a.txt", pattern(5003, 13));
        TBaseCryption right(nullptr, TestStorageKey(), f.platform);
        right.SetFileoption(TFunction::MANUAL);
        right.SetFileSource(f.path("a.txt").toStdString());
        right.Encrypt();
        const QByteArray encrypted = readAll(f.path("a.txt"));
        const QString rescue =
            rescueFolderBelow(QString::fromStdString(f.programDirPath()) + "state");
        QVERIFY(QDir().mkpath(rescue));
        QVERIFY(QFile::setPermissions(QFileInfo(rescue).path(), QFile::Permissions(0x7777)));
        f.browse();
        f.platform.setNextFileName(f.programDirPath() + "start.CPR");
        f.form->LadenvonSchlssel1->trigger();
        f.platform.clearRecords();
        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("a.txt")), encrypted);
        // The box comes once the run has ended.
        const auto refusals = [&] {
            int n = 0;
            for (const auto& box : f.platform.boxes())
                if (box.text.find("nicht für „Rückgängig“ festhalten") != std::string::npos &&
                    box.text.find("für andere Benutzer beschreibbar") != std::string::npos)
                    ++n;
            return n;
        };
        QTRY_COMPARE(refusals(), 1);
        QVERIFY(!QFile::exists(rescue + "/decryptions.tsv"));
    }
#endif

    // A decryption with the wrong key leaves noise. What it removed is recorded with a key
    // file that holds the window's key: the loaded one, or for a key in no file a rescue copy
    // made then. Encrypting the noise again as tresolin-cli undo does, from the record alone,
    // gives back the encrypted file to the byte, and the right key decrypts it.
    void aDecryptionIsRecordedSoThatItCanBeTakenBack_data() {
        QTest::addColumn<bool>("keyInAFile");
        QTest::newRow("loaded key file") << true;
        QTest::newRow("key in no file") << false;
    }
    void aDecryptionIsRecordedSoThatItCanBeTakenBack() {
        QFETCH(bool, keyInAFile);
        RunFixture f(keyInAFile ? RunFixture::Key::InAFile : RunFixture::Key::InNoFile);
        f.add("a.txt", pattern(5003, 12));
        const QByteArray plain = readAll(f.path("a.txt"));
        TBaseCryption right(nullptr, TestStorageKey(), f.platform);
        right.SetFileoption(TFunction::MANUAL);
        right.SetFileSource(f.path("a.txt").toStdString());
        right.Encrypt();
        const QByteArray encrypted = readAll(f.path("a.txt"));
        f.browse();
        if (keyInAFile) {
            f.platform.setNextFileName(f.programDirPath() + "start.CPR");
            f.form->LadenvonSchlssel1->trigger();
        } else {
            f.loadKeyCancelled();
        }
        f.platform.clearRecords();
        f.platform.setNextAnswer(Answer::Yes);  // asked only for a key in no file
        f.click("a.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QVERIFY(readAll(f.path("a.txt")) != encrypted);
        QCOMPARE(readAll(f.path("a.txt")).size(), plain.size());

        const auto record = records::LatestFor(io::OnDiskPath(f.path("a.txt").toStdString()));
        QVERIFY(record.has_value());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record->header.data()),
                            static_cast<int>(record->header.size())),
                 encrypted.left(12));
        QCOMPARE(record->encryptedSize, std::uint64_t(encrypted.size()));
        QVERIFY(!record->plainKey);
        const QString rescue = QDir::cleanPath(
            rescueFolderBelow(QString::fromStdString(f.programDirPath()) + "state"));
        const QString keyFile =
            QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(record->keyFile)));
        QCOMPARE(keyFile.startsWith(rescue + QLatin1Char('/'), Qt::CaseInsensitive), !keyInAFile);
#ifdef Q_OS_WIN
        // Spelled as the system spells paths.
        QVERIFY2(record->keyFile.find('/') == std::string::npos, record->keyFile.c_str());
#endif

        TBaseCryption again(nullptr, TestStorageKey(), f.platform);
        again.SetFileoption(TFunction::MANUAL);
        again.SetCryptkey(!record->plainKey);
        f.platform.setNextFileName(record->keyFile);
        again.LoadKey();
        again.SetExtendedkey(record->header[2] == 'M');
        for (int t = 1; t <= 8; ++t) again.KeyOption().SetPos(t, record->header[2 + t]);
        again.SetFileSource(f.path("a.txt").toStdString());
        again.Encrypt();
        QCOMPARE(readAll(f.path("a.txt")), encrypted);
        right.Decrypt();
        QCOMPARE(readAll(f.path("a.txt")), plain);
    }

    // The window ended by SIGTERM (a logout) or SIGKILL right after encrypting with a key in
    // no file: the rescue copy is on disk and decrypts the file. The window runs in a child
    // process (this test program again, in the role below).
    void killedRightAfterEncrypting_data() {
        QTest::addColumn<int>("signal");
#ifdef Q_OS_WIN
        // Windows ends a program without asking it by TerminateProcess (the task manager's
        // "end task", a shutdown that does not wait); it has no signals to send.
        QTest::newRow("TerminateProcess") << 0;
#else
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
#endif
    }

    void killedRightAfterEncrypting() {
        if (const QByteArray folder = qgetenv("TRESOLIN_KILLED_CHILD"); !folder.isEmpty()) {
            // The child: encrypt with the start key, not saved, then wait to be killed.
            RunFixture f(RunFixture::Key::InNoFile);
            keepRescueCopiesBelow(folder + "/state");
            f.add("opfer.txt", pattern(20000, 12));
            f.browse();
            f.loadKeyCancelled();
            f.platform.setNextAnswer(Answer::No);
            f.click("opfer.txt");
            QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
            QVERIFY(extendedCode(f.probe("opfer.txt")));
            QFile::copy(f.path("opfer.txt"), QString::fromUtf8(folder) + "/opfer.enc");
            std::printf("ready\n");
            std::fflush(stdout);
            QTest::qWait(60000);
            return;
        }
        QFETCH(int, signal);
        QTemporaryDir folder;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TRESOLIN_KILLED_CHILD"), folder.path());
        // The killed child cannot remove its own temporary folders: they go with this one.
        const QString childTemp = QDir::toNativeSeparators(folder.filePath(QStringLiteral("tmp")));
        QVERIFY(QDir().mkpath(childTemp));
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            env.insert(QString::fromLatin1(name), childTemp);
        // The child's window on the platform this one has: under Wine only a real display
        // shows one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
        child.setProcessEnvironment(env);
        // Without the test library's crash handler the signal does to the child what it does
        // to the program: SIGTERM ends it at once, as at a logout.
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("-nocrashhandler"), QStringLiteral("killedRightAfterEncrypting:") +
                                                    QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForStarted());
        // The child's test log comes first; "ready" follows the encryption, on a line of its
        // own (ended by CR LF on Windows, where stdout is a text stream).
        QByteArray output;
        const auto saidReady = [&output] {
            return output.contains("ready\n") || output.contains("ready\r\n");
        };
        while (!saidReady() && child.waitForReadyRead(60000))
            output += child.readAllStandardOutput();
        QVERIFY2(saidReady(), output.constData());
#ifdef Q_OS_WIN
        Q_UNUSED(signal);
        child.kill();
#else
        ::kill(pid_t(child.processId()), signal);
#endif
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QDir rescue(rescueFolderBelow(folder.filePath(QStringLiteral("state"))));
        const QStringList copies = rescue.entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        RunFixture f;
        QVERIFY(QFile::copy(folder.filePath(QStringLiteral("opfer.enc")), f.path("opfer.txt")));
        QVERIFY(extendedCode(f.probe("opfer.txt")));
        f.browse();
        f.platform.setNextFileName(rescue.filePath(copies.front()).toStdString());
        f.form->LadenvonSchlssel1->trigger();
        f.click("opfer.txt");
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("opfer.txt")), pattern(20000, 12));
    }

    // Names given on the command line are taken against the folder the program was started
    // in: "cd files; tresolin ordner/innen.txt brief.txt" selects innen.txt only, never
    // ordner/brief.txt, which the user did not name.
    void relativeNamesAreTakenBeforeTheFolderChanges() {
        RunFixture f;
        QDir(f.work.path()).mkpath(QStringLiteral("ordner"));
        f.add("brief.txt", "eins");
        f.add("ordner/innen.txt", "zwei");
        f.add("ordner/brief.txt", "drei");
        const QString before = QDir::currentPath();
        QDir::setCurrent(f.work.path());
        f.form->OpenFiles({QStringLiteral("ordner/innen.txt"), QStringLiteral("brief.txt")});
        QDir::setCurrent(before);
        QCOMPARE(f.form->FileListBox1->directory(), f.path("ordner"));
        QCOMPARE(f.selectedNames(), QStringList{QStringLiteral("innen.txt")});
    }

    // With a rescue copy of the key, the questions say where it is and do not call the key
    // lost; without one, they warn as before.
    void keyQuestionsTellOfTheRescueCopy() {
        NoFileFixture f;
        f.platform.setNextAnswer(Answer::No);
        f.encrypt("a.txt");
        QVERIFY(f.encrypted("a.txt"));
        const auto text = [&](const char* start) {
            for (const auto& box : f.platform.boxes())
                if (box.text.rfind(start, 0) == 0) return QString::fromStdString(box.text);
            return QString();
        };
        const QString encrypting = text(kEncryptQuestion);
        QVERIFY(!encrypting.isEmpty());
        f.platform.clearRecords();
        f.platform.setNextAnswer(Answer::Closed);
        f.form->close();
        f.platform.setNextAnswer(Answer::Closed);
        f.form->NeuerSchlssel1->trigger();
        const QString closing = text(kCloseQuestion);
        const QString replacing = text(kReplaceQuestion);
        const QStringList copies =
            QDir(rescueFolderBelow(QString::fromStdString(f.programDirPath()) + "state"))
                .entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        for (const QString& question : {encrypting, closing, replacing}) {
            QVERIFY2(question.contains(copies.first()), qPrintable(question));
            QVERIFY2(!question.contains(QStringLiteral("verloren")), qPrintable(question));
            QVERIFY2(!question.contains(QStringLiteral("lassen sich nie mehr entschlüsseln")),
                     qPrintable(question));
        }
    }

    // A save that fails names the key file it was for (not only its folder) and says that
    // the key is now in no file; one that cannot even make the rescue copy says what to do.
    void failedSavesSayWhereTheKeyIs() {
        NoFileFixture f;
        const std::string folder = f.programDirPath() + "fehlt/";
        f.platform.setNextFileName(folder + "neu");
        f.form->NeuerSchlssel1->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        const auto& box = f.platform.boxes()[0];
        QVERIFY(box.kind == QtPlatform::BoxKind::Error);
        const QString text = QString::fromStdString(box.text);
        QVERIFY2(text.contains(QString::fromStdString(NativePath(folder + "neu.CPR"))),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("in keiner Datei gespeichert")), qPrintable(text));
    }

    void aRescueCopyThatCannotBeWrittenSaysWhatToDo() {
        NoFileFixture f;
        // The rescue folder's place is taken by a file.
        writeAll(QString::fromStdString(f.programDirPath()) + "kein-ordner", "x");
        keepRescueCopiesBelow(QByteArray(f.programDirPath().c_str()) + "kein-ordner");
        const QByteArray original = readAll(f.path("a.txt"));
        f.encrypt("a.txt");
        keepRescueCopiesBelow(QByteArray(f.programDirPath().c_str()) + "state");
        QCOMPARE(readAll(f.path("a.txt")), original);
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        const QString text = QString::fromStdString(f.platform.boxes()[0].text);
        QVERIFY2(text.contains(QStringLiteral("Es wurde nichts verschlüsselt")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Speichern von Tresolin")), qPrintable(text));
    }

    // Saving the key over a file that is no key file says so; over a key file that holds
    // another key, the question stays the component's.
    void replacingAFileThatHoldsNoKey_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("says");
        QTest::newRow("text document") << 12 << "ist keine Schlüsseldatei";
        QTest::newRow("another key") << 65540 << "enthält einen anderen Schlüssel";
    }

    void replacingAFileThatHoldsNoKey() {
        QFETCH(int, size);
        QFETCH(QString, says);
        WindowFixture f;
        const QString file = QString::fromStdString(f.programDirPath()) + "brief.txt";
        writeAll(file, QByteArray(size, 'b'));
        f.platform.setNextFileName(file.toStdString(), 2);
        f.form->SpeichernvonSchlssel1->trigger();
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        const QString text = QString::fromStdString(f.platform.boxes()[0].text);
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY2(text.contains(file), qPrintable(text));
        QCOMPARE(readAll(file), QByteArray(size, 'b'));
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
        QTest::newRow("Enter") << "old"
                               << "enter" << false;
        // A file picked with its extension is asked about once, by the program, as it holds
        // another key.
        QTest::newRow("picked, Escape") << "old.CPR"
                                        << "escape" << false;
        QTest::newRow("picked, Yes") << "old.CPR"
                                     << "yes" << true;
        QTest::newRow("picked, Enter") << "old.CPR"
                                       << "enter" << false;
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
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // Every question of the save is answered the same way.
                questionDone = true;
                if (how == QLatin1String("escape"))
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (how == QLatin1String("enter"))
                    QTest::keyClick(box, Qt::Key_Return);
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
