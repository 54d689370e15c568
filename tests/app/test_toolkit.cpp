// The window's own toolkit layers: file masks and the file list, the drive list, the AVI
// reader, and the help file's context map.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "browser/DirectoryListBox.h"
#include "browser/DriveComboBox.h"
#include "browser/FileListBox.h"
#include "browser/FileMask.h"
#include "help/ChmFile.h"
#include "help/ChmHelpApi.h"
#include "help/HelpViewer.h"
#include "media/AviClip.h"
#include "media/ImageList.h"
#include "platform/QtPlatform.h"

using namespace tresolin::app;

namespace {

void writeFile(const QString& path, const QByteArray& data = "x") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void put32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
void put16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray out(id, 4);
    put32(out, quint32(body.size()));
    out += body;
    if (body.size() & 1) out.append('\0');
    return out;
}
QByteArray list(const char* type, const char* listType, const QByteArray& body) {
    return chunk(type, QByteArray(listType, 4) + body);
}

// A small clip: width x height, the given bit count, top-down when asked, one chunk per frame.
QByteArray makeAvi(int width, int height, int bits, bool topDown, const QList<QByteArray>& frames,
                   quint32 compression = 0, const char* frameId = "00dc") {
    QByteArray avih;
    put32(avih, 200000);
    for (int i = 0; i < 7; ++i) put32(avih, 0);
    put32(avih, quint32(width));
    put32(avih, quint32(height));
    for (int i = 0; i < 4; ++i) put32(avih, 0);
    QByteArray strh("vids", 4);
    put32(strh, 0);
    put32(strh, 0);
    put32(strh, 0);
    put32(strh, 0);
    put32(strh, 1);   // scale
    put32(strh, 10);  // rate: 100 ms a frame
    for (int i = 0; i < 7; ++i) put32(strh, 0);
    QByteArray strf;
    put32(strf, 40);
    put32(strf, quint32(width));
    put32(strf, quint32(topDown ? -height : height));
    put16(strf, 1);
    put16(strf, quint16(bits));
    put32(strf, compression);
    for (int i = 0; i < 5; ++i) put32(strf, 0);
    QByteArray movi;
    for (const QByteArray& f : frames) movi += chunk(frameId, f);
    const QByteArray hdrl =
        list("LIST", "hdrl",
             chunk("avih", avih) + list("LIST", "strl", chunk("strh", strh) + chunk("strf", strf)));
    return list("RIFF", "AVI ",
                hdrl + list("LIST", "movi", movi) + chunk("JUNK", QByteArray(3, '\0')));
}

}  // namespace

class ToolkitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitResources(); }

    void masks_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("all, with dot") << "*.*"
                                       << "a.txt" << true;
        QTest::newRow("all, without dot") << "*.*"
                                          << "README" << true;
        QTest::newRow("case") << "*.txt;*.doc"
                              << "BRIEF.DOC" << true;
        QTest::newRow("second pattern") << "*.txt;*.doc"
                                        << "x.doc" << true;
        QTest::newRow("no pattern fits") << "*.txt;*.doc"
                                         << "x.docx" << false;
        QTest::newRow("jpg without dot") << "*.bmp;*jpg;*.tif;*.pcx"
                                         << "photojpg" << true;
        QTest::newRow("jpg with dot") << "*.bmp;*jpg;*.tif;*.pcx"
                                      << "photo.JPG" << true;
        QTest::newRow("jpeg") << "*.bmp;*jpg;*.tif;*.pcx"
                              << "photo.jpeg" << false;
        QTest::newRow("key file") << "*.cpr"
                                  << "KEY20261215.CPR" << true;
        QTest::newRow("key backup") << "*.cpr"
                                    << "KEY.cpr.bak" << false;
        QTest::newRow("question mark") << "a?c.txt"
                                       << "abc.txt" << true;
        QTest::newRow("question mark needs one") << "a?c.txt"
                                                 << "ac.txt" << false;
        QTest::newRow("backtracking") << "*a*b"
                                      << "xaxxab" << true;
        QTest::newRow("blanks around") << " *.txt ; *.doc "
                                       << "y.doc" << true;
    }

    void masks() {
        QFETCH(QString, mask);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(FileMask(mask).matches(name), matches);
    }

    void fileListFillsSortedAndFiltered() {
        QTemporaryDir dir;
        for (const char* name : {"b.TXT", "a.txt", "C.doc", ".hidden.txt", "Setup.EXE", "z.bat",
                                 "notes.docx", "A.txt"})
            writeFile(dir.filePath(QLatin1String(name)));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));

        QLineEdit edit;
        FileListBox list;
        list.setFileEdit(&edit);
        QSignalSpy changed(&list, &FileListBox::changed);
        list.setDirectory(dir.path());
        QStringList shown;
        for (int i = 0; i < list.count(); ++i) shown << list.item(i)->text();
        QCOMPARE(shown, (QStringList{"A.txt", "a.txt", "b.TXT", "C.doc", "notes.docx", "Setup.EXE",
                                     "z.bat"}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(edit.text(), QStringLiteral("*.*"));

        list.setMask(QStringLiteral("*.txt;*.doc"));
        shown.clear();
        for (int i = 0; i < list.count(); ++i) shown << list.item(i)->text();
        QCOMPARE(shown, (QStringList{"A.txt", "a.txt", "b.TXT", "C.doc"}));
        QCOMPARE(edit.text(), QStringLiteral("*.txt;*.doc"));
        QCOMPARE(changed.count(), 2);

        // One picture for programs, another for the rest.
        QVERIFY(FileListBox::isProgramFile(QStringLiteral("Setup.EXE")));
        QVERIFY(FileListBox::isProgramFile(QStringLiteral("x.pif")));
        QVERIFY(!FileListBox::isProgramFile(QStringLiteral("x.exe.txt")));
        list.setMask(QStringLiteral("*.*"));
        const int exeRow = 5, txtRow = 0;
        QVERIFY(list.item(exeRow)->icon().cacheKey() != list.item(txtRow)->icon().cacheKey());
        QVERIFY(!list.item(exeRow)->icon().isNull());
    }

    void fileListNameAndUserSelection() {
        QTemporaryDir dir;
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            writeFile(dir.filePath(QLatin1String(name)));
        QLineEdit edit;
        FileListBox list;
        list.setFileEdit(&edit);
        list.setDirectory(dir.path());
        list.resize(200, 120);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy clicked(&list, &FileListBox::clicked);
        QSignalSpy changed(&list, &FileListBox::changed);
        QCOMPARE(list.fileName(), QString());

        // A click on "three.txt" (row 1 of one, three, two).
        const QRect r = list.visualItemRect(list.item(1));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(list.fileName(), dir.path() + QStringLiteral("/three.txt"));
        QCOMPARE(edit.text(), QStringLiteral("three.txt"));
        QVERIFY(clicked.count() >= 1);
        QCOMPARE(changed.count(), 1);

        // Deselecting the focused row by program: the name is empty, no event runs.
        const int clicks = clicked.count();
        list.setSelected(1, false);
        QCOMPARE(list.fileName(), QString());
        QCOMPARE(clicked.count(), clicks);
    }

    void mountedVolumes() {
        const QList<MountedVolume> mounts{
            {"/", "overlay"},
            {"/proc", "proc"},
            {"/dev", "tmpfs"},
            {"/media/usb stick", "vfat"},
            {"/home", "ext4"},
            {"/sys", "sysfs"},
            {"/data", "xfs"},
            {"/data", "xfs"},  // mounted twice, listed once
            {"/run/user/1000", "tmpfs"},
            {"/run/lock", "tmpfs"},
            {"/run/media/anna/KARTE", "exfat"},
            {"/var/run/x", "tmpfs"},
            {"/snap/core22/864", "squashfs"},
            {"/etc/hosts", "ext4"},
            {"/srv/proc", "ext4"},
            {"/devices", "ext4"},
        };
        QCOMPARE(VolumesToBrowse(mounts),
                 (QStringList{"/", "/data", "/devices", "/home", "/media/usb stick",
                              "/run/media/anna/KARTE", "/srv/proc"}));
        DriveComboBox drives;
        drives.setVolumes(VolumesToBrowse(mounts));
        QCOMPARE(drives.driveOf(QStringLiteral("/home/anna/x")), QStringLiteral("/home"));
        QCOMPARE(drives.driveOf(QStringLiteral("/homework")), QStringLiteral("/"));
        QCOMPARE(drives.driveOf(QStringLiteral("/data")), QStringLiteral("/data"));
        QCOMPARE(drives.driveOf(QStringLiteral("/run/media/anna/KARTE/a")),
                 QStringLiteral("/run/media/anna/KARTE"));
    }

    void folderListShowsPathThenSubfolders() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("inner/zeta"));
        QDir(dir.path()).mkpath(QStringLiteral("inner/Alpha"));
        const QString before = QDir::currentPath();
        DirectoryListBox box;
        box.setDirectory(dir.filePath(QStringLiteral("inner")));
        const QStringList parts =
            dir.filePath(QStringLiteral("inner")).split(u'/', Qt::SkipEmptyParts);
        QCOMPARE(box.count(), 1 + parts.size() + 2);
        QCOMPARE(box.item(0)->text(), QStringLiteral("/"));
        QCOMPARE(box.item(parts.size())->text(), QStringLiteral("inner"));
        QCOMPARE(box.item(parts.size() + 1)->text(), QStringLiteral("Alpha"));
        QCOMPARE(box.item(parts.size() + 2)->text(), QStringLiteral("zeta"));
        QCOMPARE(QDir::currentPath(), QDir(dir.filePath(QStringLiteral("inner"))).canonicalPath());
        QSignalSpy moved(&box, &DirectoryListBox::directoryChanged);
        box.setCurrentRow(parts.size() + 2);
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(box.directory(), dir.filePath(QStringLiteral("inner/zeta")));
        QDir::setCurrent(before);
    }

    void generatedClips() {
        for (const char* name : {"MYCRYPTIONAVI", "MYDECRYPTIONAVI"}) {
            QString error;
            const auto clip =
                AviClip::load(QStringLiteral(":/clips/%1.avi").arg(QLatin1String(name)), &error);
            QVERIFY2(clip.has_value(), qPrintable(error));
            QCOMPARE(clip->frameCount(), 22);
            QCOMPARE(clip->width(), 36);
            QCOMPARE(clip->height(), 36);
            QCOMPARE(clip->microSecondsPerFrame(), 200000);
            QVERIFY(clip->frame(0) != clip->frame(5));
        }
    }

    void aviRowOrder_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("topDown");
        QTest::newRow("24 bit, bottom-up") << 24 << false;
        QTest::newRow("24 bit, top-down") << 24 << true;
        QTest::newRow("32 bit, bottom-up") << 32 << false;
    }

    void aviRowOrder() {
        QFETCH(int, bits);
        QFETCH(bool, topDown);
        // 3 x 2 pixels: the first stored row is red, the second blue; rows padded to 4 bytes.
        const int bpp = bits / 8;
        const int stride = ((3 * bpp + 3) / 4) * 4;
        QByteArray frame(stride * 2, '\0');
        for (int x = 0; x < 3; ++x) {
            frame[x * bpp + 2] = char(255);           // first stored row: red (B, G, R order)
            frame[stride + x * bpp + 0] = char(255);  // second stored row: blue
        }
        const auto clip = AviClip::parse(makeAvi(3, 2, bits, topDown, {frame, frame}));
        QVERIFY(clip.has_value());
        QCOMPARE(clip->frameCount(), 2);
        QCOMPARE(clip->microSecondsPerFrame(), 100000);
        const QRgb top = clip->frame(0).pixel(1, 0);
        const QRgb bottom = clip->frame(0).pixel(1, 1);
        // Bottom-up files store the lowest row first.
        QCOMPARE(top, topDown ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        QCOMPARE(bottom, topDown ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    }

    void aviRefusals() {
        const QByteArray frame(12, '\0');
        QString error;
        QVERIFY(!AviClip::parse(makeAvi(2, 2, 24, false, {frame}, 0x47504A4D /* MJPG */), &error));
        QVERIFY(error.contains(QStringLiteral("compressed")));
        QVERIFY(!AviClip::parse(makeAvi(2, 2, 24, false, {QByteArray(5, '\0')}), &error));
        QVERIFY(!AviClip::parse(QByteArray("RIFF\4\0\0\0WAVE"), &error));
        QByteArray cut = makeAvi(2, 2, 24, false, {frame});
        cut.chop(30);
        QVERIFY(!AviClip::parse(cut, &error));
    }

    void boxTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("LF CR") << "Fehler\n\rDatei"
                               << "Fehler\nDatei";
        QTest::newRow("LF CR twice") << "a\n\r\n\rb"
                                     << "a\n\nb";
        QTest::newRow("CR LF twice") << "a\r\n\r\nb"
                                     << "a\n\nb";
        QTest::newRow("lone CR") << "nicht gefunden\r/x/Tresolin.chm"
                                 << "nicht gefunden\n/x/Tresolin.chm";
        QTest::newRow("umlauts") << "höher"
                                 << "höher";
    }

    void boxTexts() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(QtPlatform::displayText(text.toStdString()), shown);
    }

    void dialogFilters() {
        QCOMPARE(QtPlatform::nameFilters("Tresolin (*.cpr)|*.cpr|Alle Dateien (*.*)|*.*"),
                 (QStringList{"Tresolin (*.cpr)", "Alle Dateien (*.*)"}));
        QCOMPARE(QtPlatform::nameFilters("Texte|*.txt;*.doc|Rest"),
                 (QStringList{"Texte (*.txt *.doc)"}));
    }

    void helpFileContextMap() {
        ChmFile chm(TRESOLIN_TEST_CHM);
        QVERIFY(chm.isOpen());
        const std::vector<std::pair<int, QString>> expected{
            {2, "/uebersicht.htm"},       {26, "/info.htm"},           {231, "/neuer.htm"},
            {233, "/laden.htm"},          {235, "/speichern.htm"},     {241, "/speichermedium.htm"},
            {242, "/erweitert.htm"},      {243, "/zufall.htm"},        {244, "/kompatibel.htm"},
            {251, "/verschluesseln.htm"}, {252, "/entschluesseln.htm"}};
        for (const auto& [context, topic] : expected) {
            const auto found = chm.topicForContext(context);
            QVERIFY2(found.has_value(), qPrintable(QString::number(context)));
            QCOMPARE(*found, topic);
            const auto page = chm.read(*found);
            QVERIFY(page && page->contains("<h1>"));
        }
        QVERIFY(!chm.topicForContext(3).has_value());
        QCOMPARE(chm.defaultTopic(), QStringLiteral("/uebersicht.htm"));
        QCOMPARE(chm.title(), QStringLiteral("Tresolin Hilfe"));
    }

    void helpViewerShowsAndFollowsLinks() {
        HelpViewer viewer(TRESOLIN_TEST_CHM);
        viewer.showContext(2);
        QCOMPARE(viewer.currentTopic(), QStringLiteral("/uebersicht.htm"));
        auto* browser = viewer.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Tresolin – Übersicht")));
        // Follow the page's first link ("Laden von Tresolin") from the keyboard.
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        browser->setFocus();
        QTest::keyClick(browser, Qt::Key_Tab);
        QTest::keyClick(browser, Qt::Key_Return);
        QCOMPARE(viewer.currentTopic(), QStringLiteral("/laden.htm"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Laden von Tresolin")));

        HelpViewer missing("/nonexistent/Tresolin.chm");
        missing.showContext(2);
        auto* text = missing.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        QVERIFY(text->toPlainText().contains(QStringLiteral("kann nicht geöffnet werden")));
    }

    // Help asked for from a modal box (F1 in the about box): the viewer comes up in front and
    // takes a click at once, and stays open when the box is closed.
    void helpViewerUsableFromAModalBox() {
        ChmHelpApi api;
        const std::string chm = TRESOLIN_TEST_CHM;
        for (int round = 0; round < 2; ++round) {  // the second time the viewer exists already
            QDialog box;
            bool clicked = false;
            QTimer::singleShot(0, [&] {
                QVERIFY(QApplication::activeModalWidget() == &box);
                api.DisplayContext(chm, 2);
                api.DisplayContext(chm, 26);
                HelpViewer* viewer = api.viewerFor(chm);
                QVERIFY(viewer && viewer->isVisible());
                QVERIFY(QTest::qWaitForWindowExposed(viewer));
                QCOMPARE(viewer->currentTopic(), QStringLiteral("/info.htm"));
                // A click as the window system delivers it: a window blocked by the box
                // would drop it.
                QToolButton* back = nullptr;
                for (auto* b : viewer->findChildren<QToolButton*>())
                    if (b->text() == QStringLiteral("Zurück")) back = b;
                QVERIFY(back && back->isEnabled());
                QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {},
                                  back->mapTo(viewer, back->rect().center()));
                QCOMPARE(viewer->currentTopic(), QStringLiteral("/uebersicht.htm"));
                clicked = true;
                box.accept();
            });
            box.exec();
            QVERIFY(clicked);
            HelpViewer* viewer = api.viewerFor(chm);
            QVERIFY(viewer->isVisible());
            QVERIFY(viewer->parentWidget() == nullptr);
        }
        api.CloseAll();
        QVERIFY(!api.viewerFor(chm)->isVisible());
    }
};

QTEST_MAIN(ToolkitTest)
#include "test_toolkit.moc"
