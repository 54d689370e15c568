// TForm1: the display of the focused file's state, the selection events and the key and
// option commands.

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "tresolin/DecryptionRecords.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"

#include "browser/FileListBox.h"
#include "media/Animate.h"
#include "platform/QtPlatform.h"
#include "window/Main.h"
#include "window/NativePath.h"
#include "window/SpeedButton.h"
#include "window/Version.h"

namespace tresolin::app {

// Shows whether the file under the selection is encrypted, and manages the session's key: loading,
// saving, creating and rescuing it, and asking before it could be lost. A few flags tell whether
// the current key is in a file, has a rescue copy or has encrypted files; NoteNewKey resets them
// when another key takes over, and the Confirm methods decide from them whether to ask. Before an
// encryption StartCommand calls RescueKeyBeforeEncrypting and then ConfirmKeyBeforeRun, so that
// the question can name the rescue copy. RunFile calls RecordDecryption before a decryption, which
// names the key file for the records.
void TForm1::Setcryptioncode(QObject* /*sender*/) {
    // In the system's spelling: an error of the probe shows it.
    const std::string path = NativePath(FileListBox1->fileName().toStdString());
    // Code 0 offers encryption and any other value decryption. Code 3, for example, gives blue
    // text, disables SpeedButton1 and enables SpeedButton2; a code outside 1 to 4 leaves the text
    // black.
    const int code = baseCryption1_->ProbeFileHeader(path);
    QColor colour = Qt::black;
    if (code == 1 || code == 3) colour = QColor(0, 0, 255);
    if (code == 2 || code == 4) colour = QColor(255, 0, 0);
    SetEdit1TextColour(colour);
    DescribeFileState(code, QString::fromStdString(path));
    // LoadKeyCommand sets this tag. Until it is 1, only the text and its colour follow the file,
    // and the command buttons stay as they are.
    if (SpeedButton3->Tag() != 1) return;
    const bool plain = code == 0;
    const QString clip =
        plain ? QStringLiteral("MYCRYPTIONAVI") : QStringLiteral("MYDECRYPTIONAVI");
    // RunLoop calls this after each finished file, while the animation is active; the clip of a
    // running command is therefore not exchanged.
    if (!Animate1->Active() && Animate1->ResName() != clip) Animate1->SetResName(clip);
    // During a run this can enable a button again; StartCommand ignores its click as long as the
    // tag of SpeedButton1 is 1.
    SpeedButton1->setEnabled(plain);
    SpeedButton2->setEnabled(!plain);
    VerschlsselnvonDatei1->setEnabled(plain);
    SetImageIndex(VerschlsselnvonDatei1, plain ? 4 : 5);
    EntschlsselnvonDatei1->setEnabled(!plain);
    SetImageIndex(EntschlsselnvonDatei1, plain ? 7 : 6);
}

void TForm1::Edit1Change() {
    RefreshShowingErrorOnce(Edit1);
}

void TForm1::FileListBox1Click() {
    if (FileListBox1->selectedCount() < 2) {
        // Looks for the selected row, which need not be the current one. With nothing selected the
        // loop finds no row and the name field keeps its text.
        for (int row = 0; row < FileListBox1->count(); ++row)
            if (FileListBox1->isSelected(row)) Edit1->setText(FileListBox1->item(row)->text());
    } else {
        Edit1->setText(QStringLiteral("*.*"));
    }
    RepaintNow(this);
}

void TForm1::FileListBox1Change() {
    // Handles only the multiple selection; the name of a single file is entered by
    // FileListBox1Click.
    if (FileListBox1->selectedCount() >= 2) Edit1->setText(QStringLiteral("*.*"));
    RepaintNow(this);
}

namespace {
// Key files are written and read without the extended encoding; the user's choice for the
// file runs is put back afterwards, also when the operation fails.
class ExtendedkeyOff {
public:
    // The old setting is read in the initialiser list, before the body switches it off; the other
    // way round the destructor would restore false.
    explicit ExtendedkeyOff(TBaseCryption& c) : c_(c), remembered_(c.Extendedkey()) {
        c_.SetExtendedkey(false);
    }
    ~ExtendedkeyOff() { c_.SetExtendedkey(remembered_); }
    // A copy would put the setting back a second time, possibly over a newer choice.
    ExtendedkeyOff(const ExtendedkeyOff&) = delete;
    ExtendedkeyOff& operator=(const ExtendedkeyOff&) = delete;

private:
    TBaseCryption& c_;
    bool remembered_;
};
}  // namespace

// Called once another key is in use: true after loading, false after generating. Everything
// remembered about the previous key is dropped, but its rescue copy stays listed in keyFiles_ and
// so stays protected from encryption.
void TForm1::NoteNewKey(bool onDisk) {
    keyOnDisk_ = onDisk;
    encryptedWithKeyNotOnDisk_ = false;
    encryptWithoutFileAccepted_ = false;
    keyRescued_ = false;
    rescueCopy_.clear();
}

// The list only grows here, duplicates included: KeysOfTheSession protects key files used earlier
// in the session too, not just the current one.
void TForm1::NoteKeyFile(const std::string& path) {
    if (!path.empty()) keyFiles_.push_back(path);
}

namespace {
// "20261201" as "01.12.2026"; other text as it is.
std::string ShownDate(const std::string& date) {
    // Only the length is checked. The test also keeps substr from throwing on a text too short for
    // position 6.
    if (date.size() != 8) return date;
    return date.substr(6, 2) + "." + date.substr(4, 2) + "." + date.substr(0, 4);
}
}  // namespace

void TForm1::LoadKeyCommand() {
    // Taken before LoadKey puts other tables in place, so that a Nein below can bring the current
    // key back.
    const TBaseCryption::KeySnapshot previous = baseCryption1_->TakeKeySnapshot();
    KeyFileOutcome read;
    {
        // The inner block ends before the question is asked, so the user's setting is already back
        // while the box is open.
        ExtendedkeyOff off(*baseCryption1_);
        read = baseCryption1_->LoadKey();
    }
    // If no file was read, the key and its flags stay as they were.
    if (read.Done()) {
        // Nothing in a key file says how it was stored; read with the other setting it gives
        // tables of noise, which turn every file into garbage. Generation leaves a mark in
        // every table that noise lacks.
        bool use = true;
        if (!baseCryption1_->KeyLooksGenerated()) {
            const std::string question =
                "Die Datei\n\n" + baseCryption1_->KeyFileName() +
                "\n\nenthält keinen erzeugten Tresolin. Vermutlich wurde sie mit der anderen "
                "Einstellung von „Tresolin verschlüsseln auf Speichermedium“ gespeichert, oder "
                "sie ist keine Schlüsseldatei.\n\nMit diesem Schlüssel ver- oder entschlüsselte "
                "Dateien werden unbrauchbar.\n\nDen Schlüssel trotzdem verwenden?";
            use = platform_.AskYesNo(kApplicationTitle, question) == Answer::Yes;
        }
        if (use) {
            NoteNewKey(true);
            // Remembers how this file was read. Switching the menu option later does not change
            // the file, so RecordDecryption uses this value and not the current option.
            keyFilePlain_ = !baseCryption1_->Cryptkey();
            NoteKeyFile(read.path);
        } else {
            // The flags are left alone here: they still describe the restored key.
            baseCryption1_->RestoreKeySnapshot(previous);
        }
    }
    // Also reached when no file was read or the key was declined; only an exception skips it. From
    // here on the command buttons follow the focused file.
    SpeedButton3->SetTag(1);
    Setcryptioncode(this);
}

// Returns false when no file was written without an error, and lets exceptions through.
// AskToSaveKey passes the false on, which stops the run, close or replacement that asked.
bool TForm1::SaveKeyCommand() {
    KeyFileOutcome written;
    {
        ExtendedkeyOff off(*baseCryption1_);
        written = baseCryption1_->SaveKey();
    }
    if (!written.Done()) return false;
    keyOnDisk_ = true;
    keyFilePlain_ = !baseCryption1_->Cryptkey();
    NoteKeyFile(written.path);
    return true;
}

// False makes StartCommand return before any file is touched. One copy per key is enough:
// keyRescued_ holds until NoteNewKey clears it.
bool TForm1::RescueKeyBeforeEncrypting() {
    if (keyOnDisk_ || keyRescued_) return true;
    try {
        RescueKey();
    } catch (const std::exception& error) {
        platform_.ShowError(kApplicationTitle,
                            std::string("Der aktuelle Schlüssel ist in keiner Datei gespeichert, "
                                        "und seine Rettungskopie lässt sich nicht schreiben:\n\n") +
                                error.what() +
                                "\n\nEs wurde nichts verschlüsselt. Speichern Sie den Schlüssel "
                                "zuerst mit „Speichern von Tresolin“ in einer Datei, dann "
                                "verschlüsseln Sie erneut.");
        return false;
    }
    return true;
}

void TForm1::RescueKey() {
    rescueCopy_ = baseCryption1_->SaveRescueCopy();
    NoteKeyFile(rescueCopy_);
    // Set last: if SaveRescueCopy throws, the flag stays false and the next attempt writes the
    // copy again.
    keyRescued_ = true;
}

// The run itself records the file's header, size and digests before it replaces the file
// (and refuses to where it cannot); the window names the key file: the loaded one, or for a
// key in no file its rescue copy.
void TForm1::RecordDecryption(const std::string&) {
    TBaseCryption::RecordedKey key;
    if (keyOnDisk_) {
        key.keyFile = baseCryption1_->KeyFileName();
        // keyFilePlain_ has a meaning only together with keyOnDisk_, since loading and saving set
        // both.
        key.plain = keyFilePlain_;
    } else {
        // StartCommand rescues the key only before encrypting, so for a decryption the copy is
        // made here, at the first file. An exception ends the run before that file is processed.
        if (!keyRescued_) RescueKey();
        key.keyFile = rescueCopy_;
    }
    // As the user reads it in the records and in undo's lines.
    key.keyFile = NativePath(key.keyFile);
    baseCryption1_->SetRecordedKey(key);
}

// Asked by RunFile after the run refused the file over its date. Yes runs the file again with the
// date allowed; otherwise it stays unchanged and the run goes on with the next one.
bool TForm1::ConfirmKeyDate(const std::string& path, const std::string& headerDate) {
    const std::string& keyDate = baseCryption1_->KeyDate();
    const std::string question =
        "Die Datei\n\n" + path + "\n\nwurde laut ihrem Dateikopf mit einem Tresolin vom " +
        ShownDate(headerDate) + " verschlüsselt, der geladene Tresolin ist vom " +
        ShownDate(keyDate) +
        ".\n\nMit einem falschen Schlüssel entschlüsselt, wird die Datei unbrauchbar.\n\n"
        "Trotzdem entschlüsseln?";
    return platform_.AskYesNo(kApplicationTitle, question) == Answer::Yes;
}

// True means the caller may go on: the key was saved, or the user chose No. A closed question, a
// save without a written file and a failed save all give false.
bool TForm1::AskToSaveKey(const KeyQuestion& question) {
    // The copy keeps the key whatever the answer: the question says where it is, and does not
    // call the key lost.
    const std::string text = rescueCopy_.empty()
                                 ? std::string(question.withoutCopy)
                                 : question.withCopy + NativePath(rescueCopy_) + question.afterCopy;
    switch (platform_.AskYesNoCancel(kApplicationTitle, text)) {
        case Answer::Yes:
            try {
                const ScopedDialogTitle title(platform_, "Aktuellen Tresolin sichern");
                return SaveKeyCommand();
            } catch (const std::exception& error) {
                // Reported here and turned into false, so the caller stops without showing a
                // second error box.
                ShowKeySaveError(error);
                return false;
            }
        case Answer::No:
            return true;
        case Answer::Closed:
            break;
    }
    return false;
}

bool TForm1::ConfirmKeyBeforeRun(bool encrypt) {
    // With no file selected there is nothing the key could spoil, so no question is needed.
    if (keyOnDisk_ || FileListBox1->selectedCount() == 0) return true;
    if (encrypt) {
        if (encryptWithoutFileAccepted_) return true;
        if (!AskToSaveKey(
                {"Der aktuelle Schlüssel ist in keiner Datei gespeichert.\n\n"
                 "Dateien, die Sie mit ihm verschlüsseln, lassen sich nur mit genau diesem "
                 "Schlüssel wieder entschlüsseln. Wird das Programm beendet, ist er verloren.\n\n"
                 "Soll der Schlüssel vor dem Verschlüsseln gespeichert werden?",
                 "Der aktuelle Schlüssel ist in keiner Datei gespeichert. Es gibt von ihm nur "
                 "die Rettungskopie in:\n",
                 "\n\nDateien, die Sie mit ihm verschlüsseln, lassen sich nur mit genau diesem "
                 "Schlüssel wieder entschlüsseln.\n\n"
                 "Soll der Schlüssel vor dem Verschlüsseln gespeichert werden?"}))
            return false;
        // After a No the key is still in no file, and the flag spares the question for later
        // encryptions with this key. After a successful save keyOnDisk_ is true and the flag stays
        // false.
        encryptWithoutFileAccepted_ = !keyOnDisk_;
        return true;
    }
    // Asked before every run: Enter and Escape keep the files (the default is Nein).
    return platform_.AskYesNo(kApplicationTitle,
                              "Es ist kein Schlüssel geladen.\n\n"
                              "Der aktuelle Schlüssel wurde weder aus einer Datei geladen noch in "
                              "einer gespeichert. Dateien, die mit einem anderen Schlüssel "
                              "verschlüsselt wurden, werden mit ihm unbrauchbar.\n\n"
                              "Trotzdem entschlüsseln?") == Answer::Yes;
}

bool TForm1::ConfirmKeyBeforeClose() {
    // A key that encrypted nothing may go without a question. StartCommand sets the second flag
    // before the run begins, so a cancelled or failed run counts as well.
    if (keyOnDisk_ || !encryptedWithKeyNotOnDisk_) return true;
    return AskToSaveKey(
        {"Mit dem aktuellen Schlüssel wurden Dateien verschlüsselt, er ist aber in keiner Datei "
         "gespeichert.\n\n"
         "Wird das Programm jetzt beendet, ist der Schlüssel verloren, und diese Dateien lassen "
         "sich nie mehr entschlüsseln.\n\n"
         "Soll der Schlüssel vor dem Beenden gespeichert werden?",
         "Mit dem aktuellen Schlüssel wurden Dateien verschlüsselt. Er ist in keiner Datei "
         "gespeichert, es gibt von ihm nur die Rettungskopie in:\n",
         "\n\nOhne diese Kopie lassen sich die Dateien nie mehr entschlüsseln.\n\n"
         "Soll der Schlüssel vor dem Beenden gespeichert werden?"});
}

// A new or loaded key takes the place of the current one: one that encrypted files and is in
// no file would be gone with them.
bool TForm1::ConfirmKeyBeforeReplace() {
    // Must be asked before the key changes: AskToSaveKey saves whatever key is current at that
    // moment.
    if (keyOnDisk_ || !encryptedWithKeyNotOnDisk_) return true;
    return AskToSaveKey(
        {"Der aktuelle Schlüssel wird ersetzt.\n\n"
         "Mit ihm wurden Dateien verschlüsselt, er ist aber in keiner Datei gespeichert. Wird er "
         "jetzt ersetzt, ist er verloren, und diese Dateien lassen sich nie mehr "
         "entschlüsseln.\n\n"
         "Soll der Schlüssel zuvor gespeichert werden?",
         "Der aktuelle Schlüssel wird ersetzt.\n\n"
         "Mit ihm wurden Dateien verschlüsselt. Er ist in keiner Datei gespeichert, es gibt "
         "von ihm nur die Rettungskopie in:\n",
         "\n\nOhne diese Kopie lassen sich die Dateien nie mehr entschlüsseln.\n\n"
         "Soll der Schlüssel zuvor gespeichert werden?"});
}

void TForm1::LadenvonSchlssel1Click() {
    try {
        if (!ConfirmKeyBeforeReplace()) return;
        LoadKeyCommand();
    } catch (const std::exception& error) {
        ShowEscapedError(error);
    }
}

void TForm1::SpeedButton3Click() {
    LadenvonSchlssel1Click();
}

// The result is not needed: false only means that no file was written, and the key stays in use.
void TForm1::SpeichernvonSchlssel1Click() {
    try {
        SaveKeyCommand();
    } catch (const std::exception& error) {
        ShowKeySaveError(error);
    }
}

// Builds the text at once but shows it later. Called from the catch blocks of the save paths, it
// describes the key's state at the time of the error.
void TForm1::ShowKeySaveError(const std::exception& error) {
    // The file the key was to be written to (the system's error may name its folder), and
    // where the key is now.
    std::string text = "Der Schlüssel wurde nicht gespeichert.";
    if (const auto& chosen = platform_.lastDialogResult()) {
        std::string name = chosen->fileName;
        // With the first filter a name without the extension gets it: "schluessel" is shown as
        // "schluessel.CPR", while "schluessel.cpr" stays, because the search ignores case.
        if (chosen->filterIndex == 1 &&
            QString::fromStdString(name).toUpper().indexOf(QLatin1String(".CPR")) < 0)
            name += ".CPR";
        text = "Der Schlüssel wurde nicht in der Datei\n" + NativePath(name) + "\ngespeichert.";
    }
    text += std::string("\n\n") + error.what();
    if (!keyOnDisk_) {
        text += rescueCopy_.empty()
                    ? "\n\nDer aktuelle Schlüssel ist in keiner Datei gespeichert."
                    : "\n\nDer aktuelle Schlüssel ist in keiner Datei gespeichert. Es gibt "
                      "von ihm nur die Rettungskopie in:\n" +
                          NativePath(rescueCopy_);
    }
    const std::string shown = text;
    // The box opens from the event loop, after the calling handler has returned. The text is
    // captured by value because the local string and the exception are gone by then; with this as
    // context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, shown] { platform_.ShowError(kApplicationTitle, shown); });
}

void TForm1::SpeedButton4Click() {
    SpeichernvonSchlssel1Click();
}

void TForm1::NeuerSchlssel1Click() {
    try {
        if (!ConfirmKeyBeforeReplace()) return;
        baseCryption1_->SetKeyGenerate(true);
        // Has to come before the save: SaveKeyCommand sets keyOnDisk_, and a later reset would
        // clear it again. If the save is cancelled, the new key stays in use and counts as being
        // in no file.
        NoteNewKey(false);
        SaveKeyCommand();
    } catch (const std::exception& error) {
        ShowKeySaveError(error);
    }
}

void TForm1::SchlsselverschlsselnaufSpeichermedium1Click() {
    TBaseCryption& c = *baseCryption1_;
    c.SetCryptkey(!c.Cryptkey());
    // The check mark is read back from the component, so the menu shows the setting in force. It
    // applies to later loads and saves; keyFilePlain_ keeps the state of the existing file.
    SchlsselverschlsselnaufSpeichermedium1->setChecked(c.Cryptkey());
}

void TForm1::ErweitertenSchlsseleinsetzen1Click() {
    TBaseCryption& c = *baseCryption1_;
    c.SetExtendedkey(!c.Extendedkey());
    ErweitertenSchlsseleinsetzen1->setChecked(c.Extendedkey());
}

// The check mark itself is the setting. RunFile reads it for each file it encrypts: checked gives
// drawn positions, unchecked gives position zero.
void TForm1::SchlsselpositionperZufallfestlegen1Click() {
    SchlsselpositionperZufallfestlegen1->setChecked(
        !SchlsselpositionperZufallfestlegen1->isChecked());
}

// Selects rather than toggles: choosing it again leaves the version and both marks as they are.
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
