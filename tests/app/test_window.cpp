// The main window at start, its close guard and resize rule, help requests and the about box.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "AppTestSupport.h"
#include "browser/FilterComboBox.h"
#include "help/HookHelpSystem.h"
#include "media/Animate.h"
#include "window/SpeedButton.h"
#include "window/StorageKeyMessage.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

Q_DECLARE_METATYPE(HtmlHelpInfo)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QDir::setCurrent(QDir::tempPath()); }

    void startState() {
        WindowFixture f;
        TForm1& w = *f.form;
        QCOMPARE(w.windowTitle(), QStringLiteral("Verschlüsseln und Entschlüsseln von Dateien"));
        auto* sb1 = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton1"));
        auto* sb2 = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton2"));
        auto* sb3 = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton3"));
        auto* sb4 = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton4"));
        auto* exit = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton_Exit"));
        QVERIFY(sb1 && sb2 && sb3 && sb4 && exit);
        QVERIFY(!sb1->isEnabled());
        QVERIFY(!sb2->isEnabled());
        QVERIFY(sb3->isEnabled());
        QVERIFY(sb4->isEnabled());
        QVERIFY(exit->isEnabled());
        QCOMPARE(sb1->text(), QStringLiteral("Verschlüsseln"));
        QCOMPARE(sb2->text(), QStringLiteral("Entschlüsseln"));
        QCOMPARE(sb3->toolTip(), QStringLiteral("Laden vom Tresolin"));
        QCOMPARE(exit->toolTip(), QStringLiteral("Programm beenden"));
        for (SpeedButton* b : {sb1, exit, sb3}) QCOMPARE(b->property("Tag").toInt(), 0);

        auto* enc = w.findChild<QAction*>(QStringLiteral("VerschlsselnvonDatei1"));
        auto* dec = w.findChild<QAction*>(QStringLiteral("EntschlsselnvonDatei1"));
        QVERIFY(!enc->isEnabled());
        QVERIFY(!dec->isEnabled());
        QCOMPARE(w.ImageIndex(enc), 5);
        QCOMPARE(w.ImageIndex(dec), 7);
        QCOMPARE(enc->text(), QStringLiteral("&Verschlüsseln von Datei"));

        auto* edit = w.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        QCOMPARE(edit->text(), QStringLiteral("*.*"));
        QVERIFY(!edit->isEnabled());

        for (const char* name :
             {"SchlsselverschlsselnaufSpeichermedium1", "ErweitertenSchlsseleinsetzen1",
              "SchlsselpositionperZufallfestlegen1", "KompatibelmitVerion1001101"}) {
            auto* a = w.findChild<QAction*>(QLatin1String(name));
            QVERIFY2(a && a->isChecked(), name);
        }
        auto* newest = w.findChild<QAction*>(QStringLiteral("NeusteVersion1"));
        QVERIFY(!newest->isEnabled());
        QVERIFY(!newest->isChecked());

        TBaseCryption& c = w.BaseCryption1();
        QVERIFY(c.Cryptkey());
        QVERIFY(c.Extendedkey());
        QCOMPARE(c.KeyVersion(), TKeyVersion::Ver100_110);
        QCOMPARE(c.Fileoption(), TFunction::MANUAL);
        QCOMPARE(c.TypeOfSource(), TSourceType::FileSource);
        QCOMPARE(c.Name(), std::string("BaseCryption1"));
        QCOMPARE(TBaseCryption::ErrorCaption(), std::string("BaseCryption1 Component - Error"));

        auto* timer = w.findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 3800);
        auto* animate = w.findChild<Animate*>(QStringLiteral("Animate1"));
        QVERIFY(!animate->Active());
        QCOMPARE(animate->ResName(), QStringLiteral("MYCRYPTIONAVI"));
        QVERIFY(animate->hasClip());

        auto* filter = w.findChild<FilterComboBox*>(QStringLiteral("FilterComboBox1"));
        QCOMPARE(filter->count(), 5);
        QCOMPARE(filter->itemText(0), QStringLiteral("Alle Dateien      (*.*)"));
        QCOMPARE(filter->itemText(2), QStringLiteral("Programmdatei (*.exe,*.com,*.sys)"));
        QCOMPARE(filter->masks().at(3), QStringLiteral("*.bmp;*jpg;*.tif;*.pcx"));
        QCOMPARE(filter->mask(), QStringLiteral("*.*"));
        QVERIFY(f.platform.boxes().empty());
        QCOMPARE(w.HelpFile(), f.programDirPath() + "Tresolin.chm");
    }

    // The help file beside the program (a build tree) comes first, then the installation's
    // share/tresolin for a program in bin/; the message names the place beside the program.
    void helpFilePlace_data() {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("missingMessage");
        QTest::addColumn<QString>("folder");
        QTest::newRow("build tree") << true << false << "bin/Tresolin.chm" << false << "p";
        QTest::newRow("installed")
            << false << true << "share/tresolin/Tresolin.chm" << false << "p";
        QTest::newRow("both") << true << true << "bin/Tresolin.chm" << false << "p";
        QTest::newRow("neither") << false << false << "bin/Tresolin.chm" << true << "p";
        // A name that Windows' ANSI code page cannot hold: the paths must stay UTF-8 throughout.
        QTest::newRow("installed, folder name beyond the code page")
            << false << true << "share/tresolin/Tresolin.chm" << false
            << QString::fromUtf8("Prüfung \u2713 \u0416");
        QTest::newRow("build tree, folder name beyond the code page")
            << true << false << "bin/Tresolin.chm" << false
            << QString::fromUtf8("Prüfung \u2713 \u0416");
    }

    void helpFilePlace() {
        QFETCH(bool, beside);
        QFETCH(bool, installed);
        QFETCH(QString, expected);
        QFETCH(bool, missingMessage);
        QFETCH(QString, folder);
        QTemporaryDir temporary;
        QVERIFY(QDir(temporary.path()).mkpath(folder));
        const QDir root(temporary.filePath(folder));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("share/tresolin")));
        for (const auto& [wanted, place] : {std::pair{beside, "bin/Tresolin.chm"},
                                            std::pair{installed, "share/tresolin/Tresolin.chm"}}) {
            QFile chm(root.filePath(QString::fromUtf8(place)));
            if (wanted) QVERIFY(chm.open(QIODevice::WriteOnly));
        }
        RecordingHelp help;
        QtPlatform platform;
        platform.setScripted(true);
        platform.setProgramDir(root.path().toStdString() + "/bin/");
        TForm1 form(TestStorageKey(), platform, help);
        // Windows writes the found path with its own separators.
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(form.HelpFile())),
                 root.filePath(expected));
        QCOMPARE(platform.boxes().size(), missingMessage ? std::size_t{1} : std::size_t{0});
    }

    void startMessages_data() {
        QTest::addColumn<bool>("helpFile");
        QTest::addColumn<HtmlHelpInfo>("info");
        QTest::addColumn<bool>("missingMessage");
        QTest::addColumn<bool>("versionMessage");
        QTest::newRow("5.0") << true << HtmlHelpInfo{true, 5, 0} << false << false;
        QTest::newRow("4.73") << true << HtmlHelpInfo{true, 4, 73} << false << false;
        QTest::newRow("4.72") << true << HtmlHelpInfo{true, 4, 72} << false << true;
        QTest::newRow("3.99") << true << HtmlHelpInfo{true, 3, 99} << false << true;
        QTest::newRow("absent") << true << HtmlHelpInfo{false, 5, 0} << false << true;
        QTest::newRow("no file") << false << HtmlHelpInfo{true, 5, 0} << true << false;
        QTest::newRow("no file, old") << false << HtmlHelpInfo{true, 4, 10} << true << true;
    }

    void startMessages() {
        QFETCH(bool, helpFile);
        QFETCH(HtmlHelpInfo, info);
        QFETCH(bool, missingMessage);
        QFETCH(bool, versionMessage);
        WindowFixture f(info, helpFile);
        std::vector<std::string> expected;
        if (missingMessage)
            expected.push_back("Hilfe-Datei nicht gefunden\r" + f.programDirPath() +
                               "Tresolin.chm");
        if (versionMessage)
            expected.push_back(
                "Diese Anwendung erfordert die Installation der MS HTML Help 1.2 oder höher");
        const auto& boxes = f.platform.boxes();
        QCOMPARE(boxes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(boxes[i].caption, std::string("Tresolin 1.0.12.12"));
            QCOMPARE(boxes[i].text, expected[i]);
            QVERIFY(boxes[i].kind == QtPlatform::BoxKind::Message);
        }
        // The window opens with its defaults and the hook is there all the same.
        QVERIFY(f.form->HelpHook() != nullptr);
        QVERIFY(f.form->BaseCryption1().Extendedkey());
    }

    void closeGuard_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("help present") << true;
        QTest::newRow("help absent") << false;
    }

    void closeGuard() {
        QFETCH(bool, present);
        WindowFixture f({present, 5, 0});
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* exit = w.findChild<SpeedButton*>(QStringLiteral("SpeedButton_Exit"));
        exit->SetTag(1);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(f.help.closeAllCalls, 0);
        QVERIFY(w.HelpHook() != nullptr);
        exit->SetTag(0);
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        // Closed once by the window and once more when the hook is freed.
        QCOMPARE(f.help.closeAllCalls, present ? 2 : 0);
        QVERIFY(w.HelpHook() == nullptr);
        // Without the hook nobody answers help requests any more.
        QVERIFY(!ApplicationHelp::HelpContext(2));
    }

    void exitCommandsClose() {
        WindowFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->findChild<QAction*>(QStringLiteral("Beenden1"))->trigger();
        QVERIFY(!f.form->isVisible());
        WindowFixture g;
        g.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(g.form.get()));
        QTest::mouseClick(g.form->findChild<SpeedButton*>(QStringLiteral("SpeedButton_Exit")),
                          Qt::LeftButton);
        QVERIFY(!g.form->isVisible());
    }

    void resizeRule() {
        QVERIFY(TForm1::FormCanResize(458, 390));
        for (auto [w, h] : {std::pair{490, 400}, {458, 391}, {459, 390}, {600, 500}, {0, 0}})
            QVERIFY(!TForm1::FormCanResize(w, h));

        WindowFixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize opened = w.size();
        // Minimum = maximum in the hints: a window manager offers no border drag and no
        // maximise; the title bar has no maximise button.
        QCOMPARE(w.minimumSize(), opened);
        QCOMPARE(w.maximumSize(), opened);
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
        w.resize(700, 500);
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), opened);
        w.move(10, 20);
        QCoreApplication::processEvents();
        QCOMPARE(w.size(), opened);
        for (auto [ow, oh] : {std::pair{490, 400}, {458, 391}, {700, 500}}) {
            QVERIFY(!w.RequestOuterSize(ow, oh));
            QCOMPARE(w.size(), opened);
        }
        // The one accepted outer size, the window with its frame; the hints follow it.
        QVERIFY(w.RequestOuterSize(458, 390));
        QCoreApplication::processEvents();
        const QSize frame = w.frameGeometry().size() - w.geometry().size();
        const QSize client = QSize(458, 390) - (frame.isEmpty() ? QSize(8, 28) : frame);
        QCOMPARE(w.size(), client);
        QCOMPARE(w.minimumSize(), client);
        QCOMPARE(w.maximumSize(), client);
    }

    void aboutBoxHasOnlyTheCloseBox() {
        WindowFixture f;
        TAboutBox& box = *f.about;
        QCOMPARE(box.minimumSize(), QSize(298, 273));
        QCOMPARE(box.maximumSize(), QSize(298, 273));
        const Qt::WindowFlags flags = box.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    }

    void opensCentredWithItsFrame() {
        WindowFixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect area = w.screen()->availableGeometry();
        const QRect outer = w.frameGeometry();
        const QSize frame = outer.size() - w.geometry().size();
        const QSize size = w.size() + (frame.isEmpty() ? QSize(8, 28) : frame);
        // Within a pixel of the centre (odd differences round down).
        QVERIFY(qAbs(outer.x() - (area.x() + (area.width() - size.width()) / 2)) <= 1);
        QVERIFY(qAbs(outer.y() - (area.y() + (area.height() - size.height()) / 2)) <= 1);
    }

    // Keyboard focus shows on the tool buttons and the lists.
    void focusIsVisible_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"SpeedButton3", "SpeedButton_Exit", "DirectoryListBox1", "FileListBox1"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void focusIsVisible() {
        QFETCH(QString, name);
        WindowFixture f;
        TForm1& w = *f.form;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* control = w.findChild<QWidget*>(name);
        QVERIFY(control);
        w.Edit1->setEnabled(true);
        w.Edit1->setFocus(Qt::TabFocusReason);
        QVERIFY(!control->hasFocus());
        const QImage without = control->grab().toImage();
        // Reached with the Tab key, as a keyboard user does.
        for (int i = 0; i < 20 && !control->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(control->hasFocus());
        // Visible means a clear change of colour around the control, not a faint tint: pixels
        // that changed by more than a third of the colour range, half its perimeter at least.
        const QImage with = control->grab().toImage();
        QCOMPARE(with.size(), without.size());
        int strong = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
                const int change = qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                                   qAbs(a.blue() - b.blue());
                strong += change > 255 ? 1 : 0;
            }
        QVERIFY2(strong >= with.width() + with.height(), qPrintable(QString::number(strong)));
    }

    void helpTopics() {
        WindowFixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        w.findChild<QAction*>(QStringLiteral("Hilfe1"))->trigger();
        QCOMPARE(f.help.shown.size(), std::size_t(1));
        QCOMPARE(f.help.shown[0].first, f.programDirPath() + "Tresolin.chm");
        QCOMPARE(f.help.shown[0].second, 2);

        // F1 on a highlighted menu command asks for that command's number.
        const std::vector<std::pair<const char*, int>> commands{
            {"LadenvonSchlssel1", 233},
            {"SpeichernvonSchlssel1", 235},
            {"NeuerSchlssel1", 231},
            {"ErweitertenSchlsseleinsetzen1", 242},
            {"Info2", 26}};
        for (const auto& [name, number] : commands) {
            auto* action = w.findChild<QAction*>(QLatin1String(name));
            QMenu* menu = nullptr;
            for (QMenu* m : w.findChildren<QMenu*>())
                if (m->actions().contains(action)) menu = m;
            QVERIFY(menu);
            menu->popup(w.mapToGlobal(QPoint(20, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            menu->setActiveAction(action);
            f.help.shown.clear();
            QTest::keyClick(menu, Qt::Key_F1);
            QCOMPARE(f.help.shown.size(), std::size_t(1));
            QCOMPARE(f.help.shown[0].second, number);
            menu->close();
        }

        // F1 in the main window itself: its own number.
        f.help.shown.clear();
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(f.help.shown.size(), std::size_t(1));
        QCOMPARE(f.help.shown[0].second, 2);

        // F1 in the about box: 26.
        f.help.shown.clear();
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box == f.about.get());
            QTest::keyClick(box, Qt::Key_F1);
            QTest::keyClick(box, Qt::Key_Return);
        });
        w.findChild<QAction*>(QStringLiteral("Info2"))->trigger();
        QCOMPARE(f.help.shown.size(), std::size_t(1));
        QCOMPARE(f.help.shown[0].second, 26);
    }

    void helpWithoutEngine() {
        WindowFixture f({false, 0, 0});
        f.platform.clearRecords();
        f.form->findChild<QAction*>(QStringLiteral("Hilfe1"))->trigger();
        QVERIFY(f.help.shown.empty());
        QCOMPARE(f.platform.boxes().size(), std::size_t(1));
        QCOMPARE(f.platform.boxes()[0].text,
                 std::string("MS Html Help is not installed on this PC."));
    }

    void infoTwiceShowsTheSameBox() {
        WindowFixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVector<QWidget*> seen;
        for (int i = 0; i < 2; ++i) {
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                seen << box;
                if (box) QTest::keyClick(box, Qt::Key_Return);  // the default button: OK
            });
            w.findChild<QAction*>(QStringLiteral("Info2"))->trigger();
            QVERIFY(!f.about->isVisible());
        }
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0] == f.about.get());
        QVERIFY(seen[1] == f.about.get());
        QCOMPARE(f.about->windowTitle(), QStringLiteral("Info"));
        QCOMPARE(f.about->findChild<QLabel*>(QStringLiteral("Version"))->text(),
                 QStringLiteral("Version 1.0.12.20"));
        QCOMPARE(f.about->findChild<QLabel*>(QStringLiteral("Comments"))->text(),
                 QStringLiteral("Verschlüsselt oder entschlüsselt alle Arten von Daten.  Ob Text, "
                                "Programme und Grafiken ... usw."));
        QVERIFY(f.about->findChild<QPushButton*>(QStringLiteral("OKButton"))->isDefault());
    }

    // A start without a storage key names the places this system's program looks at; the
    // error's own text is shown as it is, even where it looks like a placeholder.
    void storageKeyMessage_data() {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("places");
#ifdef Q_OS_WIN
        const QString programData = QDir::toNativeSeparators(qEnvironmentVariable("ProgramData"));
        QVERIFY(!programData.isEmpty());
        QTest::newRow("installed") << "C:\\Program Files\\Tresolin\\"
                                   << "neben dem Programm oder in " + programData + "\\Tresolin";
        QTest::newRow("unpacked anywhere")
            << "D:\\usr\\bin\\"
            << "neben dem Programm oder in " + programData + "\\Tresolin";
#else
        QTest::newRow("installed in /usr") << "/usr/bin/"
                                           << "neben dem Programm oder in /etc/tresolin";
        QTest::newRow("installed in /opt/tresolin")
            << "/opt/tresolin/bin/"
            << "neben dem Programm oder in /opt/tresolin/etc/tresolin";
#endif
    }
    void storageKeyMessage() {
        QFETCH(QString, programDir);
        QFETCH(QString, places);
        const QString message = StorageKeyMessage("Speicherschlüssel nicht gefunden, gesucht: x%2",
                                                  programDir.toStdString());
        QCOMPARE(message, QStringLiteral("Der Speicherschlüssel des Programms kann nicht gelesen "
                                         "werden:\nSpeicherschlüssel nicht gefunden, gesucht: "
                                         "x%2\n\nOhne ihn lassen sich Schlüsseldateien nicht "
                                         "sicher speichern oder laden. Bitte die Datei "
                                         "\"storage.key\" ") +
                              places +
                              QStringLiteral(" wiederherstellen oder TRESOLIN_STORAGE_KEY auf sie "
                                             "setzen."));
#ifdef Q_OS_WIN
        QVERIFY2(!message.contains(QLatin1String("/etc")), qPrintable(message));
#endif
    }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
