// The window at work on temporary folders: the state display, the key and option commands,
// and batch encryption and decryption with scripted dialogs.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "browser/DirectoryListBox.h"
#include "browser/FileListBox.h"
#include "media/Animate.h"
#include "platform/RunProgress.h"
#include "window/SpeedButton.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

class RunsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir::setCurrent(QDir::tempPath()); }

    void beforeAnyKeyLoadOnlyTheColourChanges() {
        RunFixture f;
        f.add("plain.txt", "hello");
        f.add("secret.txt", pattern(1000, 1));
        f.browse();
        // Encrypt one file with the component directly, extended encoding on.
        f.form->BaseCryption1().SetFileSource(f.path("secret.txt").toStdString());
        f.form->BaseCryption1().Encrypt();
        QVERIFY(extendedCode(f.probe("secret.txt")));

        f.click("secret.txt");
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("secret.txt"));
        QCOMPARE(f.editColour(), kRed);
        QVERIFY(!f.form->SpeedButton1->isEnabled());
        QVERIFY(!f.form->SpeedButton2->isEnabled());
        QVERIFY(!f.form->VerschlsselnvonDatei1->isEnabled());
        QVERIFY(!f.form->EntschlsselnvonDatei1->isEnabled());
        f.click("plain.txt");
        QCOMPARE(f.editColour(), kBlack);
        QVERIFY(!f.form->SpeedButton1->isEnabled());

        // Without the extended encoding the name turns blue.
        f.form->BaseCryption1().SetExtendedkey(false);
        f.form->BaseCryption1().SetFileSource(f.path("plain.txt").toStdString());
        f.form->BaseCryption1().Encrypt();
        f.click("secret.txt");
        f.click("plain.txt");
        QCOMPARE(f.editColour(), kBlue);
    }

    void afterALoadTheCommandsFollowTheFocusedFile() {
        RunFixture f;
        f.add("a.txt", "alpha");
        f.add("b.txt", pattern(500, 2));
        f.browse();
        f.form->BaseCryption1().SetFileSource(f.path("b.txt").toStdString());
        f.form->BaseCryption1().Encrypt();

        f.loadKeyCancelled();
        QCOMPARE(f.form->SpeedButton3->Tag(), 1);
        // The load dialog was asked for as the key files want it.
        QCOMPARE(f.platform.dialogRequests().size(), std::size_t(1));
        const FileDialogRequest& request = f.platform.dialogRequests()[0];
        QVERIFY(request.kind == DialogKind::Open);
        QCOMPARE(request.title, std::string("Tresolin laden vom Medium."));
        QCOMPARE(request.filterIndex, 1);
        QCOMPARE(request.initialDir, f.programDirPath() + "KEY/");
        QVERIFY(request.filter.find("*.cpr") != std::string::npos);

        // No row selected: code 0, encryption offered.
        QVERIFY(f.form->SpeedButton1->isEnabled());
        QVERIFY(!f.form->SpeedButton2->isEnabled());

        struct Expect {
            const char* file;
            QColor colour;
            bool plain;
        };
        for (const Expect& e : {Expect{"a.txt", kBlack, true}, Expect{"b.txt", kRed, false},
                                Expect{"a.txt", kBlack, true}}) {
            f.click(QLatin1String(e.file));
            QCOMPARE(f.editColour(), e.colour);
            QCOMPARE(f.form->SpeedButton1->isEnabled(), e.plain);
            QCOMPARE(f.form->SpeedButton2->isEnabled(), !e.plain);
            QCOMPARE(f.form->VerschlsselnvonDatei1->isEnabled(), e.plain);
            QCOMPARE(f.form->EntschlsselnvonDatei1->isEnabled(), !e.plain);
            QCOMPARE(f.form->ImageIndex(f.form->VerschlsselnvonDatei1), e.plain ? 4 : 5);
            QCOMPARE(f.form->ImageIndex(f.form->EntschlsselnvonDatei1), e.plain ? 7 : 6);
            QCOMPARE(f.form->Animate1->ResName(),
                     e.plain ? QStringLiteral("MYCRYPTIONAVI") : QStringLiteral("MYDECRYPTIONAVI"));
        }

        // Two rows: the name field shows "*.*", the state follows the focused row.
        f.click("b.txt", true);
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("*.*"));
        QCOMPARE(f.editColour(), kRed);
        QVERIFY(f.form->SpeedButton2->isEnabled());

        // While the animation plays the clip stays.
        f.form->Animate1->SetActive(true);
        f.click("a.txt");
        QCOMPARE(f.form->Animate1->ResName(), QStringLiteral("MYDECRYPTIONAVI"));
        QVERIFY(f.form->SpeedButton1->isEnabled());
    }

    void encryptThreeFilesAndBack() {
        RunFixture f;
        const QStringList names{"one.bin", "three.txt", "two.dat"};
        QMap<QString, QByteArray> original;
        original["one.bin"] = pattern(200000, 3);  // several blocks
        original["three.txt"] = QByteArray("short");
        original["two.dat"] = QByteArray();
        for (const QString& n : names) f.add(n, original[n]);
        f.browse();
        f.loadKeyCancelled();
        f.platform.clearRecords();
        int ms = 1000;
        f.platform.setClock([&ms] { return static_cast<std::uint32_t>(ms += 7); });

        f.selectAll(names);
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("*.*"));
        QVERIFY(f.form->SpeedButton1->isEnabled());
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        for (const QString& n : names) {
            QVERIFY(readAll(f.path(n)) != original[n]);
            QVERIFY(extendedCode(f.probe(n)));
        }
        // Each file drew its own positions after its own seeding.
        QVERIFY(f.positions("one.bin") != f.positions("three.txt"));
        QVERIFY(f.positions("three.txt") != f.positions("two.dat"));
        for (const QString& n : names)
            for (char p : f.positions(n)) QVERIFY(static_cast<unsigned char>(p) < 255);
        QVERIFY(f.selectedNames().isEmpty());
        QCOMPARE(f.form->Edit1->text(), QString());
        QVERIFY(f.form->Edit1->isEnabled());
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        QCOMPARE(f.form->SpeedButton1->Tag(), 0);
        QVERIFY(f.form->SpeedButton_Exit->isEnabled());
        QVERIFY(f.form->Beenden1->isEnabled());
        QVERIFY(f.form->Schlssel1->menuAction()->isEnabled());
        QVERIFY(f.form->FileListBox1->isEnabled());
        QVERIFY(f.form->Animate1->Active());  // until the next tick
        QVERIFY(f.form->Timer1->isActive());
        QVERIFY(f.platform.pumpCount() >= 3);
        QVERIFY(f.platform.boxes().empty());
        QVERIFY(!f.form->RunProgress1->isVisible());

        // The tick ends the animation and refreshes the display.
        f.form->Timer1Timer();
        QVERIFY(!f.form->Animate1->Active());
        QVERIFY(!f.form->Timer1->isActive());

        f.selectAll(names);
        QCOMPARE(f.editColour(), kRed);
        QVERIFY(f.form->SpeedButton2->isEnabled());
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        for (const QString& n : names) {
            QCOMPARE(readAll(f.path(n)), original[n]);
            QCOMPARE(f.probe(n), 0);
        }
        QVERIFY(f.selectedNames().isEmpty());
        QCOMPARE(f.form->Edit1->text(), QString());
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        QVERIFY(f.platform.boxes().empty());
    }

    void randomPositionsFollowTheOption_data() {
        QTest::addColumn<bool>("random");
        QTest::addColumn<bool>("sameMillisecond");
        QTest::newRow("random, clock moves") << true << false;
        QTest::newRow("random, same millisecond") << true << true;
        QTest::newRow("fixed") << false << false;
    }

    void randomPositionsFollowTheOption() {
        QFETCH(bool, random);
        QFETCH(bool, sameMillisecond);
        RunFixture f;
        const QStringList names{"a", "b", "c"};
        for (const QString& n : names) f.add(n, pattern(100, n[0].unicode()));
        f.browse();
        f.loadKeyCancelled();
        if (!random) f.form->SchlsselpositionperZufallfestlegen1->trigger();
        QCOMPARE(f.form->SchlsselpositionperZufallfestlegen1->isChecked(), random);
        std::uint32_t ms = 5000;
        f.platform.setClock([&] { return sameMillisecond ? ms : (ms += 13); });
        f.selectAll(names);
        f.form->VerschlsselnvonDatei1->trigger();
        const QByteArray a = f.positions("a"), b = f.positions("b"), c = f.positions("c");
        if (!random) {
            for (const QByteArray& p : {a, b, c}) QCOMPARE(p, QByteArray(8, '\0'));
        } else if (sameMillisecond) {
            QCOMPARE(a, b);
            QCOMPARE(b, c);
            QVERIFY(a != QByteArray(8, '\0'));
        } else {
            QVERIFY(a != b && b != c && a != c);
        }
        // After a menu start the decryption command is enabled until the next refresh.
        QVERIFY(f.form->EntschlsselnvonDatei1->isEnabled());
    }

    void anUnopenableSecondFileEndsTheRun() {
        RunFixture f;
        const QByteArray first = pattern(3000, 4), third = pattern(3000, 5);
        f.add("1.txt", first);
        f.add("2.txt", "gone soon");
        f.add("3.txt", third);
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"1.txt", "2.txt", "3.txt"});
        QVERIFY(QFile::remove(f.path("2.txt")));
        f.platform.clearRecords();
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QVERIFY(extendedCode(f.probe("1.txt")));
        QVERIFY(!QFile::exists(f.path("2.txt")));
        QVERIFY(!QFile::exists(f.path("2.TMP")));
        QCOMPARE(readAll(f.path("3.txt")), third);
        QCOMPARE(f.selectedNames(), QStringList{"3.txt"});
        // Idle again: closing steps done, the run flag down.
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        QCOMPARE(f.form->SpeedButton1->Tag(), 0);
        QVERIFY(f.form->Edit1->isEnabled());
        QVERIFY(f.form->FileListBox1->isEnabled());
        // The error box comes once the window is idle.
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes()[0].kind == QtPlatform::BoxKind::Error);
        QVERIFY(f.platform.boxes()[0].text.find("2.txt") != std::string::npos);
        QVERIFY(f.form->close());
    }

    // A selection of both kinds: the files of the wrong kind for the run (an encrypted one when
    // encrypting, a plain one when decrypting) are skipped byte for byte, the others are done
    // before and after them, and one box at the end names what was skipped.
    void aMixedSelectionSkipsTheWrongKindAndRunsTheRest_data() {
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("encryption") << true;
        QTest::newRow("decryption") << false;
    }
    void aMixedSelectionSkipsTheWrongKindAndRunsTheRest() {
        QFETCH(bool, encrypt);
        RunFixture f;
        const QByteArray a = pattern(3000, 21), b = pattern(4000, 22), c = pattern(5000, 23);
        f.add("a.txt", a);
        f.add("b.txt", b);
        f.add("c.txt", c);
        f.browse();
        f.loadKeyCancelled();
        // b.txt is of the other kind than a.txt and c.txt.
        for (const QString& n : encrypt ? QStringList{"b.txt"} : QStringList{"a.txt", "c.txt"}) {
            f.form->BaseCryption1().SetFileSource(f.path(n).toStdString());
            f.form->BaseCryption1().Encrypt();
        }
        const QByteArray skippedBefore = readAll(f.path("b.txt"));
        f.selectAll({"a.txt", "b.txt", "c.txt"});
        f.platform.clearRecords();
        (encrypt ? f.form->VerschlsselnvonDatei1 : f.form->EntschlsselnvonDatei1)->trigger();

        QCOMPARE(readAll(f.path("b.txt")), skippedBefore);
        if (encrypt) {
            QVERIFY(extendedCode(f.probe("a.txt")));
            QVERIFY(extendedCode(f.probe("c.txt")));
        } else {
            QCOMPARE(readAll(f.path("a.txt")), a);
            QCOMPARE(readAll(f.path("c.txt")), c);
        }
        QCOMPARE(QDir(f.work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{"a.txt", "b.txt", "c.txt"}));
        QVERIFY(f.selectedNames().isEmpty());
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        const auto& boxes = f.platform.boxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY(boxes[0].kind == QtPlatform::BoxKind::Message);
        const QString text = QString::fromStdString(boxes[0].text);
        QVERIFY2(text.contains(QStringLiteral("„b.txt“")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("a.txt")) && !text.contains(QStringLiteral("c.txt")),
                 qPrintable(text));
        QVERIFY2(text.contains(encrypt ? QStringLiteral("bereits verschlüsselt")
                                       : QStringLiteral("nicht verschlüsselt")),
                 qPrintable(text));
    }

    // An error in the middle of a batch ends it with what was done, the file that failed and
    // what was not begun, and the list shows the file that failed.
    void anErrorInTheMiddleSaysWhatWasDoneAndShowsTheFile() {
        RunFixture f;
        for (int i = 0; i < 40; ++i)
            f.add(QStringLiteral("%1.txt").arg(i, 2, 10, QLatin1Char('0')), pattern(100, i));
        f.add("41.txt", "gone soon");
        f.add("42.txt", pattern(100, 42));
        f.add("43.txt", pattern(100, 43));
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"00.txt", "41.txt", "42.txt", "43.txt"});
        QVERIFY(QFile::remove(f.path("41.txt")));
        f.platform.clearRecords();
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QVERIFY(extendedCode(f.probe("00.txt")));
        QCOMPARE(f.selectedNames(), (QStringList{"42.txt", "43.txt"}));
        QCOMPARE(f.form->FileListBox1->currentRow(), f.row("41.txt"));
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes()[0].kind == QtPlatform::BoxKind::Error);
        const QString text = QString::fromStdString(f.platform.boxes()[0].text);
        QVERIFY2(text.contains(QStringLiteral("Verschlüsselt: 1 Datei.")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Fehlgeschlagen: „41.txt“.")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Nicht begonnen: 2 Dateien.")), qPrintable(text));
    }

    // A file skipped as the wrong kind before the error is named in the report of the run that
    // ended early, instead of being lost with the box a whole run would have shown.
    void anErrorAfterASkippedFileNamesItToo() {
        RunFixture f;
        f.add("01.txt", pattern(100, 1));
        f.add("02.txt", "gone soon");
        f.add("03.txt", pattern(100, 3));
        f.browse();
        f.loadKeyCancelled();
        f.form->BaseCryption1().SetFileSource(f.path("01.txt").toStdString());
        f.form->BaseCryption1().Encrypt();
        const QByteArray skippedBefore = readAll(f.path("01.txt"));
        f.selectAll({"01.txt", "02.txt", "03.txt"});
        QVERIFY(QFile::remove(f.path("02.txt")));
        f.platform.clearRecords();
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QCOMPARE(readAll(f.path("01.txt")), skippedBefore);
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(1));
        const QString text = QString::fromStdString(f.platform.boxes()[0].text);
        QVERIFY2(text.contains(QStringLiteral("Übersprungen, weil schon verschlüsselt: „01.txt“.")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Fehlgeschlagen: „02.txt“.")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Nicht begonnen: 1 Datei.")), qPrintable(text));
    }

    // What a killed run left beside the selected files (its named new file) is gone after the
    // window's run; the selected files are done, and nothing else in the folder is touched.
    void aRunRemovesLeftoversBesideTheSelectedFiles() {
        RunFixture f;
        const QByteArray a = pattern(5000, 6), b = pattern(300, 7), other = pattern(100, 8);
        f.add("a.txt", a);
        f.add("b.txt", b);
        f.add("c.txt", other);
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"a.txt", "b.txt"});
        // Left by runs that were killed: the plaintext of a.txt, and of a file gone since.
        f.add(".~tresolin.a.txt.TMP", a);
        f.add(".~tresolin.weg.doc~2.TMP", other);
        // Not ours: no mark at the start.
        f.add("notiz.TMP", other);
        f.platform.clearRecords();
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);

        QVERIFY(!QFile::exists(f.path(".~tresolin.a.txt.TMP")));
        QVERIFY(!QFile::exists(f.path(".~tresolin.weg.doc~2.TMP")));
        QCOMPARE(readAll(f.path("notiz.TMP")), other);
        QCOMPARE(readAll(f.path("c.txt")), other);
        QVERIFY(extendedCode(f.probe("a.txt")));
        QVERIFY(extendedCode(f.probe("b.txt")));
        QVERIFY(f.platform.boxes().empty());
        f.form->Timer1Timer();

        f.selectAll({"a.txt", "b.txt"});
        QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
        QCOMPARE(readAll(f.path("a.txt")), a);
        QCOMPARE(readAll(f.path("b.txt")), b);
        QCOMPARE(QDir(f.work.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"a.txt", "b.txt", "c.txt", "notiz.TMP"}));
        QVERIFY(f.platform.boxes().empty());
    }

    void closingAndStartingAgainDuringARunDoNothing() {
        RunFixture f;
        const QByteArray big = pattern(600000, 6);
        f.add("big.bin", big);
        f.browse();
        f.loadKeyCancelled();
        f.click("big.bin");
        int pumps = 0;
        bool stillBusy = true;
        f.platform.setOnProcessMessages([&] {
            if (++pumps != 2) return;
            QVERIFY(!f.form->close());
            // A refresh during the run may enable a run command; starting it does nothing.
            f.form->SpeedButton2->setEnabled(true);
            QTest::mouseClick(f.form->SpeedButton2, Qt::LeftButton);
            f.form->EntschlsselnvonDatei1Click();
            f.form->VerschlsselnvonDatei1Click();
            f.form->Timer1Timer();
            stillBusy = f.form->SpeedButton_Exit->Tag() == 1 && !f.form->Edit1->isEnabled() &&
                        f.form->Animate1->Active() && f.form->Timer1->isActive() &&
                        f.form->RunProgress1->isVisible();
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QVERIFY(pumps >= 2);
        QVERIFY(stillBusy);
        QVERIFY(f.form->isVisible());
        // One encryption ran, nothing else.
        QVERIFY(extendedCode(f.probe("big.bin")));
        const QByteArray encrypted = readAll(f.path("big.bin"));
        QCOMPARE(encrypted.size(), 12 + (big.size() / 4) * 6 + (big.size() % 4 ? 6 : 0));
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        QVERIFY(f.form->close());
    }

    // "Info" chosen during a run: the about box opens and the run waits until it is closed,
    // then goes on with the same file.
    void theAboutBoxHoldsARun() {
        RunFixture f;
        const QByteArray big = pattern(2000000, 9);
        f.add("big.bin", big);
        f.browse();
        f.loadKeyCancelled();
        f.click("big.bin");
        bool chosen = false;
        int pumpsAtOpen = -1;
        int pumpsAtClose = -1;
        bool plainWhileOpen = false;
        f.platform.setOnProcessMessages([&] {
            if (chosen) return;
            chosen = true;
            // The user's click is handled by the window's loop, not inside this pump.
            QTimer::singleShot(0, f.form.get(), [&] {
                QTimer::singleShot(50, f.about.get(), [&] {
                    pumpsAtOpen = f.platform.pumpCount();
                    QTest::qWait(300);
                    pumpsAtClose = f.platform.pumpCount();
                    plainWhileOpen = f.probe("big.bin") == 0;
                    f.about->OKButton->click();
                });
                f.form->Info2->trigger();
            });
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QVERIFY(chosen);
        QVERIFY(pumpsAtOpen > 0);
        QCOMPARE(pumpsAtClose, pumpsAtOpen);
        QVERIFY(plainWhileOpen);
        QVERIFY(f.platform.pumpCount() > pumpsAtClose);
        QVERIFY(extendedCode(f.probe("big.bin")));
        QCOMPARE(readAll(f.path("big.bin")).size(),
                 12 + (big.size() / 4) * 6 + 6 * (big.size() % 4 != 0));
    }

    void progressIsShownDuringARun() {
        RunFixture f;
        f.add("x.bin", pattern(300000, 7));
        f.add("y.bin", pattern(10, 8));
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"x.bin", "y.bin"});
        QStringList seen;
        f.platform.setOnProcessMessages([&] { seen << f.form->RunProgress1->text(); });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QVERIFY(seen.contains(QStringLiteral("Datei 1 von 2 – 100 %")));
        QVERIFY(seen.contains(QStringLiteral("Datei 2 von 2 – 100 %")));
        QVERIFY(seen.first().startsWith(QStringLiteral("Datei 1 von 2 – ")));
        QVERIFY(seen.first() != QStringLiteral("Datei 1 von 2 – 100 %"));
    }

    void noRowSelected() {
        RunFixture f;
        f.add("a", "a");
        f.browse();
        f.loadKeyCancelled();
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QCOMPARE(f.probe("a"), 0);
        QCOMPARE(f.form->Edit1->text(), QString());
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
    }

    void keyCommandsKeepExtendedkey_data() {
        QTest::addColumn<bool>("extended");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void keyCommandsKeepExtendedkey() {
        QFETCH(bool, extended);
        RunFixture f;
        if (!extended) f.form->ErweitertenSchlsseleinsetzen1->trigger();
        TBaseCryption& c = f.form->BaseCryption1();
        QCOMPARE(c.Extendedkey(), extended);
        auto unchanged = [&] {
            QCOMPARE(c.Extendedkey(), extended);
            QCOMPARE(f.form->ErweitertenSchlsseleinsetzen1->isChecked(), extended);
        };
        const std::string keyFile = f.path("mykey").toStdString();

        f.platform.setNextFileName(keyFile);
        f.form->SpeichernvonSchlssel1->trigger();
        unchanged();
        QVERIFY(QFile::exists(f.path("mykey.CPR")));
        const QByteArray saved = readAll(f.path("mykey.CPR"));

        f.platform.setNextFileName(keyFile);
        // Saved over the old file after both questions (the file exists, it holds another
        // key), each answered Ja: their default is Nein.
        f.platform.setNextAnswer(Answer::Yes);
        f.platform.setNextAnswer(Answer::Yes);
        f.form->NeuerSchlssel1->trigger();
        unchanged();
        QVERIFY(readAll(f.path("mykey.CPR")) != saved);
        QCOMPARE(f.form->SpeedButton3->Tag(), 0);  // a new key loads nothing

        f.platform.setNextFileName(f.path("mykey.CPR").toStdString());
        QTest::mouseClick(f.form->SpeedButton3, Qt::LeftButton);
        unchanged();
        QCOMPARE(f.form->SpeedButton3->Tag(), 1);

        // An error that escapes the load still puts the setting back; flag and refresh are
        // skipped, the error is shown once the window is idle.
        f.form->SpeedButton3->SetTag(0);
        f.platform.clearRecords();
        f.platform.setNextFileName(f.path("missing.cpr").toStdString());
        f.form->LadenvonSchlssel1->trigger();
        unchanged();
        QCOMPARE(f.form->SpeedButton3->Tag(), 0);
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes()[0].kind == QtPlatform::BoxKind::Error);
    }

    void optionCommands() {
        RunFixture f;
        TBaseCryption& c = f.form->BaseCryption1();
        QAction* store = f.form->SchlsselverschlsselnaufSpeichermedium1;
        store->trigger();
        QVERIFY(!c.Cryptkey());
        QVERIFY(!store->isChecked());
        store->trigger();
        QVERIFY(c.Cryptkey());
        QVERIFY(store->isChecked());

        QAction* extended = f.form->ErweitertenSchlsseleinsetzen1;
        extended->trigger();
        extended->trigger();
        QVERIFY(c.Extendedkey());
        QVERIFY(extended->isChecked());

        QAction* compatible = f.form->KompatibelmitVerion1001101;
        compatible->trigger();
        QVERIFY(compatible->isChecked());
        QVERIFY(!f.form->NeusteVersion1->isChecked());
        QCOMPARE(c.KeyVersion(), TKeyVersion::Ver100_110);

        // The published handlers nothing calls: the mark stays where it was.
        f.form->CheckBox1Click();
        QVERIFY(!c.Cryptkey());
        QVERIFY(store->isChecked());
    }
};

QTEST_MAIN(RunsTest)
#include "test_runs.moc"
