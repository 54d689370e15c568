#pragma once
// The toolkit's file dialog as the component's dialogs use it. In a save dialog the name the
// user typed stays a name: the toolkit would rewrite "a.cpr" to "a.*" when the filter "Alle
// Dateien (*.*)" is chosen, and would write the key under that literal name; a name with "*"
// or "?" is refused with a box, and the dialog stays open.

#include <QFileDialog>

namespace tresolin::app {

class FileDialog : public QFileDialog {
    Q_OBJECT

public:
    FileDialog(QWidget* parent, const QString& caption, const QString& directory);

    static const QString kWildcardRefusal;

public slots:
    void accept() override;

private:
    QString previousName_;
    QString currentName_;
};

}  // namespace tresolin::app
