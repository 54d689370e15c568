#pragma once
// The few things the component needs from the desktop it runs on: modal boxes, file
// dialogs, the message pump, the program's folder and the clock. The desktop program
// implements them with Qt, tresolin-cli without any interaction, tests with scripted
// answers. Everything here runs on the caller's thread.

#include <cstdint>
#include <optional>
#include <string>

#include "tresolin/io/FileIO.h"

namespace tresolin {

enum class DialogKind { Save, Open };

// What a common file dialog is opened with. Filters use the classic
// "Label|pattern;pattern|Label|pattern" form; FilterIndex counts from 1.
struct FileDialogRequest {
    DialogKind kind = DialogKind::Save;
    std::string title;
    std::string filter;
    int filterIndex = 1;
    std::string initialDir;
    std::string fileName;
    std::string defaultExt;
};

// What a confirmed file dialog returns.
struct FileDialogResult {
    std::string fileName;  // full path of the chosen file
    int filterIndex = 1;   // the filter chosen when the dialog closed, from 1
};

enum class Answer { Yes, No, Closed };

// What a box or question of the component is about. The component words them in German; a
// front end that speaks another language chooses its own words by this, never by the text.
enum class MessageReason {
    DriveRule,             // an encrypted key on drive A, or an unencrypted one elsewhere
    OriginalNotClosed,     // the original could not be closed at the end of a run
    NewFileNotRenamed,     // the new file could not be closed or renamed over the original
    KeyFileExists,         // a key file of the name (with ".cpr") exists: replace it?
    KeyFileHoldsOtherKey,  // the key file to be replaced holds another key: replace it?
};

// What a box or question of the component is about, given with it: a front end that words it
// in its own language chooses its text by the reason (never by the German text) and names the
// subject; one that reports in lines adds the system's reason behind the failure.
struct BoxAbout {
    std::optional<MessageReason> reason;
    std::string subject;       // the file it names, if any
    std::string systemReason;  // behind a failed close, sync or rename at the end of a run
};

class Platform {
public:
    virtual ~Platform() = default;

    // Modal box with an OK button and no icon; returns when the user closed it.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // Modal warning with the buttons Yes and No.
    virtual Answer AskYesNo(const std::string& caption, const std::string& text) = 0;
    // Modal file dialog; nullopt when the user cancelled.
    virtual std::optional<FileDialogResult> ExecuteFileDialog(const FileDialogRequest& request) = 0;
    // Let the application handle pending events (repaint, timers, input) during a long run.
    virtual void ProcessMessages() = 0;
    // A box or question of the component, with what it is about; by default shown as the
    // plain box or question above.
    virtual void ShowMessageAbout(const std::string& caption, const std::string& text,
                                  const BoxAbout& about) {
        (void)about;
        ShowMessage(caption, text);
    }
    virtual Answer AskYesNoAbout(const std::string& caption, const std::string& text,
                                 const BoxAbout& about) {
        (void)about;
        return AskYesNo(caption, text);
    }
    // Progress of the current file run, reported after every block. done <= total.
    virtual void RunProgress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }

    // Folder of the program file, with a trailing separator.
    virtual std::string ProgramDir() = 0;
    // Today's local date in the short format "dd.mm.yyyy".
    virtual std::string ShortDateToday() = 0;
    // Time of day in UTC, milliseconds since midnight (0 .. 86 399 999).
    virtual std::uint32_t MillisecondsSinceMidnightUtc() = 0;
};

// The parts every real front end shares: folder, date and clock from the operating system.
class SystemPlatform : public Platform {
public:
    std::string ProgramDir() override;
    std::string ShortDateToday() override;
    std::uint32_t MillisecondsSinceMidnightUtc() override;
};

}  // namespace tresolin
