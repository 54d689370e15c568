// What a keyboard user and a screen reader reach: the menu by F10 and Alt, every control's
// accessible name, and the selected file's state as text.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QtTest>

#include "AppTestSupport.h"
#include "RunFixture.h"
#include "browser/DirectoryListBox.h"
#include "browser/DriveComboBox.h"
#include "browser/FileListBox.h"
#include "browser/FilterComboBox.h"
#include "media/Animate.h"
#include "platform/RunProgress.h"
#include "window/SpeedButton.h"

using namespace tresolin;
using namespace tresolin::app;
using namespace tresolin::app::testing;

namespace {

QString accessible(QWidget* w, QAccessible::Text what) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(what) : QStringLiteral("<no interface>");
}

// The names of the labels tied to a control.
QStringList labels(QWidget* w) {
    QStringList names;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face) return names;
    for (const auto& relation : face->relations(QAccessible::Label))
        names << relation.first->text(QAccessible::Name);
    return names;
}

QWidget* openMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

}  // namespace

class AccessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitResources();
        QDir::setCurrent(QDir::tempPath());
    }

    // F10, and Alt pressed and let go alone, open the first menu with its title highlighted;
    // pressed again they close it. Alt with another key is that key's.
    void menuKeys_data() {
        QTest::addColumn<bool>("useF10");
        QTest::newRow("F10") << true;
        QTest::newRow("Alt") << false;
    }

    void menuKeys() {
        QFETCH(bool, useF10);
        RunFixture f;
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        const auto press = [&](QWidget* target) {
            if (useF10) {
                QTest::keyClick(target, Qt::Key_F10);
            } else {
                QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
                QTest::keyRelease(target, Qt::Key_Alt, Qt::NoModifier);
            }
            QCoreApplication::processEvents();
        };
        press(focused);
        QTRY_COMPARE(openMenu(), static_cast<QWidget*>(f.form->Datei1));
        QCOMPARE(f.form->MainMenu1->activeAction(), f.form->Datei1->menuAction());
        press(openMenu());
        QTRY_VERIFY(!openMenu());
        QCOMPARE(f.form->MainMenu1->activeAction(), nullptr);
    }

    void altWithAnotherKeyOpensNoMenu() {
        RunFixture f;
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QWidget* focused = QApplication::focusWidget();
        QTest::keyPress(focused, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyClick(focused, Qt::Key_Right, Qt::AltModifier);
        QTest::keyRelease(focused, Qt::Key_Alt, Qt::NoModifier);
        QCoreApplication::processEvents();
        QVERIFY(!openMenu());
    }

    // Every control has the name a screen reader says, its hint as description; the pictures
    // say what they are for, the lists and the name field carry their headings.
    void everyControlHasAName() {
        RunFixture f;
        TForm1& w = *f.form;
        const struct {
            QWidget* control;
            QString name;
            QString description;
        } expected[] = {
            {w.SpeedButton1, "Verschlüsseln", "Eine Datei verschlüsseln"},
            {w.SpeedButton2, "Entschlüsseln", "Eine Datei entschlüsseln"},
            {w.SpeedButton3, "Laden vom Tresolin", "Laden vom Tresolin"},
            {w.SpeedButton4, "Speichern von Tresolin", "Speichern von Tresolin"},
            {w.SpeedButton_Exit, "Programm beenden", "Programm beenden"},
            {w.Edit1, "Ausgewählte Datei", "Keine Datei ausgewählt"},
            {w.DriveComboBox1, "Laufwerk", "Aktuelles Laufwerk"},
            {w.DirectoryListBox1, "Verzeichnisse", "Laufwerk und Verzeichnisse"},
            {w.FileListBox1, "Dateiname", "Datei auswählen"},
            {w.FilterComboBox1, "Dateifilter", "Dateifilter aktivieren"},
            {w.CancelButton1, "Abbrechen", "Vorgang abbrechen"},
            {w.RunProgress1, "Fortschritt", ""},
            {w.Animate1, "Animation", ""},
            {w.ToolBar1, "Werkzeugleiste", ""},
            {w.MainMenu1, "Menüleiste", ""},
        };
        for (const auto& e : expected) {
            QCOMPARE(e.control->accessibleName(), e.name);
            QCOMPARE(accessible(e.control, QAccessible::Description), e.description);
            // A combo box's name is its text on Linux: there its label names it.
            if (!qobject_cast<QComboBox*>(e.control))
                QCOMPARE(accessible(e.control, QAccessible::Name), e.name);
        }
        // The fields carry their headings as labels too (the lists, as tables, tell no
        // labels: their names above are their headings).
        for (QWidget* field :
             std::initializer_list<QWidget*>{w.Edit1, w.DriveComboBox1, w.FilterComboBox1})
            QVERIFY2(labels(field).contains(field->accessibleName()),
                     qPrintable(field->objectName() + QLatin1String(": ") +
                                labels(field).join(QLatin1Char(','))));
        // Nothing a screen reader reaches in the window is without a name.
        QStringList unnamed;
        for (QWidget* child : w.findChildren<QWidget*>()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(child);
            const QAccessible::Role role = face ? face->role() : QAccessible::NoRole;
            const bool control = role == QAccessible::Button || role == QAccessible::EditableText ||
                                 role == QAccessible::ComboBox || role == QAccessible::List ||
                                 role == QAccessible::ToolBar || role == QAccessible::MenuBar;
            if (control && child->window() == &w && face->text(QAccessible::Name).isEmpty())
                unnamed << child->objectName() + QLatin1Char('/') +
                               child->metaObject()->className();
        }
        QCOMPARE(unnamed, QStringList());
        // The visible texts stay as they are.
        QCOMPARE(w.Edit1->text(), QStringLiteral("*.*"));
        QVERIFY(w.SpeedButton3->text().isEmpty());
        QCOMPARE(w.Panel1->text(), QStringLiteral("Dateiname"));
    }

    // The state the name's colour shows is the name field's description, and follows the
    // selected file as the colour does.
    void theFileStateIsTold() {
        RunFixture f;
        f.add("klar.txt", pattern(300, 1));
        f.add("einfach.txt", pattern(300, 2));
        f.add("erweitert.txt", pattern(300, 3));
        f.browse();
        f.loadKeyCancelled();
        f.click("erweitert.txt");
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        f.form->ErweitertenSchlsseleinsetzen1->trigger();
        f.click("einfach.txt");
        QTest::mouseClick(f.form->SpeedButton1, Qt::LeftButton);
        QVERIFY(extendedCode(f.probe("erweitert.txt")));
        QVERIFY(f.probe("einfach.txt") == 1 || f.probe("einfach.txt") == 3);

        const struct {
            const char* file;
            QString state;
            QColor colour;
        } expected[] = {{"klar.txt", "Nicht verschlüsselt", kBlack},
                        {"einfach.txt", "Verschlüsselt", kBlue},
                        {"erweitert.txt", "Verschlüsselt, erweitert", kRed}};
        for (const auto& e : expected) {
            f.click(e.file);
            QCOMPARE(f.editColour(), e.colour);
            QCOMPARE(accessible(f.form->Edit1, QAccessible::Description), e.state);
            QCOMPARE(accessible(f.form->Edit1, QAccessible::Name),
                     QStringLiteral("Ausgewählte Datei"));
        }
        // A new folder selects nothing.
        f.form->DirectoryListBox1->setDirectory(QDir::tempPath());
        QCOMPARE(accessible(f.form->Edit1, QAccessible::Description),
                 QStringLiteral("Keine Datei ausgewählt"));
    }
};

QTEST_MAIN(AccessTest)
#include "test_access.moc"
