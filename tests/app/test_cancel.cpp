// Cancelling a batch run: the question, what stops, and what the files look like afterwards.

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "platform/RunProgress.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

namespace {

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class CancelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir::setCurrent(QDir::tempPath()); }

    // Three selected files, cancelled in the middle of the second: the first is done, the
    // second has exactly its bytes from before the run, the third was never begun.
    void cancelMidFile_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("cancel button, encryption") << "button" << true;
        QTest::newRow("Escape, encryption") << "escape" << true;
        QTest::newRow("close box, encryption") << "close" << true;
        QTest::newRow("cancel button, decryption") << "button" << false;
    }
    void cancelMidFile() {
        QFETCH(QString, trigger);
        QFETCH(bool, encrypt);
        RunFixture f;
        const QStringList names{"1.bin", "2.bin", "3.bin"};
        f.add("1.bin", pattern(150000, 11));
        f.add("2.bin", pattern(1500000, 12));  // many blocks
        f.add("3.bin", pattern(150000, 13));
        f.browse();
        f.loadKeyCancelled();
        if (!encrypt) {
            f.selectAll(names);
            QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
            for (const QString& n : names) QVERIFY(extendedCode(f.probe(n)));
            f.form->Timer1Timer();
        }
        QMap<QString, QByteArray> before;
        for (const QString& n : names) before[n] = readAll(f.path(n));
        f.selectAll(names);
        f.platform.clearRecords();

        int pumpsInSecond = 0;
        bool asked = false;
        int percentAtCancel = -1;
        f.platform.setOnProcessMessages([&] {
            if (f.form->RunProgress1->fileIndex() != 2 || ++pumpsInSecond != 3) return;
            percentAtCancel = f.form->RunProgress1->percent();
            f.platform.setNextAnswer(Answer::Yes);
            if (trigger == "button") {
                QVERIFY(f.form->CancelButton1->isVisible());
                QVERIFY(f.form->CancelButton1->isEnabled());
                QTest::mouseClick(f.form->CancelButton1, Qt::LeftButton);
            } else if (trigger == "escape") {
                QTest::keyClick(f.form->CancelButton1, Qt::Key_Escape);
            } else {
                QVERIFY(!f.form->close());
            }
            asked = !f.platform.boxes().empty();
        });
        QTest::mouseClick(encrypt ? f.form->SpeedButton1 : f.form->SpeedButton2, Qt::LeftButton);
        f.platform.setOnProcessMessages({});

        QVERIFY(asked);
        QVERIFY(pumpsInSecond >= 3);
        // Cancelled in the middle of the second file.
        QVERIFY(percentAtCancel > 0 && percentAtCancel < 100);
        // The first file is done, the others are as they were, and nothing else is left.
        QCOMPARE(f.probe("1.bin") != 0, encrypt);
        QVERIFY(readAll(f.path("1.bin")) != before["1.bin"]);
        QCOMPARE(readAll(f.path("2.bin")), before["2.bin"]);
        QCOMPARE(readAll(f.path("3.bin")), before["3.bin"]);
        QCOMPARE(namesIn(f.work.path()), names);
        // Those not done stay selected, ready for another run.
        QCOMPARE(f.selectedNames(), (QStringList{"2.bin", "3.bin"}));
        // Idle again.
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
        QCOMPARE(f.form->SpeedButton1->Tag(), 0);
        QVERIFY(f.form->FileListBox1->isEnabled());
        QVERIFY(f.form->Beenden1->isEnabled());
        QVERIFY(!f.form->CancelButton1->isVisible());
        QVERIFY(!f.platform.cancelRequested());

        // The question, then what was done and what not.
        const auto& boxes = f.platform.boxes();
        QCOMPARE(boxes.size(), std::size_t(2));
        QVERIFY(boxes[0].kind == QtPlatform::BoxKind::Question);
        QVERIFY(boxes[0].text.rfind("Vorgang abbrechen?", 0) == 0);
        QVERIFY(boxes[1].kind == QtPlatform::BoxKind::Message);
        const QString report = QString::fromStdString(boxes[1].text);
        QVERIFY2(report.contains(encrypt ? "Verschlüsselt: 1 Datei." : "Entschlüsselt: 1 Datei."),
                 qPrintable(report));
        QVERIFY2(report.contains("Unverändert: „2.bin“ (war in Arbeit)."), qPrintable(report));
        QVERIFY2(report.contains("Nicht begonnen: 1 Datei."), qPrintable(report));

        // Closing asked during the run closes the window once the run has stopped.
        if (trigger == "close")
            QTRY_VERIFY(!f.form->isVisible());
        else
            QVERIFY(f.form->isVisible());

        // The files not done are processed by the next run as if nothing had happened.
        if (trigger != "close") {
            f.platform.clearRecords();
            QTest::mouseClick(encrypt ? f.form->SpeedButton1 : f.form->SpeedButton2,
                              Qt::LeftButton);
            QVERIFY(f.platform.boxes().empty());
            for (const char* n : {"2.bin", "3.bin"}) QCOMPARE(f.probe(n) != 0, encrypt);
            QCOMPARE(namesIn(f.work.path()), names);
        }
    }

    // After a cancel the list shows the file that was in work, and the name field names it.
    void afterACancelTheFileInWorkIsShown() {
        RunFixture f;
        for (int i = 0; i < 40; ++i)
            f.add(QStringLiteral("%1.bin").arg(i, 2, 10, QLatin1Char('0')), pattern(1000, i));
        f.add("41.bin", pattern(1500000, 41));  // many blocks, far down the list
        f.add("42.bin", pattern(1000, 42));
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"00.bin", "41.bin", "42.bin"});
        f.platform.clearRecords();
        int pumps = 0;
        f.platform.setOnProcessMessages([&] {
            if (f.form->RunProgress1->fileIndex() != 2 || ++pumps != 3) return;
            f.platform.setNextAnswer(Answer::Yes);
            QTest::mouseClick(f.form->CancelButton1, Qt::LeftButton);
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        QCOMPARE(f.selectedNames(), (QStringList{"41.bin", "42.bin"}));
        QCOMPARE(f.form->Edit1->text(), QStringLiteral("41.bin"));
        QCOMPARE(f.form->FileListBox1->currentRow(), f.row("41.bin"));
    }

    // No is the answer by default (Enter and Escape in the box): the run goes on to the end.
    void theQuestionDefaultsToNo() {
        RunFixture f;
        f.add("a.bin", pattern(1200000, 14));
        f.add("b.bin", pattern(1000, 15));
        f.browse();
        f.loadKeyCancelled();
        f.selectAll({"a.bin", "b.bin"});
        // The real box, answered with Enter.
        f.platform.setScripted(false);
        bool defaultIsNo = false;
        QString text;
        bool asked = false;
        f.platform.setOnProcessMessages([&] {
            if (asked) return;
            asked = true;
            QTimer::singleShot(0, f.form.get(), [&] {
                QTimer::singleShot(50, f.form.get(), [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box) return;
                    text = box->text();
                    defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                    QTest::keyClick(box, Qt::Key_Return);
                });
                f.form->CancelButton1->click();
            });
        });
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.platform.setOnProcessMessages({});
        f.platform.setScripted(true);
        QVERIFY(asked);
        QVERIFY2(text.startsWith("Vorgang abbrechen?"), qPrintable(text));
        QVERIFY(defaultIsNo);
        QVERIFY(extendedCode(f.probe("a.bin")));
        QVERIFY(extendedCode(f.probe("b.bin")));
        QVERIFY(f.selectedNames().isEmpty());
        QCOMPARE(f.form->SpeedButton_Exit->Tag(), 0);
    }

    // Escape and the cancel button outside a run ask nothing.
    void nothingToCancelWhenIdle() {
        RunFixture f;
        f.browse();
        QVERIFY(!f.form->CancelButton1->isVisible());
        QTest::keyClick(f.form->FileListBox1, Qt::Key_Escape);
        QVERIFY(!f.form->CancelRunClick());
        QVERIFY(f.platform.boxes().empty());
        QVERIFY(!f.platform.cancelRequested());
    }
};

QTEST_MAIN(CancelTest)
#include "test_cancel.moc"
