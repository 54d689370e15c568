#pragma once
// Unit Main: the main window TForm1. It owns the component BaseCryption1 and drives it from
// its menu commands, tool buttons, browser controls and timer. Controls carry the window's
// own names as object names; window state lives in the controls (the tool buttons' Tag).

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "help/HookHelpSystem.h"
#include "help/HtmlHelp.h"
#include "media/ImageList.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/runs/InPlaceRun.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QMenuBar;
class QTimer;
class QToolBar;

namespace tresolin::app {

class Animate;
class DirectoryListBox;
class DriveComboBox;
class FileListBox;
class FilterComboBox;
class FocusMark;
class QtPlatform;
class RunProgress;
class SpeedButton;
class TAboutBox;

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // The filter list of FilterComboBox1: label and mask pairs.
    static const QString kFilter;

    TForm1(const StorageKeyBytes& storageKey, QtPlatform& platform, HtmlHelpApi& help,
           QWidget* parent = nullptr);
    ~TForm1() override;

    void SetAboutBox(TAboutBox* box) { aboutBox_ = box; }
    // The storage key's file: never encrypted by a run, by any of its names.
    void SetStorageKeyPath(const std::string& path) { storageKeyPath_ = path; }
    TAboutBox* AboutBox() const { return aboutBox_; }
    TBaseCryption& BaseCryption1() { return *baseCryption1_; }
    const std::string& HelpFile() const { return helpFile_; }
    THookHelpSystem* HelpHook() const { return helpHook_.get(); }
    int ImageIndex(const QAction* action) const;

    // Files given to the program or dropped on the window: the browser opens the folder of
    // the first and selects those of them that are in it, as a user's click would; a folder
    // is opened. Nothing happens during a run. Relative names are taken against the current
    // folder at the call. A key file (.cpr) among them is loaded as the key, with the questions
    // of "Laden".
    void OpenFiles(const QStringList& paths);

    // The outer-size rule: only 458 x 390 is accepted.
    static bool FormCanResize(int newWidth, int newHeight);
    // A change of the outer size asked for by a program; done when the rule accepts it.
    bool RequestOuterSize(int newWidth, int newHeight);

    // --- Controls ---
    QToolBar* ToolBar1 = nullptr;
    SpeedButton* SpeedButton1 = nullptr;
    SpeedButton* SpeedButton2 = nullptr;
    SpeedButton* SpeedButton3 = nullptr;
    SpeedButton* SpeedButton4 = nullptr;
    SpeedButton* SpeedButton_Exit = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    Animate* Animate1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Panel1 = nullptr;
    DriveComboBox* DriveComboBox1 = nullptr;
    DirectoryListBox* DirectoryListBox1 = nullptr;
    FileListBox* FileListBox1 = nullptr;
    FilterComboBox* FilterComboBox1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* Datei1 = nullptr;
    QMenu* Schlssel1 = nullptr;
    QMenu* Option1 = nullptr;
    QMenu* Info1 = nullptr;
    QAction* VerschlsselnvonDatei1 = nullptr;
    QAction* EntschlsselnvonDatei1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Beenden1 = nullptr;
    QAction* LadenvonSchlssel1 = nullptr;
    QAction* SpeichernvonSchlssel1 = nullptr;
    QAction* NeuerSchlssel1 = nullptr;
    QAction* SchlsselverschlsselnaufSpeichermedium1 = nullptr;
    QAction* ErweitertenSchlsseleinsetzen1 = nullptr;
    QAction* SchlsselpositionperZufallfestlegen1 = nullptr;
    QAction* N2 = nullptr;
    QAction* KompatibelmitVerion1001101 = nullptr;
    QAction* NeusteVersion1 = nullptr;
    QAction* Hilfe1 = nullptr;
    QAction* Info2 = nullptr;
    QTimer* Timer1 = nullptr;
    ImageList ImageList1;
    RunProgress* RunProgress1 = nullptr;
    // Shown beside the progress during a run; asks before it cancels.
    QPushButton* CancelButton1 = nullptr;
    // The frame around the control that has the keyboard focus.
    FocusMark* FocusMark1 = nullptr;

public slots:
    void FormCreate();
    void Beenden1Click();
    void SpeedButton_ExitClick();
    void Hilfe1Click();
    void Info2Click();

    // Batch runs.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void VerschlsselnvonDatei1Click();
    void EntschlsselnvonDatei1Click();
    void Cryptionkeywithfile(QObject* sender);
    void Decryptionkeywithfile(QObject* sender);
    void Timer1Timer();
    // Escape, the close box and CancelButton1 during a run: asks, and on Yes stops the run
    // after the current block. True when the run is being cancelled.
    bool CancelRunClick();

    // State display and commands.
    void Setcryptioncode(QObject* sender);
    void FileListBox1Click();
    void FileListBox1Change();
    void Edit1Change();
    void LadenvonSchlssel1Click();
    void SpeedButton3Click();
    void SpeichernvonSchlssel1Click();
    void SpeedButton4Click();
    void NeuerSchlssel1Click();
    void SchlsselverschlsselnaufSpeichermedium1Click();
    void ErweitertenSchlsseleinsetzen1Click();
    void SchlsselpositionperZufallfestlegen1Click();
    void KompatibelmitVerion1001101Click();
    void NeusteVersion1Click();
    void CheckBox1Click();
    void Button3Click();
    void Button4Click();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void connectHandlers();
    void SetImageIndex(QAction* action, int index);
    void SetEdit1TextColour(const QColor& colour);
    // Edit1's accessible description: the state of the file its colour shows.
    void DescribeFileState(int code, const QString& path);
    void NameControlsForScreenReaders();
    // F10, and Alt pressed and let go alone, open the first menu or close the open one.
    bool MenuKey(QObject* watched, QEvent* event);
    // The toolkit's default error display: the error's text in a box once the window is idle.
    void ShowEscapedError(const std::exception& error);
    void StartCommand(bool encrypt, bool fromMenu);
    void RunBusyState(bool encrypt);
    void RunClosingSteps();
    void RunLoop(bool encrypt, QObject* sender);
    // What a cancelled run did and did not do, for the user.
    QString CancelledRunReport() const;
    // The same after an error ended the run: what was done, the file that failed, what not.
    QString FailedRunReport() const;
    QString SkippedLine() const;
    // The state refresh for the display's own triggers; an error of the same file is shown
    // once, not on every refresh.
    void RefreshShowingErrorOnce(QObject* sender);
    void LoadKeyFile(const QString& path);
    void LoadKeyCommand();
    // True when the key was written to a file.
    bool SaveKeyCommand();
    // A key that exists in no file is lost with the program, and every file encrypted with it.
    // These ask before that can happen; false stops the run or the close.
    bool ConfirmKeyBeforeRun(bool encrypt);
    bool ConfirmKeyBeforeClose();
    bool ConfirmKeyBeforeReplace();
    // Yes saves the key first (false when it was not saved); No goes on; Cancel stops. The
    // question without a rescue copy, and with one: its path between the two parts.
    struct KeyQuestion {
        const char* withoutCopy;
        const char* withCopy;
        const char* afterCopy;
    };
    bool AskToSaveKey(const KeyQuestion& question);
    // A key save that failed: which file, why, and where the key is now.
    void ShowKeySaveError(const std::exception& error);
    // Before the first file is encrypted with a key that is in no file, a copy goes to the
    // rescue folder, whatever the user answers later. False (with the error shown) when it
    // cannot be written: then nothing is encrypted.
    bool RescueKeyBeforeEncrypting();
    // Writes the rescue copy of the current key and notes it; throws when it cannot.
    void RescueKey();
    // Remembers a key file read or written, so that no run encrypts it.
    void NoteKeyFile(const std::string& path);
    // Whether the file at `path`, whose header's date contradicts the loaded key's date name,
    // may be decrypted all the same: the user must say so (default Nein).
    bool ConfirmKeyDate(const std::string& path, const std::string& headerDate);
    // One file of the run loop, as the run returned it; a key date the user accepts is run
    // once more with that word.
    runs::Outcome RunFile(bool encrypt, const std::string& source,
                          const ProtectedFiles& protectedFiles);
    // What the run loop says of a file that was not done, and did not skip: the component's box
    // of a failure at the end of a run, the refused key file; other failures end the loop.
    void WordRunOutcome(const runs::Outcome& outcome, const std::string& source);
    // The box at the end of a run that skipped files of the wrong kind for it.
    static QString SkippedReport(bool encrypt, const QStringList& names, bool restDone);
    // Before a decryption replaces the file at `path`: its header, its size and a key file
    // that holds the current key (a rescue copy made now, if the key is in no file) go to the
    // records of decryptions, so that tresolin-cli undo can take back one made with the wrong
    // key. Where that cannot be written, the decryption goes on without it.
    void RecordDecryption(const std::string& path);
    void NoteNewKey(bool onDisk);
    void RepaintNow(QWidget* widget);
    QSize outerSize(const QSize& clientSize) const;
    void CentreOnScreen();
    void CentreWithFrameLater(int attemptsLeft);

    QtPlatform& platform_;
    HtmlHelpApi& help_;
    std::unique_ptr<TBaseCryption> baseCryption1_;
    std::string helpFile_;
    std::unique_ptr<THookHelpSystem> helpHook_;
    TAboutBox* aboutBox_ = nullptr;
    // The current key was read from or written to a file, and whether that file holds it
    // unencrypted ("Tresolin verschlüsseln auf Speichermedium" off at the time).
    bool keyOnDisk_ = false;
    bool keyFilePlain_ = false;
    // Files were encrypted with the current key while it was in no file.
    bool encryptedWithKeyNotOnDisk_ = false;
    // The user chose to go on without saving (encryption) or without a loaded key (decryption).
    bool encryptWithoutFileAccepted_ = false;
    // The run in progress, and what it has done so far.
    struct RunTally {
        bool encrypt = true;
        int done = 0;
        QString inWork;
        int inWorkRow = -1;
        int notStarted = 0;
        // The file whose error ended the run, and its row.
        QString failed;
        int failedRow = -1;
        // The files refused as the wrong kind for the run (skipped, the rest went on).
        QStringList skipped;
    } runTally_;
    bool closeAfterRun_ = false;
    // The file whose probe failed last; its error box is not shown again.
    QString probeErrorFile_;
    // A rescue copy of the current key was written, and where.
    bool keyRescued_ = false;
    std::string rescueCopy_;
    // Every key file read or written in this session, the rescue copies included.
    std::vector<std::string> keyFiles_;
    std::string storageKeyPath_;
    bool altAlone_ = false;
    bool centred_ = false;
    // The frame the window was last centred with.
    QSize centredFrame_;
    bool restoringSize_ = false;
    QSize acceptedSize_;
};

}  // namespace tresolin::app
