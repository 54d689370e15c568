// What the window shows, checked on its pixels: the run buttons' disabled look, the place of
// a picture beside its caption, the group boxes' frames, the progress text at large counts,
// and file names that a list row cannot show as they are.

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "browser/DirectoryListBox.h"
#include "browser/DriveComboBox.h"
#include "browser/FileListBox.h"
#include "platform/RunProgress.h"
#include "window/Info.h"
#include "window/SpeedButton.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

namespace {

double luminance(QColor c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The contrast ratio of two colours (1 to 21); 3 is the least that user-interface parts need
// to be told apart from what is around them.
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage grabbed(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels darker than this are the enabled caption's black.
bool nearBlack(QColor c) {
    return c.red() + c.green() + c.blue() < 120;
}

int nearBlackPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += nearBlack(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// The widest run of columns without anything drawn on the background, between the first and
// the last column that has something (the picture, the letters).
int widestGap(const QImage& image, QColor background) {
    int first = -1;
    int last = -1;
    int widest = 0;
    int gap = 0;
    // Two pixels of edge are the button's frame, not its content.
    for (int x = 2; x < image.width() - 2; ++x) {
        bool ink = false;
        for (int y = 2; y < image.height() - 2 && !ink; ++y)
            ink = contrast(image.pixelColor(x, y), background) > 1.6;
        if (!ink) {
            ++gap;
            continue;
        }
        if (first < 0) first = x;
        if (last >= 0) widest = std::max(widest, gap);
        last = x;
        gap = 0;
    }
    return widest;
}

}  // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitResources(); }

    // A disabled run button says so in its caption, not only in its small picture.
    void disabledRunButtonsGreyTheirCaption() {
        RunFixture f;
        for (SpeedButton* b : {f.form->SpeedButton1, f.form->SpeedButton2}) {
            b->setEnabled(false);
            const int disabledBlack = nearBlackPixels(grabbed(b));
            b->setEnabled(true);
            const int enabledBlack = nearBlackPixels(grabbed(b));
            QVERIFY2(enabledBlack > 40, qPrintable(b->objectName()));
            QVERIFY2(disabledBlack < enabledBlack / 10, qPrintable(b->objectName()));
        }
    }

    // The picture of "Entschlüsseln" sits right beside its caption, as that of "Verschlüsseln"
    // does on the other side: nothing of either button stands apart like a button of its own.
    void runButtonPicturesSitBesideTheirCaptions() {
        RunFixture f;
        const QColor background = grabbed(f.form->ToolBar1).pixelColor(300, 1);
        for (SpeedButton* b : {f.form->SpeedButton1, f.form->SpeedButton2}) {
            for (bool enabled : {false, true}) {
                b->setEnabled(enabled);
                const int gap = widestGap(grabbed(b), background);
                QVERIFY2(gap <= 10, qPrintable(QStringLiteral("%1: %2 px between picture and "
                                                              "caption")
                                                   .arg(b->objectName())
                                                   .arg(gap)));
            }
        }
        // And the picture is on the right of the caption, as the window's layout has it.
        QVERIFY(f.form->SpeedButton2->pictureOnTheRight());
        QVERIFY(!f.form->SpeedButton1->pictureOnTheRight());
    }

    // The group boxes' frames stand out from the window's blue.
    void groupBoxFramesAreVisible() {
        RunFixture f;
        const QImage client = grabbed(f.form->centralWidget());
        const QColor blue(0, 99, 247);
        for (QGroupBox* box : {f.form->GroupBox1, f.form->GroupBox2}) {
            const QRect r = box->geometry();
            // Left and right edges at half height, the bottom edge in the middle.
            const struct {
                QPoint from;
                QPoint step;
            } edges[] = {{QPoint(r.left() - 1, r.center().y()), QPoint(1, 0)},
                         {QPoint(r.right() - 3, r.center().y()), QPoint(1, 0)},
                         {QPoint(r.center().x(), r.bottom() - 3), QPoint(0, 1)}};
            for (const auto& edge : edges) {
                double best = 1;
                for (int i = 0; i < 5; ++i) {
                    const QPoint p = edge.from + i * edge.step;
                    best = std::max(best, contrast(client.pixelColor(p), blue));
                }
                QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("%1 at %2,%3: contrast %4")
                                                     .arg(box->objectName())
                                                     .arg(edge.from.x())
                                                     .arg(edge.from.y())
                                                     .arg(best)));
            }
        }
    }

    // The progress text is never cut: from one file to a hundred thousand, its letters stay
    // clear of the strip's ends, and what it says names the file, the count and the percent.
    void progressTextFits_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("percent");
        QTest::newRow("1 of 1") << 1 << 1 << 0;
        QTest::newRow("2973 of 20000") << 20000 << 2973 << 10;
        QTest::newRow("99999 of 100000") << 100000 << 99999 << 100;
    }

    void progressTextFits() {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(int, percent);
        WindowFixture f;
        RunProgress* progress = f.form->RunProgress1;
        progress->start(count);
        for (int i = 0; i < index; ++i) progress->nextFile();
        progress->setFileProgress(quint64(percent), 100);

        const QString shown = progress->shownText();
        QVERIFY2(shown.contains(QString::number(index)), qPrintable(shown));
        QVERIFY2(shown.contains(QString::number(count)), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("%1 %").arg(percent)), qPrintable(shown));

        const QImage image = grabbed(progress);
        int letters = 0;
        // Inside the border, above the batch strip: black is the text's alone.
        for (int y = 1; y < image.height() - 5; ++y) {
            for (int x = 1; x < image.width() - 1; ++x) {
                if (!nearBlack(image.pixelColor(x, y))) continue;
                ++letters;
                QVERIFY2(x > 2 && x < image.width() - 3,
                         qPrintable(QStringLiteral("text at the edge, column %1 of %2: %3")
                                        .arg(x)
                                        .arg(image.width())
                                        .arg(shown)));
            }
        }
        QVERIFY(letters > 30);
    }

    // A name with a line end or another control character shows it as a visible sign, and a
    // name too long for its row shows whole in a tool tip; the row still means the file.
    void unusualNamesShowWhole() {
        RunFixture f;
        const QString longName =
            QStringLiteral("ein sehr langer Dateiname, der nicht in die Zeile passt.txt");
        f.add(longName, "y");
        f.add(QStringLiteral("kurz.txt"), "z");
#ifndef Q_OS_WIN
        // Windows allows no control characters in names.
        const QString withLineEnd = QStringLiteral("neu\nzeile.txt");
        f.add(withLineEnd, "x");
#endif
        f.browse();
        FileListBox* list = f.form->FileListBox1;
        QVERIFY(f.row(longName) >= 0);

        auto* styled = qobject_cast<QStyledItemDelegate*>(list->itemDelegate());
        QVERIFY(styled);
        QCOMPARE(styled->displayText(QStringLiteral("tab\there\x7f"), QLocale()),
                 QStringLiteral("tab\u2409here\u2421"));

        const auto tipAt = [&](const QString& name) {
            QToolTip::hideText();
            QListWidgetItem* item = list->item(f.row(name));
            list->scrollToItem(item);
            const QPoint at = list->visualItemRect(item).center();
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tipAt(longName), longName);
        // A name that fits keeps the list's hint.
        QCOMPARE(tipAt(QStringLiteral("kurz.txt")), list->toolTip());

#ifndef Q_OS_WIN
        QVERIFY(f.row(withLineEnd) >= 0);
        const QString shown = styled->displayText(withLineEnd, QLocale());
        QCOMPARE(shown, QStringLiteral("neu\u240Azeile.txt"));
        // Selecting the row still names the real file.
        f.click(withLineEnd);
        QCOMPARE(QFileInfo(list->fileName()).fileName(), withLineEnd);
#endif
    }

    // The drive list shows the drives as the system spells them ("C:\\" on Windows).
    void drivesInTheSystemsSpelling() {
        RunFixture f;
        QComboBox* drives = f.form->DriveComboBox1;
        QVERIFY(drives->count() > 0);
        for (int i = 0; i < drives->count(); ++i) {
            QCOMPARE(drives->itemText(i), QDir::toNativeSeparators(drives->itemData(i).toString()));
#ifdef Q_OS_WIN
            QVERIFY2(!drives->itemText(i).contains(QLatin1Char('/')),
                     qPrintable(drives->itemText(i)));
#endif
        }
        // The folder list's first row, the drive, likewise.
        f.browse();
        const QListWidgetItem* drive = f.form->DirectoryListBox1->item(0);
        QVERIFY(drive);
        QCOMPARE(drive->text(),
                 QDir::toNativeSeparators(f.form->DirectoryListBox1->directoryAt(0)));
#ifdef Q_OS_WIN
        QVERIFY2(!drive->text().contains(QLatin1Char('/')), qPrintable(drive->text()));
#endif
    }

    // The about box's texts fit their places whatever font stands in for Arial: a larger one
    // (Wine's) cut the comment at its top and bottom. Shown here with a wide font put in
    // Arial's place, and with the platform's own.
    void aboutBoxTextsFit_data() {
        QTest::addColumn<QString>("arial");
        QTest::newRow("the platform's") << QString();
        QTest::newRow("a wide stand-in") << QStringLiteral("DejaVu Sans");
    }

    void aboutBoxTextsFit() {
        QFETCH(QString, arial);
        if (!arial.isEmpty()) {
            if (QFontDatabase::hasFamily(QStringLiteral("Arial")))
                QSKIP("Arial itself is installed");
            QFont::insertSubstitution(QStringLiteral("Arial"), arial);
        }
        const auto keepArial =
            qScopeGuard([] { QFont::removeSubstitutions(QStringLiteral("Arial")); });
        TAboutBox box;
        auto* comments = box.findChild<QLabel*>(QStringLiteral("Comments"));
        QVERIFY(comments);
        if (!arial.isEmpty()) QCOMPARE(QFontInfo(comments->font()).family(), arial);
        for (const char* name : {"ProductName", "Version", "Comments"}) {
            auto* label = box.findChild<QLabel*>(QLatin1String(name));
            QVERIFY(label);
            const QSize room = label->size();
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(room.width()) <= room.height(), name);
            } else {
                QVERIFY2(label->sizeHint().width() <= room.width(), name);
                QVERIFY2(label->sizeHint().height() <= room.height(), name);
            }
            // Still a text that can be read.
            QVERIFY2(QFontInfo(label->font()).pixelSize() >= 9, name);
        }
    }

#ifndef Q_OS_WIN
    // A file whose name is no UTF-8 cannot be worked on here, but the list says it is there.
    void namesThatAreNoUtf8AreTold() {
        RunFixture f;
        f.add(QStringLiteral("gut.txt"), "x");
        const QByteArray raw = QFile::encodeName(f.work.path()) +
                               "/schl\xfc"
                               "ssel.txt";
        FILE* out = std::fopen(raw.constData(), "wb");
        QVERIFY(out);
        std::fputs("z", out);
        std::fclose(out);
        f.browse();
        FileListBox* list = f.form->FileListBox1;
        QCOMPARE(list->unlistedCount(), 1);
        // The note is the last row, cannot be selected, and no run takes it for a file.
        QListWidgetItem* note = list->item(list->count() - 1);
        QVERIFY(note->text().contains(QStringLiteral("nicht angezeigt")));
        QVERIFY(!(note->flags() & Qt::ItemIsSelectable));
        list->selectAll();
        QVERIFY(!note->isSelected());
        QCOMPARE(list->selectedCount(), 1);
        // The temporary folder cannot remove a name it cannot read.
        QCOMPARE(std::remove(raw.constData()), 0);
    }
#endif
};

QTEST_MAIN(LookTest)
#include "test_look.moc"
