#pragma once
// The folder list of the browser: the path from the drive's root down to the current folder
// (open folders, indented by depth), then the current folder's subfolders. Opening a row
// (double click or Enter) makes that folder current, and the process's current folder.

#include <QIcon>
#include <QListWidget>
#include <QString>

namespace tresolin::app {

class DirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    explicit DirectoryListBox(QWidget* parent = nullptr);

    QString directory() const { return directory_; }
    // Moves to `directory` (made absolute and clean) and makes it the process's current folder.
    void setDirectory(const QString& directory);
    // The folder list shows paths from here down (the mount point of the current drive).
    void setRoot(const QString& root);
    QString root() const { return root_; }
    // The folder a row stands for.
    QString directoryAt(int row) const;

signals:
    void directoryChanged(const QString& directory);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openRow(int row);
    void fill();

    QString root_ = QStringLiteral("/");
    QString directory_;
    QIcon openIcon_;
    QIcon closedIcon_;
};

}  // namespace tresolin::app
