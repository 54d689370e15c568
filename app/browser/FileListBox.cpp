#include "browser/FileListBox.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tresolin::app {

namespace {

// Rows name files; a name with a line end or a tab would show cut or garbled, so control
// characters show as their visible signs (U+2400 and on), and a name too long for its row
// shows whole in a tool tip. The rows' texts stay the real names.
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override {
        if (value.userType() != QMetaType::QString)
            return QStyledItemDelegate::displayText(value, locale);
        QString text = value.toString();
        for (QChar& c : text) {
            if (c.unicode() < 0x20) c = QChar(0x2400 + c.unicode());
            if (c.unicode() == 0x7F) c = QChar(0x2421);
        }
        return text;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString shown = displayText(index.data(Qt::DisplayRole), view->locale());
        // Picture, its margins and the text's.
        const int needed =
            view->fontMetrics().horizontalAdvance(shown) + view->iconSize().width() + 12;
        if (needed <= view->viewport()->width()) return false;  // the list's own hint
        QToolTip::showText(event->globalPos(), shown, view->viewport(), option.rect);
        return true;
    }
};

}  // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new NameDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    programIcon_ = QIcon(QStringLiteral(":/pictures/program16.png"));
    fileIcon_ = QIcon(QStringLiteral(":/pictures/file16.png"));
    setIconSize(QSize(16, 16));
    watcher_ = new QFileSystemWatcher(this);
    refreshLater_ = new QTimer(this);
    refreshLater_->setSingleShot(true);
    refreshLater_->setInterval(150);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, refreshLater_,
            qOverload<>(&QTimer::start));
    connect(refreshLater_, &QTimer::timeout, this, &FileListBox::refresh);
}

bool FileListBox::isProgramFile(const QString& name) {
    for (const char* ext : {".exe", ".com", ".bat", ".pif"})
        if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
    return false;
}

void FileListBox::setDirectory(const QString& directory) {
    if (directory == directory_) return;
    directory_ = directory;
    watch();
    reread();
}

void FileListBox::watch() {
    refreshLater_->stop();
    refreshPending_ = false;
    const QStringList watched = watcher_->directories();
    if (!watched.isEmpty()) watcher_->removePaths(watched);
    if (!directory_.isEmpty() && QFileInfo(directory_).isDir()) watcher_->addPath(directory_);
}

void FileListBox::refresh() {
    if (!isEnabled()) {
        refreshPending_ = true;
        return;
    }
    refreshPending_ = false;
    const QStringList names = matchingNames();
    QStringList shown;
    for (int i = 0; i < count(); ++i)
        if (item(i) != unlistedNote_) shown << item(i)->text();
    if (names == shown && unlistedCount_ == countUnlisted()) return;

    const QString focused = currentRow() >= 0 ? item(currentRow())->text() : QString();
    QStringList selected;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) selected << item(i)->text();
    const int scrolled = verticalScrollBar()->value();

    int focusRow = -1;
    {
        const QSignalBlocker quiet(this);
        clear();
        for (const QString& name : names)
            addItem(new QListWidgetItem(isProgramFile(name) ? programIcon_ : fileIcon_, name));
        addUnlistedNote();
        for (int row = 0; row < count(); ++row) {
            if (selected.contains(item(row)->text())) item(row)->setSelected(true);
            if (item(row)->text() == focused) focusRow = row;
        }
        setCurrentRow(focusRow, QItemSelectionModel::NoUpdate);
        verticalScrollBar()->setValue(scrolled);
    }
    // The focused file is gone: the name field and the display follow as for a new folder.
    if (focusRow < 0 && !focused.isEmpty())
        change();
    else
        lastSel_ = currentRow();
}

void FileListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && isEnabled() && refreshPending_)
        refreshLater_->start();
}

void FileListBox::setMask(const QString& mask) {
    if (mask == mask_.text()) return;
    mask_ = FileMask(mask);
    reread();
}

void FileListBox::reread() {
    readFileNames();
    change();
}

namespace {

// Windows hides files that carry the system attribute alone as it hides hidden ones; QDir
// leaves out only the hidden ones.
bool isSystemFile([[maybe_unused]] const QFileInfo& info) {
#ifdef Q_OS_WIN
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<const wchar_t*>(
        QDir::toNativeSeparators(info.absoluteFilePath()).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
#else
    return false;
#endif
}

}  // namespace

QStringList FileListBox::matchingNames() const {
    if (directory_.isEmpty()) return {};
    QDir dir(directory_);
    // Hidden files are left out by QDir unless asked for.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList names;
    for (const QFileInfo& info : entries)
        if (mask_.matches(info.fileName()) && !isSystemFile(info)) names << info.fileName();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

void FileListBox::readFileNames() {
    clear();
    const QStringList names = matchingNames();
    for (const QString& name : names)
        addItem(new QListWidgetItem(isProgramFile(name) ? programIcon_ : fileIcon_, name));
    addUnlistedNote();
    setCurrentRow(-1, QItemSelectionModel::NoUpdate);
}

int FileListBox::countUnlisted() const {
#ifdef Q_OS_WIN
    return 0;  // names there are UTF-16 and always readable
#else
    if (directory_.isEmpty()) return 0;
    // The toolkit leaves out a name that is no UTF-8 altogether; the component's file layer
    // lists the folder's names as bytes. The mask is matched on the name as shown.
    const std::string folder = QFile::encodeName(directory_).toStdString();
    std::vector<std::string> names;
    try {
        names = io::FolderEntries(folder);
    } catch (const std::exception&) {
        return 0;
    }
    int n = 0;
    for (const std::string& name : names) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString shown = utf8(QByteArray::fromStdString(name));
        if (!utf8.hasError() || !mask_.matches(shown)) continue;
        if (io::StatusOf(folder + "/" + name).kind == io::EntryKind::Regular) ++n;
    }
    return n;
#endif
}

void FileListBox::addUnlistedNote() {
    // Nothing can be done with such a file here (the command line can), but the user should
    // know it is there: one row that says so, which cannot be selected.
    unlistedNote_ = nullptr;
    unlistedCount_ = countUnlisted();
    if (unlistedCount_ == 0) return;
    const QString text =
        unlistedCount_ == 1
            ? QStringLiteral("(1 Datei mit unlesbarem Namen wird nicht angezeigt)")
            : QStringLiteral("(%1 Dateien mit unlesbarem Namen werden nicht angezeigt)")
                  .arg(unlistedCount_);
    unlistedNote_ = new QListWidgetItem(text);
    unlistedNote_->setFlags(Qt::ItemIsEnabled);
    QFont italic = font();
    italic.setItalic(true);
    unlistedNote_->setFont(italic);
    unlistedNote_->setForeground(QColor(110, 110, 110));
    addItem(unlistedNote_);
}

QString FileListBox::fileName() const {
    const int row = currentRow();
    if (row < 0 || !isSelected(row) || item(row) == unlistedNote_) return {};
    QString dir = directory_;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir + item(row)->text();
}

int FileListBox::selectedCount() const {
    int n = 0;
    for (int i = 0; i < count(); ++i) n += item(i)->isSelected() ? 1 : 0;
    return n;
}

bool FileListBox::isSelected(int row) const {
    const QListWidgetItem* it = item(row);
    return it && it->isSelected();
}

void FileListBox::setSelected(int row, bool selected) {
    if (QListWidgetItem* it = item(row)) it->setSelected(selected);
}

void FileListBox::change() {
    lastSel_ = currentRow();
    if (fileEdit_) {
        const int row = currentRow();
        fileEdit_->setText(row >= 0 && isSelected(row) ? item(row)->text() : mask_.text());
        fileEdit_->selectAll();
    }
    emit changed();
}

template <typename Base>
void FileListBox::asUser(Base&& base) {
    QList<int> before;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) before << i;
    const int focusedBefore = currentRow();
    base();
    QList<int> after;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected()) after << i;
    if (before == after && focusedBefore == currentRow()) return;
    emit clicked();
    if (lastSel_ != currentRow()) change();
}

bool FileListBox::selectAsUser(const QStringList& names) {
    int found = 0;
    asUser([&] {
        clearSelection();
        int first = -1;
        for (int row = 0; row < count(); ++row) {
            if (!names.contains(item(row)->text())) continue;
            item(row)->setSelected(true);
            if (first < 0) first = row;
            ++found;
        }
        setCurrentRow(first, QItemSelectionModel::NoUpdate);
        if (first >= 0) scrollToItem(item(first));
    });
    return found == names.size();
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
    asUser([&] { QListWidget::mousePressEvent(event); });
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event) {
    asUser([&] { QListWidget::mouseReleaseEvent(event); });
}

void FileListBox::mouseMoveEvent(QMouseEvent* event) {
    asUser([&] { QListWidget::mouseMoveEvent(event); });
}

void FileListBox::keyPressEvent(QKeyEvent* event) {
    asUser([&] { QListWidget::keyPressEvent(event); });
}

}  // namespace tresolin::app
