#pragma once
// The desktop side of the component's platform seam: Qt message boxes, file dialogs and the
// event pump. Every modal interaction can be scripted (the window tests drive the real window
// without a person): in scripted mode boxes are recorded instead of shown, questions and file
// dialogs answer from queues.
//
// A file run may be carried out on a worker thread (RunOffTheWindow) so that the window keeps
// painting while the run reads, writes and syncs. Every call the component makes from that
// thread is carried out on the window's thread, and the worker waits for it: boxes and dialogs
// as before, and the pump after each block returns only once the window's thread has had its
// turn, so the run still pauses while a box of the user's (the about box) is open.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tresolin/Platform.h"

namespace tresolin::app {

// Leaves the component's run from the pump after a block once the user has chosen to cancel.
// The run's new file is then discarded on the way out and the file in work stays as it was.
class RunCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Vorgang abgebrochen"; }
};

class QtPlatform : public QObject, public SystemPlatform {
    Q_OBJECT

public:
    enum class BoxKind { Message, Question, Error, QuestionWithCancel };
    struct Box {
        BoxKind kind;
        std::string caption;
        std::string text;
    };

    explicit QtPlatform(QObject* parent = nullptr);

    void ShowMessage(const std::string& caption, const std::string& text) override;
    Answer AskYesNo(const std::string& caption, const std::string& text) override;
    Answer AskYesNoAbout(const std::string& caption, const std::string& text,
                         const BoxAbout& about) override;
    std::optional<FileDialogResult> ExecuteFileDialog(const FileDialogRequest& request) override;
    void ProcessMessages() override;
    void RunProgress(std::uint64_t done, std::uint64_t total) override;
    std::string ProgramDir() override;
    std::uint32_t MillisecondsSinceMidnightUtc() override;

    // The toolkit's display of an error that escaped a command: a box with the error's text.
    void ShowError(const std::string& caption, const std::string& text);
    // A warning with Yes, No and Cancel; Escape and the close box answer Closed (= cancel).
    Answer AskYesNoCancel(const std::string& caption, const std::string& text);

    // Cancel of the run in progress: the next pump after a block throws RunCancelled on the
    // run's thread. Cleared when a run starts.
    void requestCancel() { cancelRequested_ = true; }
    void clearCancel() { cancelRequested_ = false; }
    bool cancelRequested() const { return cancelRequested_; }
    // The title of the next file dialog, instead of the one the component gives: the window
    // knows which key a save is for, the component does not.
    // Nullopt takes back a title that no dialog has used.
    void setNextDialogTitle(std::optional<std::string> title) {
        nextDialogTitle_ = std::move(title);
    }
    // The next open dialog is answered with `path` without being shown: a key file opened from
    // a file manager goes through the same steps as one picked in the dialog.
    // Nullopt takes back a preset that no dialog has used.
    void presetNextOpenDialog(std::optional<std::string> path) { presetOpen_ = std::move(path); }

    // The answer of the last file dialog that was not cancelled: a failed save names the file.
    const std::optional<FileDialogResult>& lastDialogResult() const { return lastResult_; }

    // Runs `call` on a worker thread while this thread goes on handling its events; returns
    // when the call has returned and rethrows what it threw. Only one call at a time.
    void RunOffTheWindow(const std::function<void()>& call);

    // --- Scripting, for the window tests ---
    void setScripted(bool scripted) { scripted_ = scripted; }
    // The system's own file dialogs where it has them (Windows), for the program; the tests
    // drive the toolkit's.
    void setSystemFileDialogs(bool system) { systemFileDialogs_ = system; }
    bool scripted() const { return scripted_; }
    // Answer of the next file dialog; nullopt cancels it.
    void setNextFileName(std::optional<std::string> fileName, int filterIndex = 1);
    // Answer of the next Yes/No question; without one, a question gets its default, Nein, as
    // Enter gives it.
    void setNextAnswer(Answer answer) { answers_.push_back(answer); }
    void setProgramDir(std::string dir) { programDir_ = std::move(dir); }
    // Replaces the time of day the random generator is seeded from.
    void setClock(std::function<std::uint32_t()> clock) { clock_ = std::move(clock); }
    // Runs inside every pump, after the pending events were handled.
    void setOnProcessMessages(std::function<void()> hook) { onPump_ = std::move(hook); }

    const std::vector<Box>& boxes() const { return boxes_; }
    // Every file dialog asked for, with the title it was shown with.
    const std::vector<FileDialogRequest>& dialogRequests() const { return requests_; }
    int pumpCount() const { return pumpCount_; }
    void clearRecords();

    // Text as a box shows it: the component's texts end lines with LF CR.
    static QString displayText(const std::string& text);
    // "Label|pat;pat|Label|pat" as Qt's name filters "Label (pat pat)".
    static QStringList nameFilters(const std::string& filter);

signals:
    void progressChanged(quint64 done, quint64 total);

private:
    bool onWindowThread() const;
    // Carries out `work` on the window's thread and waits for it.
    void onWindowThread(const std::function<void()>& work);
    // The window thread's half of a worker's pump.
    void pumpForWorker();
    void pumpHooks();

    std::optional<FileDialogResult> lastResult_;
    std::atomic<bool> cancelRequested_{false};
    std::optional<std::string> nextDialogTitle_;
    std::optional<std::string> presetOpen_;
    std::mutex pumpMutex_;
    std::condition_variable pumpDone_;
    bool pumpPending_ = false;

    bool scripted_ = false;
    bool systemFileDialogs_ = false;
    std::deque<std::optional<FileDialogResult>> fileAnswers_;
    std::deque<Answer> answers_;
    std::function<void()> onPump_;
    std::function<std::uint32_t()> clock_;
    std::string programDir_;
    std::vector<Box> boxes_;
    std::vector<FileDialogRequest> requests_;
    int pumpCount_ = 0;
};

// The title of the file dialogs opened while it lives; taken back when no dialog used it.
class ScopedDialogTitle {
public:
    ScopedDialogTitle(QtPlatform& platform, std::string title) : platform_(platform) {
        platform_.setNextDialogTitle(std::move(title));
    }
    ~ScopedDialogTitle() { platform_.setNextDialogTitle(std::nullopt); }
    ScopedDialogTitle(const ScopedDialogTitle&) = delete;
    ScopedDialogTitle& operator=(const ScopedDialogTitle&) = delete;

private:
    QtPlatform& platform_;
};

}  // namespace tresolin::app
