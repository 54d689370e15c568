#pragma once
// The file list of the browser: the files of one folder whose names match the mask, sorted by
// name, no folders and no hidden files, several rows selectable. A change of the selection by
// the user runs, in order: clicked(), the link to the name field (only when the focused row
// moved), changed(). Selection changes made by the program run none of them.

#include <QIcon>
#include <QListWidget>
#include <QPointer>
#include <QString>

#include "browser/FileMask.h"

#include <QLineEdit>

class QFileSystemWatcher;
class QTimer;

namespace tresolin::app {

class FileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);

    QString directory() const { return directory_; }
    void setDirectory(const QString& directory);
    QString mask() const { return mask_.text(); }
    void setMask(const QString& mask);
    // The name field the list writes the focused file's name (or the mask) into.
    void setFileEdit(QLineEdit* edit) { fileEdit_ = edit; }
    // The focused file's full path when its row is selected, empty otherwise.
    QString fileName() const;
    int selectedCount() const;
    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    // Reads the folder again, as after a change of folder or mask.
    void reread();
    // Brings the list up to date with the folder after another program changed it: the rows
    // that stay keep their selection and the focus; the name field and the display hear of it
    // only when the focused file is gone. Does nothing while the list is disabled (a run reads
    // its rows by number); the change is taken up when it is enabled again.
    void refresh();
    // Selects the rows of `names`, the first of them focused, and reports it as a user's
    // selection would be; false when one of the names has no row.
    bool selectAsUser(const QStringList& names);

    static bool isProgramFile(const QString& name);
    // Files of the folder that match the mask but whose names cannot be read as text (no
    // UTF-8): not listed, told in a last row that cannot be selected.
    int unlistedCount() const { return unlistedCount_; }

signals:
    void clicked();
    void changed();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <typename Base>
    void asUser(Base&& base);
    QStringList matchingNames() const;
    void readFileNames();
    int countUnlisted() const;
    void addUnlistedNote();
    void watch();
    void change();

    QString directory_;
    FileMask mask_{QStringLiteral("*.*")};
    QPointer<QLineEdit> fileEdit_;
    int lastSel_ = -1;
    QIcon programIcon_;
    QIcon fileIcon_;
    QFileSystemWatcher* watcher_ = nullptr;
    // Changes come in bursts (a copy, a run's new file and rename): one read after the last.
    QTimer* refreshLater_ = nullptr;
    bool refreshPending_ = false;
    QListWidgetItem* unlistedNote_ = nullptr;
    int unlistedCount_ = 0;
};

}  // namespace tresolin::app
