// TForm1: batch encryption and decryption of the selected files, and the timer that ends the
// animation after a run.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <optional>
#include <string>
#include <vector>

#include "browser/DirectoryListBox.h"
#include "browser/DriveComboBox.h"
#include "browser/FileListBox.h"
#include "browser/FilterComboBox.h"
#include "media/Animate.h"
#include "platform/QtPlatform.h"
#include "platform/RunProgress.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/Random.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/runs/InPlaceRun.h"
#include "window/Main.h"
#include "window/SpeedButton.h"
#include "window/Version.h"

namespace tresolin::app {

void TForm1::SpeedButton1Click() {
    StartCommand(true, false);
}
void TForm1::SpeedButton2Click() {
    StartCommand(false, false);
}
void TForm1::VerschlsselnvonDatei1Click() {
    StartCommand(true, true);
}
void TForm1::EntschlsselnvonDatei1Click() {
    StartCommand(false, true);
}

void TForm1::StartCommand(bool encrypt, bool fromMenu) {
    // A run is in progress: this click came through the run's own message pump.
    if (SpeedButton1->Tag() == 1) return;
    if (encrypt && FileListBox1->selectedCount() > 0 && !RescueKeyBeforeEncrypting()) return;
    if (!ConfirmKeyBeforeRun(encrypt)) return;
    if (encrypt && !keyOnDisk_ && FileListBox1->selectedCount() > 0)
        encryptedWithKeyNotOnDisk_ = true;
    if (fromMenu) {
        VerschlsselnvonDatei1->setEnabled(false);
        EntschlsselnvonDatei1->setEnabled(false);
    }
    Animate1->SetActive(true);
    SpeedButton1->SetTag(1);
    if (!Timer1->isActive()) Timer1->start();
    platform_.clearCancel();
    runTally_ = RunTally{};
    runTally_.encrypt = encrypt;
    bool cancelled = false;
    std::optional<std::string> escaped;
    QObject* sender =
        fromMenu ? static_cast<QObject*>(encrypt ? VerschlsselnvonDatei1 : EntschlsselnvonDatei1)
                 : static_cast<QObject*>(encrypt ? SpeedButton1 : SpeedButton2);
    try {
        if (encrypt)
            Cryptionkeywithfile(sender);
        else
            Decryptionkeywithfile(sender);
    } catch (const RunCancelled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        escaped = error.what();
    }
    platform_.clearCancel();
    SpeedButton1->SetTag(0);
    if (fromMenu) {
        if (encrypt) {
            EntschlsselnvonDatei1->setEnabled(true);
        } else {
            VerschlsselnvonDatei1->setEnabled(true);
            SetImageIndex(VerschlsselnvonDatei1, 4);
        }
    }
    // The list shows the file the run ended at, and after a cancel the name field names it.
    const int endedAt = cancelled ? runTally_.inWorkRow : escaped ? runTally_.failedRow : -1;
    if (endedAt >= 0 && endedAt < FileListBox1->count()) {
        FileListBox1->setCurrentRow(endedAt, QItemSelectionModel::NoUpdate);
        FileListBox1->scrollToItem(FileListBox1->item(endedAt));
        if (cancelled) Edit1->setText(runTally_.inWork);
    }
    if (escaped) {
        if (!runTally_.failed.isEmpty()) *escaped += "\n\n" + FailedRunReport().toStdString();
        ShowEscapedError(std::runtime_error(*escaped));
    }
    if (cancelled) platform_.ShowMessage(kApplicationTitle, CancelledRunReport().toStdString());
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

bool TForm1::CancelRunClick() {
    if (SpeedButton_Exit->Tag() == 0) return false;
    if (platform_.cancelRequested()) return true;
    const char* question =
        runTally_.encrypt
            ? "Vorgang abbrechen?\n\n"
              "Die Datei, die gerade verschlüsselt wird, bleibt genau so, wie sie war; weitere "
              "Dateien werden nicht begonnen. Schon verschlüsselte Dateien bleiben "
              "verschlüsselt."
            : "Vorgang abbrechen?\n\n"
              "Die Datei, die gerade entschlüsselt wird, bleibt genau so, wie sie war; weitere "
              "Dateien werden nicht begonnen. Schon entschlüsselte Dateien bleiben "
              "entschlüsselt.";
    if (platform_.AskYesNo(kApplicationTitle, question) != Answer::Yes) return false;
    // The run may have ended while the question was open; then there is nothing to stop.
    if (SpeedButton_Exit->Tag() == 0) return false;
    platform_.requestCancel();
    CancelButton1->setEnabled(false);
    return true;
}

namespace {
// The key files of the session, the storage key and the rescue copies are never encrypted,
// nor are byte-identical copies of them; the run decides on the file it holds.
ProtectedFiles KeysOfTheSession(const std::vector<std::string>& keyFiles,
                                const std::string& keyFile, const std::string& storageKey) {
    ProtectedFiles keys;
    for (const std::string& key : keyFiles) keys.Add(ProtectedFiles::Kind::KeyFile, key);
    keys.Add(ProtectedFiles::Kind::KeyFile, keyFile);
    keys.Add(ProtectedFiles::Kind::StorageKey, storageKey);
    keys.AddRescueCopies();
    keys.AddStateFolder();
    return keys;
}

QString files(int n) {
    return n == 1 ? QStringLiteral("1 Datei") : QStringLiteral("%1 Dateien").arg(n);
}
}  // namespace

QString TForm1::CancelledRunReport() const {
    const RunTally& t = runTally_;
    QString text = QStringLiteral("Der Vorgang wurde abgebrochen.\n\n");
    text += (t.encrypt ? QStringLiteral("Verschlüsselt: %1.\n")
                       : QStringLiteral("Entschlüsselt: %1.\n"))
                .arg(files(t.done));
    text += SkippedLine();
    if (!t.inWork.isEmpty())
        text += QStringLiteral("Unverändert: „%1“ (war in Arbeit).\n").arg(t.inWork);
    text += QStringLiteral("Nicht begonnen: %1.").arg(files(t.notStarted));
    if (!t.inWork.isEmpty() || t.notStarted > 0)
        text += QStringLiteral("\n\nDie nicht bearbeiteten Dateien bleiben ausgewählt.");
    return text;
}

// The files skipped as the wrong kind, for the report of a run that ended early.
QString TForm1::SkippedLine() const {
    const RunTally& t = runTally_;
    if (t.skipped.isEmpty()) return QString();
    QStringList quoted;
    for (const QString& name : t.skipped) quoted << QStringLiteral("„%1“").arg(name);
    return (t.encrypt ? QStringLiteral("Übersprungen, weil schon verschlüsselt: %1.\n")
                      : QStringLiteral("Übersprungen, weil nicht verschlüsselt: %1.\n"))
        .arg(quoted.join(QStringLiteral(", ")));
}

QString TForm1::FailedRunReport() const {
    const RunTally& t = runTally_;
    QString text = QStringLiteral("Der Vorgang wurde nach diesem Fehler beendet.\n\n");
    text += (t.encrypt ? QStringLiteral("Verschlüsselt: %1.\n")
                       : QStringLiteral("Entschlüsselt: %1.\n"))
                .arg(files(t.done));
    text += SkippedLine();
    text += QStringLiteral("Fehlgeschlagen: „%1“.\n").arg(t.failed);
    text += QStringLiteral("Nicht begonnen: %1.").arg(files(t.notStarted));
    if (t.notStarted > 0)
        text += QStringLiteral("\n\nDie nicht begonnenen Dateien bleiben ausgewählt.");
    return text;
}

void TForm1::Cryptionkeywithfile(QObject* sender) {
    RunBusyState(true);
    try {
        RunLoop(true, sender);
    } catch (...) {
        RunClosingSteps();
        throw;
    }
    RunClosingSteps();
}

void TForm1::Decryptionkeywithfile(QObject* sender) {
    RunBusyState(false);
    try {
        RunLoop(false, sender);
    } catch (...) {
        RunClosingSteps();
        throw;
    }
    RunClosingSteps();
}

void TForm1::RunBusyState(bool encrypt) {
    SpeedButton_Exit->setEnabled(false);
    SpeedButton_Exit->SetTag(1);
    CancelButton1->setEnabled(true);
    CancelButton1->show();
    Beenden1->setEnabled(false);
    setCursor(Qt::WaitCursor);
    (encrypt ? SpeedButton1 : SpeedButton2)->setEnabled(false);
    RepaintNow(this);
    Animate1->setCursor(Qt::WaitCursor);
    ToolBar1->setCursor(Qt::WaitCursor);
    Schlssel1->menuAction()->setEnabled(false);
    Option1->menuAction()->setEnabled(false);
    SpeedButton1->setCursor(Qt::WaitCursor);
    SpeedButton3->setEnabled(false);
    SpeedButton4->setEnabled(false);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(DriveComboBox1),
          static_cast<QWidget*>(DirectoryListBox1), static_cast<QWidget*>(FileListBox1),
          static_cast<QWidget*>(FilterComboBox1)}) {
        w->setEnabled(false);
        w->setCursor(Qt::WaitCursor);
    }
    GroupBox1->setCursor(Qt::WaitCursor);
    GroupBox2->setCursor(Qt::WaitCursor);
    Panel1->setCursor(Qt::WaitCursor);
}

void TForm1::RunClosingSteps() {
    RunProgress1->finish();
    // Hidden before the controls come back, so the focus does not stay on a hidden button.
    const bool cancelHadFocus = CancelButton1->hasFocus();
    CancelButton1->hide();
    unsetCursor();
    Animate1->unsetCursor();
    ToolBar1->unsetCursor();
    Schlssel1->menuAction()->setEnabled(true);
    Option1->menuAction()->setEnabled(true);
    SpeedButton1->unsetCursor();
    SpeedButton3->setEnabled(true);
    SpeedButton4->setEnabled(true);
    Edit1->setEnabled(true);
    Edit1->unsetCursor();
    Edit1->setText(QString());
    RepaintNow(Edit1);
    for (QWidget* w :
         {static_cast<QWidget*>(DriveComboBox1), static_cast<QWidget*>(DirectoryListBox1),
          static_cast<QWidget*>(FileListBox1), static_cast<QWidget*>(FilterComboBox1)}) {
        w->setEnabled(true);
        w->unsetCursor();
    }
    GroupBox1->unsetCursor();
    GroupBox2->unsetCursor();
    Panel1->unsetCursor();
    SpeedButton_Exit->SetTag(0);
    SpeedButton_Exit->setEnabled(true);
    Beenden1->setEnabled(true);
    if (cancelHadFocus || !focusWidget() || !focusWidget()->isVisible()) FileListBox1->setFocus();
}

void TForm1::RunLoop(bool encrypt, QObject* sender) {
    TBaseCryption& c = *baseCryption1_;
    const int rows = FileListBox1->count();
    QString folder = FileListBox1->directory();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    std::vector<std::string> sources;
    for (int i = 0; i < rows; ++i) {
        if (FileListBox1->isSelected(i)) {
            sources.push_back(
                QDir::toNativeSeparators(folder + FileListBox1->item(i)->text()).toStdString());
        }
    }
    const int selected = static_cast<int>(sources.size());
    // What killed runs left beside the selected files is removed before the runs start, as
    // tresolin-cli does.
    std::vector<io::FileToSpare> spare;
    for (const std::string& path : sources) spare.push_back({path, io::FileKeyOf(path)});
    io::RemoveLeftoversBeside(spare);
    RunProgress1->start(selected);
    CancelButton1->setFocus();
    const auto progress = connect(&platform_, &QtPlatform::progressChanged, RunProgress1,
                                  &RunProgress::setFileProgress);
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnectOnExit{progress};

    const ProtectedFiles protectedFiles =
        encrypt ? KeysOfTheSession(keyFiles_, c.KeyFileName(), storageKeyPath_) : ProtectedFiles();

    // Files the run refused as the wrong kind for it (a plain file to decrypt, an encrypted
    // one to encrypt) are skipped and the rest goes on; one box at the end names them, or the
    // report of a run that ended early.
    QStringList& skipped = runTally_.skipped;
    int left = selected;
    for (int i = 0; i < rows; ++i) {
        try {
            if (FileListBox1->isSelected(i)) {
                // Cancelled between two files: the rest is not begun.
                if (platform_.cancelRequested()) {
                    runTally_.notStarted = left;
                    throw RunCancelled();
                }
                --left;
                RunProgress1->nextFile();
                const QString name = FileListBox1->item(i)->text();
                const std::string source = (folder + name).toStdString();
                const runs::Outcome outcome = RunFile(encrypt, source, protectedFiles);
                if (outcome.Done()) {
                    ++runTally_.done;
                    Setcryptioncode(sender);
                } else if (outcome.refusal == runs::Refusal::AlreadyEncrypted ||
                           outcome.refusal == runs::Refusal::NotEncrypted) {
                    skipped.push_back(name);
                } else {
                    WordRunOutcome(outcome, source);
                }
            }
        } catch (const RunCancelled&) {
            // The file in work is as it was and stays selected, with those not begun.
            if (runTally_.notStarted == 0 && FileListBox1->isSelected(i)) {
                runTally_.inWork = FileListBox1->item(i)->text();
                runTally_.inWorkRow = i;
                runTally_.notStarted = left;
            }
            RepaintNow(this);
            throw;
        } catch (...) {
            runTally_.failed = FileListBox1->item(i)->text();
            runTally_.failedRow = i;
            runTally_.notStarted = left;
            FileListBox1->setSelected(i, false);
            RepaintNow(this);
            throw;
        }
        FileListBox1->setSelected(i, false);
        RepaintNow(this);
    }
    if (!skipped.isEmpty()) {
        // "The rest was done" only where it is true: a Nein to a question leaves a file too.
        const bool restDone = runTally_.done == selected - static_cast<int>(skipped.size());
        platform_.ShowMessage(kApplicationTitle,
                              SkippedReport(encrypt, skipped, restDone).toStdString());
    }
}

runs::Outcome TForm1::RunFile(bool encrypt, const std::string& source,
                              const ProtectedFiles& protectedFiles) {
    TBaseCryption& c = *baseCryption1_;
    runs::Request request;
    request.direction = encrypt ? runs::Direction::Encrypt : runs::Direction::Decrypt;
    request.file = source;
    if (encrypt) {
        request.protectedFiles = &protectedFiles;
        // Encrypted twice, a file needs two decryptions, and its first header is taken for body.
        request.options.again = false;
        request.options.positions = SchlsselpositionperZufallfestlegen1->isChecked()
                                        ? runs::Positions::Drawn
                                        : runs::Positions::Zero;
    } else {
        request.options.keyDate = runs::KeyDateRule::Refuse;
        RecordDecryption(source);
    }
    // Off the window's thread: the sync and rename at the end of a large file take seconds,
    // and the window goes on painting meanwhile. Nothing here touches the component until the
    // call has returned.
    runs::Outcome outcome;
    platform_.RunOffTheWindow([&] { outcome = runs::RunInPlace(c, request); });
    // A key date that contradicts the header is the user's to accept (default Nein); the run
    // then holds the file anew and decides again on what it holds.
    if (outcome.refusal == runs::Refusal::KeyDateContradicted &&
        ConfirmKeyDate(source, outcome.headerDate)) {
        request.options.keyDate = runs::KeyDateRule::Allow;
        platform_.RunOffTheWindow([&] { outcome = runs::RunInPlace(c, request); });
    }
    return outcome;
}

void TForm1::WordRunOutcome(const runs::Outcome& outcome, const std::string& source) {
    switch (outcome.kind) {
        case runs::Outcome::Kind::Done:
            return;
        case runs::Outcome::Kind::Failed:
            // The component's box at the end of a run; the run goes on with the next file.
            if (outcome.errorBox != 0) {
                baseCryption1_->ShowCryptionError(outcome.errorBox);
                return;
            }
            throw *outcome.error;
        case runs::Outcome::Kind::Refused:
            break;
    }
    switch (*outcome.refusal) {
        case runs::Refusal::Protected:
            if (outcome.match && outcome.match->kind == ProtectedFiles::Kind::StateFile) {
                platform_.ShowMessage(kApplicationTitle,
                                      "Die Datei\n\n" + source +
                                          "\n\ngehört zum Zustandsordner des Programms und wird "
                                          "nicht bearbeitet: die Aufzeichnungen der "
                                          "Entschlüsselungen gingen verloren.");
                return;
            }
            // Encrypted with itself (or the storage key with anything), the key could never be
            // read again, nor any file it encrypted.
            platform_.ShowMessage(
                kApplicationTitle,
                "Die Datei\n\n" + source +
                    "\n\nist eine Schlüsseldatei dieser Sitzung oder der Speicherschlüssel und "
                    "wird nicht verschlüsselt: sie ließe sich nie mehr öffnen, und mit ihr keine "
                    "Datei ihres Schlüssels.");
            return;
        case runs::Refusal::KeyDateContradicted:
            return;  // Nein: left as it is; the rest of the selection goes on
        case runs::Refusal::NotRecorded:
            throw records::NotRecorded(outcome.path, *outcome.error);
        default:
            if (outcome.error) throw *outcome.error;
            throw std::logic_error("a refusal the window does not ask for");
    }
}

QString TForm1::SkippedReport(bool encrypt, const QStringList& names, bool restDone) {
    QString text = encrypt ? QStringLiteral(
                                 "Diese Dateien sind bereits verschlüsselt und wurden nicht noch "
                                 "einmal verschlüsselt:\n\n")
                           : QStringLiteral(
                                 "Diese Dateien sind nicht verschlüsselt und wurden nicht "
                                 "entschlüsselt:\n\n");
    for (const QString& name : names) text += QStringLiteral("„%1“\n").arg(name);
    if (restDone) {
        text += encrypt ? QStringLiteral("\nDie übrigen Dateien wurden verschlüsselt.")
                        : QStringLiteral("\nDie übrigen Dateien wurden entschlüsselt.");
    }
    return text.trimmed();
}

void TForm1::Timer1Timer() {
    if (SpeedButton1->Tag() == 1) return;
    Animate1->SetActive(false);
    Timer1->stop();
    RefreshShowingErrorOnce(Timer1);
}

}  // namespace tresolin::app
