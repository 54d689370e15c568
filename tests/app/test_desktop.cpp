// The window on a desktop: files given to the program or dropped on it open in the browser.

#include <QtTest/qtestdata.h>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "browser/FilterComboBox.h"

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
};

QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
