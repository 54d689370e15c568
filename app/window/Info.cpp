#include "window/Info.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "media/ImageList.h"

namespace tresolin::app {

namespace {
QFont arial(int pixels, bool bold, bool italic = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// Where Arial is missing (Wine, a bare Linux), the font that stands in may be larger: the
// text is made smaller until it fits its place, rather than cut at its top and bottom.
void fitInPlace(QLabel* label) {
    QFont f = label->font();
    const auto fits = [&] {
        label->setFont(f);
        const QSize room = label->size();
        if (label->wordWrap()) return label->heightForWidth(room.width()) <= room.height();
        const QSize needed = label->sizeHint();
        return needed.width() <= room.width() && needed.height() <= room.height();
    };
    while (!fits() && f.pixelSize() > 8) f.setPixelSize(f.pixelSize() - 1);
}
}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Info"));
    setProperty("HelpContext", 26);
    setFixedSize(298, 273);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 99, 247));
    setPalette(pal);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 217);
    // Raised inner and lowered outer bevel.
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    auto* inner = new QFrame(Panel1);
    inner->setGeometry(1, 1, 279, 215);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 89, 89);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(app::ProgramIcon().pixmap(32, 32).scaled(89, 89));

    QPalette white = palette();
    white.setColor(QPalette::WindowText, Qt::white);

    ProductName = new QLabel(QStringLiteral("Tresolin"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->setFont(arial(35, true));
    ProductName->setGeometry(104, 8, 170, 44);

    Version = new QLabel(QStringLiteral("Version 1.0.12.20"), Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setFont(arial(16, true));
    Version->setGeometry(104, 56, 170, 22);

    Comments = new QLabel(
        QStringLiteral("Verschlüsselt oder entschlüsselt alle Arten von Daten.  Ob Text, Programme "
                       "und Grafiken ... usw."),
        Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setFont(arial(13, true, true));
    Comments->setWordWrap(true);
    Comments->setGeometry(8, 160, 244, 48);

    for (QLabel* label : {ProductName, Version, Comments}) fitInPlace(label);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 236, 75, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::OKButtonClick() {
    // Closing with the result OK hides the box; it is shown again by the next "Info".
    accept();
}

}  // namespace tresolin::app
