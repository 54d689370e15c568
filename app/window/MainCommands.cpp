// TForm1: the display of the focused file's state, the selection events and the key and
// option commands.

#include <QAction>
#include <QLineEdit>

#include "browser/FileListBox.h"
#include "media/Animate.h"
#include "window/Main.h"
#include "window/SpeedButton.h"

namespace tresolin::app {

void TForm1::Setcryptioncode(QObject* /*sender*/) {
    const std::string path = FileListBox1->fileName().toStdString();
    const int code = baseCryption1_->ProbeFileHeader(path);
    QColor colour = Qt::black;
    if (code == 1 || code == 3) colour = QColor(0, 0, 255);
    if (code == 2 || code == 4) colour = QColor(255, 0, 0);
    SetEdit1TextColour(colour);
    if (SpeedButton3->Tag() != 1) return;
    const bool plain = code == 0;
    const QString clip =
        plain ? QStringLiteral("MYCRYPTIONAVI") : QStringLiteral("MYDECRYPTIONAVI");
    if (!Animate1->Active() && Animate1->ResName() != clip) Animate1->SetResName(clip);
    SpeedButton1->setEnabled(plain);
    SpeedButton2->setEnabled(!plain);
    VerschlsselnvonDatei1->setEnabled(plain);
    SetImageIndex(VerschlsselnvonDatei1, plain ? 4 : 5);
    EntschlsselnvonDatei1->setEnabled(!plain);
    SetImageIndex(EntschlsselnvonDatei1, plain ? 7 : 6);
}

void TForm1::Edit1Change() {
    try {
        Setcryptioncode(Edit1);
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::FileListBox1Click() {
    if (FileListBox1->selectedCount() < 2) {
        for (int row = 0; row < FileListBox1->count(); ++row)
            if (FileListBox1->isSelected(row)) Edit1->setText(FileListBox1->item(row)->text());
    } else {
        Edit1->setText(QStringLiteral("*.*"));
    }
    RepaintNow(this);
}

void TForm1::FileListBox1Change() {
    if (FileListBox1->selectedCount() >= 2) Edit1->setText(QStringLiteral("*.*"));
    RepaintNow(this);
}

namespace {
// Key files are written and read without the extended encoding; the user's choice for the
// file runs is put back afterwards, also when the operation fails.
class ExtendedkeyOff {
public:
    explicit ExtendedkeyOff(TBaseCryption& c) : c_(c), remembered_(c.Extendedkey()) {
        c_.SetExtendedkey(false);
    }
    ~ExtendedkeyOff() { c_.SetExtendedkey(remembered_); }
    ExtendedkeyOff(const ExtendedkeyOff&) = delete;
    ExtendedkeyOff& operator=(const ExtendedkeyOff&) = delete;

private:
    TBaseCryption& c_;
    bool remembered_;
};
}  // namespace

void TForm1::LoadKeyCommand() {
    {
        ExtendedkeyOff off(*baseCryption1_);
        baseCryption1_->LoadKey();
    }
    SpeedButton3->SetTag(1);
    Setcryptioncode(this);
}

void TForm1::SaveKeyCommand() {
    ExtendedkeyOff off(*baseCryption1_);
    baseCryption1_->SaveKey();
}

void TForm1::LadenvonSchlssel1Click() {
    try {
        LoadKeyCommand();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::SpeedButton3Click() {
    LadenvonSchlssel1Click();
}

void TForm1::SpeichernvonSchlssel1Click() {
    try {
        SaveKeyCommand();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::SpeedButton4Click() {
    SpeichernvonSchlssel1Click();
}

void TForm1::NeuerSchlssel1Click() {
    try {
        baseCryption1_->SetKeyGenerate(true);
        SaveKeyCommand();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::SchlsselverschlsselnaufSpeichermedium1Click() {
    TBaseCryption& c = *baseCryption1_;
    c.SetCryptkey(!c.Cryptkey());
    SchlsselverschlsselnaufSpeichermedium1->setChecked(c.Cryptkey());
}

void TForm1::ErweitertenSchlsseleinsetzen1Click() {
    TBaseCryption& c = *baseCryption1_;
    c.SetExtendedkey(!c.Extendedkey());
    ErweitertenSchlsseleinsetzen1->setChecked(c.Extendedkey());
}

void TForm1::SchlsselpositionperZufallfestlegen1Click() {
    SchlsselpositionperZufallfestlegen1->setChecked(
        !SchlsselpositionperZufallfestlegen1->isChecked());
}

void TForm1::KompatibelmitVerion1001101Click() {
    baseCryption1_->SetKeyVersion(TKeyVersion::Ver100_110);
    NeusteVersion1->setChecked(false);
    KompatibelmitVerion1001101->setChecked(true);
}

void TForm1::NeusteVersion1Click() {}

// Published, but no control or command calls these.
void TForm1::CheckBox1Click() {
    baseCryption1_->SetCryptkey(!baseCryption1_->Cryptkey());
}

void TForm1::Button3Click() {
    try {
        baseCryption1_->SetExtendedkey(false);
        baseCryption1_->SaveKey();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::Button4Click() {
    try {
        baseCryption1_->SetExtendedkey(false);
        baseCryption1_->LoadKey();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

}  // namespace tresolin::app
