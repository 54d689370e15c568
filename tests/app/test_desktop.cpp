// The window on a desktop: files given to the program or dropped on it open in the browser, key
// files given to it are loaded, the file list follows its folder, the keyboard focus shows, and
// the window keeps its normal size.

#include <QtTest/qtestdata.h>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "browser/DriveComboBox.h"
#include "browser/FilterComboBox.h"
#include "window/FocusMark.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

namespace {

void drop(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPointF at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    QVERIFY(dropped.isAccepted());
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir::setCurrent(QDir::tempPath()); }

    void filesOpenInTheBrowser_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QStringList>("given");     // relative to the work folder
        QTest::addColumn<QString>("folder");        // the folder opened, relative
        QTest::addColumn<QStringList>("selected");  // the rows selected there
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("allFiles");  // the filter switched to all files
        for (bool dropped : {false, true}) {
            const char* how = dropped ? "dropped: " : "named: ";
            auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QString::fromLatin1(how) + QLatin1String(name)))
                       << dropped;
            };
            row("one plain file") << QStringList{"sub/a.txt"} << "sub" << QStringList{"a.txt"}
                                  << "a.txt" << kBlack << false;
            row("two files") << QStringList{"sub/c.txt", "sub/a.txt"} << "sub"
                             << QStringList{"a.txt", "c.txt"} << "*.*" << kBlack << false;
            row("an encrypted file") << QStringList{"sub/enc.txt"} << "sub"
                                     << QStringList{"enc.txt"} << "enc.txt" << kRed << false;
            row("a folder") << QStringList{"sub"} << "sub" << QStringList{} << "*.txt;*.doc"
                            << kBlack << false;
            row("a file the filter hides") << QStringList{"sub/x.bin"} << "sub"
                                           << QStringList{"x.bin"} << "x.bin" << kBlack << true;
            row("files of other folders are left")
                << QStringList{"sub/a.txt", "other/o.txt"} << "sub" << QStringList{"a.txt"}
                << "a.txt" << kBlack << false;
        }
    }

    void filesOpenInTheBrowser() {
        QFETCH(bool, dropped);
        QFETCH(QStringList, given);
        QFETCH(QString, folder);
        QFETCH(QStringList, selected);
        QFETCH(QString, edit);
        QFETCH(QColor, colour);
        QFETCH(bool, allFiles);
        RunFixture f;
        QDir(f.work.path()).mkpath(QStringLiteral("sub"));
        QDir(f.work.path()).mkpath(QStringLiteral("other"));
        f.add("sub/a.txt", "a");
        f.add("sub/b.txt", "b");
        f.add("sub/c.txt", "c");
        f.add("sub/enc.txt", "secret");
        f.form->BaseCryption1().SetFileSource(f.path("sub/enc.txt").toStdString());
        f.form->BaseCryption1().Encrypt();
        QVERIFY(extendedCode(f.probe("sub/enc.txt")));
        f.add("sub/x.bin", "x");
        f.add("other/o.txt", "o");
        // The text filter, so that a file it hides can be given.
        f.form->FilterComboBox1->setCurrentIndex(1);
        f.loadKeyCancelled();  // the run commands follow the state from now on

        QStringList paths;
        for (const QString& g : given) paths << f.path(g);
        if (dropped)
            drop(f.form.get(), paths);
        else
            f.form->OpenFiles(paths);

        QCOMPARE(f.form->DirectoryListBox1->directory(), f.path(folder));
        QCOMPARE(f.form->FileListBox1->directory(), f.path(folder));
        QCOMPARE(f.selectedNames(), selected);
        QCOMPARE(f.form->FilterComboBox1->currentIndex(), allFiles ? 0 : 1);
        QCOMPARE(f.form->Edit1->text(), edit);
        // The state display follows as for a click on the focused row.
        QCOMPARE(f.editColour(), colour);
        const bool plain = colour == kBlack;
        QCOMPARE(f.form->SpeedButton1->isEnabled(), plain);
        QCOMPARE(f.form->SpeedButton2->isEnabled(), !plain);
    }

    void nothingOpensDuringARun() {
        RunFixture f;
        f.add("big.bin", pattern(300000, 4));
        QDir(f.work.path()).mkpath(QStringLiteral("elsewhere"));
        f.add("elsewhere/e.txt", "e");
        f.browse();
        f.loadKeyCancelled();
        f.click("big.bin");
        bool refused = false;
        f.platform.setOnProcessMessages([&] {
            if (refused) return;
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(f.path("elsewhere/e.txt"))});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            enter.setAccepted(false);
            QApplication::sendEvent(f.form.get(), &enter);
            f.form->OpenFiles({f.path("elsewhere/e.txt")});
            refused = !enter.isAccepted() && f.form->FileListBox1->directory() == f.work.path();
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QVERIFY(refused);
        QVERIFY(extendedCode(f.probe("big.bin")));
    }

    // Another program adds and removes files in the shown folder: the list follows, and the
    // selection and the focused file stay as they were while they exist.
    void theListFollowsItsFolder() {
        RunFixture f;
        f.add("a.txt", "a");
        f.add("b.txt", "b");
        f.browse();
        f.click("b.txt");
        f.add("c.cpr", "c");
        QTRY_VERIFY(f.row("c.cpr") >= 0);
        QCOMPARE(f.selectedNames(), QStringList{"b.txt"});
        QCOMPARE(f.form->FileListBox1->fileName(), f.path("b.txt"));
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("b.txt"));

        QVERIFY(QFile::remove(f.path("a.txt")));
        QTRY_COMPARE(f.row("a.txt"), -1);
        QCOMPARE(f.selectedNames(), QStringList{"b.txt"});
        QCOMPARE(f.form->FileListBox1->fileName(), f.path("b.txt"));

        // The focused file goes: the name field shows the mask, as for a new folder.
        QVERIFY(QFile::remove(f.path("b.txt")));
        QTRY_COMPARE(f.row("b.txt"), -1);
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("*.*"));
        QVERIFY(f.selectedNames().isEmpty());
        QVERIFY(f.platform.boxes().empty());

        // A key saved into the shown folder is listed.
        f.platform.setNextFileName(f.path("Neu").toStdString());
        f.form->SpeichernvonSchlssel1->trigger();
        QTRY_VERIFY(f.row("Neu.CPR") >= 0);
    }

    // A run reads its rows by number: the list keeps still until the run is over.
    void theListKeepsStillDuringARun() {
        RunFixture f;
        f.add("big.bin", pattern(600000, 5));
        f.browse();
        f.loadKeyCancelled();
        f.click("big.bin");
        int rowsDuringRun = -1;
        f.platform.setOnProcessMessages([&] {
            if (rowsDuringRun >= 0) return;
            f.add("another.txt", "x");
            f.form->FileListBox1->refresh();
            rowsDuringRun = f.form->FileListBox1->count();
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QCOMPARE(rowsDuringRun, 1);
        QVERIFY(extendedCode(f.probe("big.bin")));
        QTRY_VERIFY(f.row("another.txt") >= 0);
    }

    // A focused file that cannot be read shows its error once, not on every refresh.
    void anUnreadableFileIsReportedOnce() {
        RunFixture f;
        f.add("a.txt", "a");
        f.add("gone.txt", "g");
        f.browse();
        f.click("gone.txt");
        // The list has not caught up with the removal yet (it keeps still while disabled).
        f.form->FileListBox1->setEnabled(false);
        QVERIFY(QFile::remove(f.path("gone.txt")));
        f.form->Timer1Timer();
        f.form->Timer1Timer();
        f.form->Edit1->setText(QStringLiteral("x"));
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(1));
        QTest::qWait(50);
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes()[0].kind == QtPlatform::BoxKind::Error);
        QVERIFY(f.platform.boxes()[0].text.find("gone.txt") != std::string::npos);
        // Another file read without error, then the unreadable one again: shown again.
        f.form->FileListBox1->setEnabled(true);
        f.click("a.txt");
        f.form->FileListBox1->setEnabled(false);
        f.form->FileListBox1->selectAsUser({"gone.txt"});
        QTRY_COMPARE(f.platform.boxes().size(), std::size_t(2));
    }

    // Every control that takes the keyboard focus gets a frame that stands out on the window's
    // blue, the first control of the keyboard order from the start.
    void theFocusIsMarked() {
        RunFixture f;
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.form->DriveComboBox1));
        QWidget* area = f.form->centralWidget();
        const auto marked = [&](QWidget* control) {
            FocusMark* mark = f.form->FocusMark1;
            if (!mark->isVisible() || mark->target() != control) return false;
            const QRect around(control->mapTo(area, QPoint(0, 0)), control->size());
            if (!mark->geometry().contains(around) || mark->geometry() == around) return false;
            // White outside, black inside, on whatever lies below.
            const QImage shot = area->grab().toImage();
            const QPoint corner = mark->geometry().topLeft();
            return shot.pixelColor(corner + QPoint(4, 0)) == QColor(Qt::white) &&
                   shot.pixelColor(corner + QPoint(4, 1)) == QColor(Qt::black);
        };
        QTRY_VERIFY(marked(f.form->DriveComboBox1));
        // Tab follows the keyboard order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(marked(f.form->DirectoryListBox1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(marked(f.form->FileListBox1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(marked(f.form->FilterComboBox1));
        f.form->SpeedButton3->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(marked(f.form->SpeedButton3));
    }

    // Fullscreen and maximise are size changes like any other: refused.
    void fullscreenAndMaximiseAreRefused_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("fullscreen") << int(Qt::WindowFullScreen);
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
    }
    void fullscreenAndMaximiseAreRefused() {
        QFETCH(int, state);
        RunFixture f;
        const QSize size = f.form->size();
        f.form->setWindowState(Qt::WindowStates(state));
        QTRY_COMPARE(f.form->windowState(), Qt::WindowStates(Qt::WindowNoState));
        QTest::qWait(50);
        QCOMPARE(f.form->windowState(), Qt::WindowStates(Qt::WindowNoState));
        QCOMPARE(f.form->size(), size);
    }

    // A key file given to the program (a file manager's "open") is loaded as "Laden" loads
    // it; the other files given are selected.
    void aKeyFileGivenIsLoaded() {
        RunFixture f;
        const KeyBlockBytes startKey = f.form->BaseCryption1().KeyBlock();
        f.add("x.txt", "x");
        f.platform.setNextFileName(f.path("Neu").toStdString());
        f.form->NeuerSchlssel1->trigger();
        QVERIFY(f.form->BaseCryption1().KeyBlock() != startKey);
        QCOMPARE(f.form->SpeedButton3->Tag(), 0);
        f.platform.clearRecords();

        const QString keyFile = QString::fromStdString(f.programDirPath() + "start.CPR");
        f.form->OpenFiles({keyFile, f.path("x.txt")});
        QVERIFY(f.form->BaseCryption1().KeyBlock() == startKey);
        QCOMPARE(f.form->SpeedButton3->Tag(), 1);
        QCOMPARE(f.platform.dialogRequests().size(), std::size_t(1));
        QVERIFY(f.platform.dialogRequests()[0].kind == DialogKind::Open);
        QCOMPARE(f.selectedNames(), QStringList{"x.txt"});
        QVERIFY(f.form->SpeedButton1->isEnabled());
        // The key file itself is not offered for encryption.
        QCOMPARE(f.form->FileListBox1->directory(), f.work.path());
    }

    // A key that encrypted files and is in no file: the question of "Laden" comes first, and
    // its Abbrechen keeps the key.
    void aKeyFileGivenAsksLikeLaden() {
        RunFixture f(RunFixture::Key::InNoFile);
        f.add("y.txt", pattern(1000, 6));
        f.browse();
        f.loadKeyCancelled();
        f.click("y.txt");
        f.platform.setNextAnswer(Answer::No);  // encrypt without saving the key
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QVERIFY(extendedCode(f.probe("y.txt")));
        const KeyBlockBytes key = f.form->BaseCryption1().KeyBlock();
        // Some key file to open.
        TBaseCryption other{nullptr, TestStorageKey(), f.platform};
        f.platform.setNextFileName(f.path("Other").toStdString());
        other.SetExtendedkey(false);
        other.SetCryptkey(true);
        other.SaveKey();
        QVERIFY(QFile::exists(f.path("Other.CPR")));
        f.platform.clearRecords();

        f.platform.setNextAnswer(Answer::Closed);
        f.form->OpenFiles({f.path("Other.CPR")});
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        QVERIFY(f.platform.boxes()[0].kind == QtPlatform::BoxKind::QuestionWithCancel);
        QVERIFY(f.platform.dialogRequests().empty());
        QVERIFY(f.form->BaseCryption1().KeyBlock() == key);
        // Not taken by a later dialog either.
        f.loadKeyCancelled();
        QVERIFY(f.form->BaseCryption1().KeyBlock() == key);
    }

    // The save dialogs say which key they save: the save offered first saves the current key,
    // the new key's save is the component's own dialog.
    void theSaveDialogsNameTheirKey() {
        RunFixture f(RunFixture::Key::InNoFile);
        f.add("z.txt", pattern(100, 7));
        f.browse();
        f.loadKeyCancelled();
        f.click("z.txt");
        f.platform.setNextAnswer(Answer::No);
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.clearRecords();
        f.platform.setNextAnswer(Answer::Yes);
        f.platform.setNextFileName(f.path("Alt").toStdString());
        f.platform.setNextFileName(f.path("Neu").toStdString());
        f.form->NeuerSchlssel1->trigger();
        const auto& requests = f.platform.dialogRequests();
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests[0].title, std::string("Aktuellen Tresolin sichern"));
        QCOMPARE(requests[1].title, std::string("Tresolin auf ein Medium speichern"));
        QVERIFY(QFile::exists(f.path("Alt.CPR")));
        QVERIFY(QFile::exists(f.path("Neu.CPR")));
        // A plain save keeps the component's own title.
        f.platform.setNextFileName(std::nullopt);
        f.form->SpeichernvonSchlssel1->trigger();
        QCOMPARE(requests.size(), std::size_t(3));
        QCOMPARE(requests[2].title, std::string("Tresolin auf ein Medium speichern"));
    }
};

QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
