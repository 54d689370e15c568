#pragma once
// What the tests of the window at work share: file contents, colours and the window on a work
// folder.

#include <QColor>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "AppTestSupport.h"
#include "browser/DirectoryListBox.h"
#include "browser/FileListBox.h"
#include "window/SpeedButton.h"

namespace tresolin::app::testing {

inline QByteArray pattern(int size, int seed) {
    QByteArray data(size, '\0');
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xFF);
    }
    return data;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Encrypted with the extended encoding. 4 is the same with a date mark at offset 20; with
// the short header that offset holds cipher bytes, which match the mark now and then.
inline bool extendedCode(int code) {
    return code == 2 || code == 4;
}

inline const QColor kBlack(0, 0, 0);
inline const QColor kBlue(0, 0, 255);
inline const QColor kRed(255, 0, 0);

// The window on a work folder, shown offscreen, with the helpers a user's clicks need.
struct RunFixture : WindowFixture {
    // Whether the window's key is in a file from the start. A key in no file makes the window
    // ask before encrypting and closing, which only some tests are about.
    enum class Key { InAFile, InNoFile };

    explicit RunFixture(Key key = Key::InAFile) {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The start-up tick would stop the animation in the middle of a test.
        form->Timer1->stop();
        if (key == Key::InAFile) {
            platform.setNextFileName(programDirPath() + "start");
            form->SpeichernvonSchlssel1->trigger();
            QVERIFY(QFile::exists(QString::fromStdString(programDirPath() + "start.CPR")));
            platform.clearRecords();
        }
    }

    ~RunFixture() {
        closeWindow();
        leaveFolder(work.path());
    }

    QString path(const QString& name) const { return work.filePath(name); }
    void add(const QString& name, const QByteArray& data) { writeAll(path(name), data); }
    // Shows the work folder in the browser, as opening it in the folder list does.
    void browse() { form->DirectoryListBox1->setDirectory(work.path()); }
    int row(const QString& name) const {
        for (int i = 0; i < form->FileListBox1->count(); ++i)
            if (form->FileListBox1->item(i)->text() == name) return i;
        return -1;
    }
    // A user's click on a row; with Ctrl it is added to the selection.
    void click(const QString& name, bool add = false) {
        FileListBox* list = form->FileListBox1;
        const int r = row(name);
        QVERIFY2(r >= 0, qPrintable(name));
        list->scrollToItem(list->item(r));
        QTest::mouseClick(list->viewport(), Qt::LeftButton,
                          add ? Qt::ControlModifier : Qt::NoModifier,
                          list->visualItemRect(list->item(r)).center());
    }
    void selectAll(const QStringList& names) {
        for (int i = 0; i < names.size(); ++i) click(names[i], i > 0);
    }
    QStringList selectedNames() const {
        QStringList names;
        for (int i = 0; i < form->FileListBox1->count(); ++i)
            if (form->FileListBox1->isSelected(i)) names << form->FileListBox1->item(i)->text();
        return names;
    }
    // The load command with its dialog cancelled: the component keeps its first key.
    void loadKeyCancelled() {
        platform.setNextFileName(std::nullopt);
        form->LadenvonSchlssel1->trigger();
    }
    QColor editColour() const { return form->Edit1->palette().color(QPalette::Text); }
    int probe(const QString& name) {
        return form->BaseCryption1().ProbeFileHeader(path(name).toStdString());
    }
    QByteArray positions(const QString& name) const { return readAll(path(name)).mid(3, 8); }

    QTemporaryDir work;
};

}  // namespace tresolin::app::testing
