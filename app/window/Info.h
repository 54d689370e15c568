#pragma once
// Unit Info: the about box, created hidden at start and shown modally by the "Info" command.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace tresolin::app {

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Comments = nullptr;
    QPushButton* OKButton = nullptr;

public slots:
    void OKButtonClick();
};

}  // namespace tresolin::app
