#pragma once
// The platform seam without a person in front of it: a file dialog "returns" the path given
// on the command line, the replacement question is answered by --force, and an error box
// becomes one line on stderr that names the file being worked on.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tresolin/Platform.h"

namespace tresolin::cli {

class CliPlatform : public SystemPlatform {
public:
    explicit CliPlatform(std::ostream& err) : err_(err) {}

    // The path every file dialog answers with until changed; nullopt cancels the dialog.
    // Save dialogs answer with filter 2 ("all files") so the name is kept exactly as given.
    void SetDialogAnswer(std::optional<std::string> path) { dialogAnswer_ = std::move(path); }
    // Answer of the replacement question: Yes with --force, No without.
    void SetReplaceAnswer(bool yes) { replaceAnswer_ = yes; }
    // A progress line on stderr for large files (only ever switched on for a terminal).
    void SetShowProgress(bool show) { showProgress_ = show; }

    // Starts the work on one item; `name` is how its messages refer to it.
    void BeginItem(const std::string& name);
    // Ends the item: clears a progress line.
    void EndItem();
    // "Datei i von n" on the progress line, for a call with many files.
    void ShowCount(std::size_t i, std::size_t n);
    // Takes a progress line off the terminal before other output.
    void ClearProgressLine();

    void ShowMessage(const std::string& caption, const std::string& text) override;
    void ShowMessageAbout(const std::string& caption, const std::string& text,
                          const BoxAbout& about) override;
    Answer AskYesNo(const std::string& caption, const std::string& text) override;
    Answer AskYesNoAbout(const std::string& caption, const std::string& text,
                         const BoxAbout& about) override;
    std::optional<FileDialogResult> ExecuteFileDialog(const FileDialogRequest& request) override;
    // Nothing to repaint; a pending Ctrl-C stops the run here (see Interrupt.h).
    void ProcessMessages() override;
    void RunProgress(std::uint64_t done, std::uint64_t total) override;

    // A component text with its line ends (LF CR, CR LF, ...) as one line.
    static std::string OneLine(const std::string& text);
    // A box or question of the component in the run's language: its own words in German (or
    // where it says nothing of what it is about), with `subject`, the file it names, escaped;
    // otherwise ours by its reason.
    static std::string WordedBox(const std::string& text, std::optional<MessageReason> reason,
                                 const std::string& subject);

private:
    std::ostream& err_;
    std::optional<std::string> dialogAnswer_;
    bool replaceAnswer_ = false;
    bool showProgress_ = false;
    std::string item_;
    int lastPercent_ = -1;
    bool progressShown_ = false;
};

}  // namespace tresolin::cli
