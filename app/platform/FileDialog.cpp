#include "platform/FileDialog.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTreeView>

namespace tresolin::app {

const QString FileDialog::kWildcardRefusal = QStringLiteral(
    "Ein Dateiname darf weder * noch ? enthalten.\n\nBitte geben Sie einen anderen Namen ein.");

namespace {
bool hasWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}
}  // namespace

// The toolkit's file list speaks the system's locale (English dates under LANG=C) whatever
// the program's: sizes and dates are given again in German, like the rest of the window.
class GermanColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QLocale german(QLocale::German, QLocale::Germany);
        if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
        if (index.column() == 1) return german.formattedDataSize(files->size(source));
        return german.toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

FileDialog::FileDialog(QWidget* parent, const QString& caption, const QString& directory)
    : QFileDialog(parent, caption, directory) {
    setOption(QFileDialog::DontUseNativeDialog);
    setProxyModel(new GermanColumns(this));
    // Columns as wide as their German texts ("unbekannt", dates), the name taking the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    resize(720, 440);
    QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return;
    connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
        previousName_ = currentName_;
        currentName_ = text;
    });
    // The toolkit rewrites the name's extension to the new filter's just before it tells of
    // the filter: a wildcard put there is taken back.
    connect(this, &QFileDialog::filterSelected, this, [this, name] {
        if (acceptMode() == AcceptSave && hasWildcard(name->text()) && !hasWildcard(previousName_))
            name->setText(previousName_);
    });
}

void FileDialog::accept() {
    if (acceptMode() == AcceptSave) {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && hasWildcard(QFileInfo(files.constFirst()).fileName())) {
            QMessageBox box(QMessageBox::Warning, windowTitle(), kWildcardRefusal, QMessageBox::Ok,
                            this);
            box.setObjectName(QStringLiteral("WildcardRefusal"));
            box.exec();
            return;
        }
    }
    QFileDialog::accept();
}

}  // namespace tresolin::app
