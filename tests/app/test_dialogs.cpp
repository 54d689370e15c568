// The toolkit's file dialog as the key commands show it, driven as a user drives it: the name
// typed stays a name when the filter changes, one question per replaced file (the program's),
// German columns that show their texts whole, and nothing written to the toolkit's settings.

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "platform/FileDialog.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

namespace {

// Runs `command` while `onDialog` acts in each file dialog that opens (once per dialog) and
// every box that opens is noted and closed with its default answer.
struct DialogDriver {
    std::function<void(QFileDialog*)> onDialog;
    QStringList boxes;

    void run(const std::function<void()>& command) {
        QFileDialog* handled = nullptr;
        int ticks = 0;
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // A dialog that a failed check left open is closed, so the test ends.
            if (++ticks > 500 && handled && QApplication::activeModalWidget() == handled) {
                boxes << QStringLiteral("<dialog left open>");
                handled->reject();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (dialog == handled) return;
                handled = dialog;
                onDialog(dialog);
            }
        });
        driver.start();
        command();
        driver.stop();
    }
};

// The window shown, its boxes and dialogs the toolkit's own.
struct ShownWithRealDialogs : WindowFixture {
    ShownWithRealDialogs() {
        platform.setScripted(false);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
};

QLineEdit* nameField(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void accept(QFileDialog* dialog) {
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;

private slots:
    void initTestCase() {
        InitResources();
        QDir::setCurrent(QDir::tempPath());
        // Where the toolkit would keep its settings: a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }

    // "a.cpr" typed, then the filter "Alle Dateien" chosen: the toolkit would make the name
    // "a.*" and the key would be written under it.
    void theTypedNameSurvivesAFilterChange() {
        ShownWithRealDialogs f;
        const QString typed = f.programDir.filePath(QStringLiteral("a.cpr"));
        QString afterFilter;
        DialogDriver driver;
        driver.onDialog = [&](QFileDialog* dialog) {
            QLineEdit* name = nameField(dialog);
            QVERIFY(name);
            name->setText(typed);
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(types);
            QCOMPARE(types->count(), 2);
            // Chosen by the keyboard, as a user would.
            QTest::keyClick(types, Qt::Key_Down);
            QCOMPARE(types->currentIndex(), 1);
            afterFilter = name->text();
            accept(dialog);
        };
        driver.run([&] { f.form->SpeichernvonSchlssel1->trigger(); });
        QCOMPARE(afterFilter, typed);
        QCOMPARE(QFileInfo(typed).size(), 65540);
        QVERIFY(QDir(f.programDir.path()).entryList({QStringLiteral("a.\\*")}).isEmpty());
        QVERIFY(!QFile::exists(f.programDir.filePath(QStringLiteral("a.*"))));
        QVERIFY(driver.boxes.isEmpty());
    }

    // A name with a wildcard, typed as such, is refused in the dialog, which stays open.
    void aWildcardNameIsRefused() {
        ShownWithRealDialogs f;
        int tries = 0;
        DialogDriver driver;
        driver.onDialog = [&](QFileDialog* dialog) {
            nameField(dialog)->setText(f.programDir.filePath(QStringLiteral("b.*")));
            ++tries;
            // Accepted, refused with a box (closed by the driver), then given up.
            QTimer::singleShot(0, dialog, [dialog] {
                QMetaObject::invokeMethod(dialog, "accept");
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            });
        };
        driver.run([&] { f.form->SpeichernvonSchlssel1->trigger(); });
        QCOMPARE(tries, 1);
        QCOMPARE(driver.boxes, QStringList{FileDialog::kWildcardRefusal});
        QCOMPARE(QDir(f.programDir.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("Tresolin.chm")});
    }

    // Saving the key again over its own file: the bytes are the same, and no question comes,
    // neither the program's nor the toolkit's.
    void oneQuestionAtMostPerReplacedFile() {
        ShownWithRealDialogs f;
        const QString file = f.programDir.filePath(QStringLiteral("k.CPR"));
        DialogDriver driver;
        driver.onDialog = [&](QFileDialog* dialog) {
            nameField(dialog)->setText(file);
            accept(dialog);
        };
        driver.run([&] { f.form->SpeichernvonSchlssel1->trigger(); });
        const QByteArray first = readAll(file);
        QCOMPARE(first.size(), 65540);
        driver.run([&] { f.form->SpeichernvonSchlssel1->trigger(); });
        QCOMPARE(driver.boxes, QStringList());
        QCOMPARE(readAll(file), first);
    }

    // The dialog's columns show their German texts whole, dates in German, and it writes no
    // settings file with the folders where keys were saved.
    void germanColumnsAndNoSettingsFile() {
        ShownWithRealDialogs f;
        const QString file = f.programDir.filePath(QStringLiteral("vorhanden.cpr"));
        writeAll(file, QByteArray(65540, 'k'));
        const QDateTime modified = QFileInfo(file).lastModified();
        QStringList clipped;
        QString dateShown;
        DialogDriver driver;
        driver.onDialog = [&](QFileDialog* dialog) {
            dialog->setDirectory(f.programDir.path());
            auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(details);
            dialog->setViewMode(QFileDialog::Detail);
            QTRY_VERIFY(details->model()->rowCount(details->rootIndex()) > 0);
            // The toolkit's model fetches a file's details on a thread of its own, after its
            // name: wait for the date of the one file before the columns are measured.
            const auto dateOfTheFile = [details]() -> QString {
                const QAbstractItemModel* m = details->model();
                for (int row = 0; row < m->rowCount(details->rootIndex()); ++row) {
                    if (m->index(row, 0, details->rootIndex()).data() ==
                        QStringLiteral("vorhanden.cpr"))
                        return m->index(row, 3, details->rootIndex()).data().toString();
                }
                return QString();
            };
            QTRY_VERIFY(!dateOfTheFile().isEmpty());
            QCoreApplication::processEvents();
            const QAbstractItemModel* model = details->model();
            for (int row = 0; row < model->rowCount(details->rootIndex()); ++row) {
                for (int column = 1; column < model->columnCount(details->rootIndex()); ++column) {
                    const QModelIndex index = model->index(row, column, details->rootIndex());
                    const QString text = index.data().toString();
                    if (column == 3 && model->index(row, 0, details->rootIndex()).data() ==
                                           QStringLiteral("vorhanden.cpr"))
                        dateShown = text;
                    const int needed = details->fontMetrics().horizontalAdvance(text);
                    if (details->header()->sectionSize(column) < needed) clipped << text;
                }
            }
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        };
        driver.run([&] { f.form->SpeichernvonSchlssel1->trigger(); });
        QCOMPARE(clipped, QStringList());
        QCOMPARE(driver.boxes, QStringList());
        QCOMPARE(dateShown, QLocale(QLocale::German).toString(modified, QLocale::ShortFormat));
        QVERIFY(!QFile::exists(config_.filePath(QStringLiteral("QtProject.conf"))));
        QCOMPARE(QDir(config_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_MAIN(DialogsTest)
#include "test_dialogs.moc"
