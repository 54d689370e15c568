#include "browser/DirectoryListBox.h"

#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tresolin::app {

namespace {

constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Indents each row by its depth, as a classic folder list draws its tree.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(8 * index.data(kLevelRole).toInt(), 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }
};

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new IndentDelegate(this));
    openIcon_ = QIcon(QStringLiteral(":/pictures/folderopen16.png"));
    closedIcon_ = QIcon(QStringLiteral(":/pictures/folder16.png"));
    setIconSize(QSize(16, 16));
    connect(this, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* it) { openRow(row(it)); });
}

void DirectoryListBox::setRoot(const QString& root) {
    root_ = QDir::cleanPath(root);
}

void DirectoryListBox::setDirectory(const QString& directory) {
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    if (!QDir(clean).exists()) return;
    const bool moved = clean != directory_;
    directory_ = clean;
    QDir::setCurrent(directory_);
    fill();
    if (moved) emit directoryChanged(directory_);
}

QString DirectoryListBox::directoryAt(int r) const {
    const QListWidgetItem* it = item(r);
    return it ? it->data(kPathRole).toString() : QString();
}

void DirectoryListBox::fill() {
    clear();
    // The path from the drive's root down to the current folder.
    QString root = root_;
    if (!directory_.startsWith(root)) root = QStringLiteral("/");
    QStringList chain{root};
    const QString below = directory_.mid(root.size());
    QString path = root;
    for (const QString& part : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = path.endsWith(QLatin1Char('/')) ? path + part : path + QLatin1Char('/') + part;
        chain << path;
    }
    int level = 0;
    for (const QString& p : chain) {
        // The drive as the system spells it ("C:\\"); the path itself stays the toolkit's.
        auto* it = new QListWidgetItem(
            openIcon_, level == 0 ? QDir::toNativeSeparators(p) : p.section(QLatin1Char('/'), -1));
        it->setData(kLevelRole, level++);
        it->setData(kPathRole, p);
        addItem(it);
    }
    const int currentRowIndex = count() - 1;
    QStringList subfolders = QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : subfolders) {
        auto* it = new QListWidgetItem(closedIcon_, name);
        it->setData(kLevelRole, level);
        it->setData(kPathRole, QDir(directory_).filePath(name));
        addItem(it);
    }
    setCurrentRow(currentRowIndex);
}

void DirectoryListBox::openRow(int r) {
    const QString target = directoryAt(r);
    if (!target.isEmpty()) setDirectory(target);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openRow(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

}  // namespace tresolin::app
