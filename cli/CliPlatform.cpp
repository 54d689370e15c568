/*
 * Answers the component's dialogs, questions and messages without a user, and writes what there is
 * to say to the error stream given to it. BeginItem sets the name that later messages and the
 * progress line carry, and EndItem takes a leftover progress line away. The progress line is
 * redrawn in place and progressShown_ remembers that it stands there, so each message or refused
 * question clears it first. Texts pass through WordedBox, which picks the component's own words or
 * a translated text for the reason, and then go out as one line for the current item.
 */
#include "CliPlatform.h"

#include <utility>

#include "Console.h"
#include "EscapedName.h"
#include "Interrupt.h"
#include "Messages.h"
#include "ProgressLine.h"
#include "Session.h"
#include "Wording.h"

namespace tresolin::cli {
namespace {

// Below this a run takes a moment and a progress line would only flicker.
constexpr std::uint64_t kProgressMinimumSize = 32ull * 1024 * 1024;

}  // namespace

// A run of line ends becomes one space, and none is added at the start or after a space:
// "a\r\n\r\nb" gives "a b".
std::string CliPlatform::OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const bool lineEnd = c == '\n' || c == '\r';
        if (lineEnd) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// lastPercent_ goes to -1, which no percentage equals, so that the new item's first progress call
// draws even at 0 %.
void CliPlatform::BeginItem(const std::string& name) {
    item_ = name;
    lastPercent_ = -1;
    progressShown_ = false;
}

void CliPlatform::EndItem() {
    ClearProgressLine();
}

void CliPlatform::ClearProgressLine() {
    // The next message starts on a clean line.
    if (!progressShown_) return;
    // Back to the first column, then the terminal's sequence that erases to the end of the line.
    // Nothing is written when no progress line stands there, which keeps the sequence out of
    // redirected output.
    err_ << "\r\033[K" << std::flush;
    progressShown_ = false;
}

// Leaves lastPercent_ alone, so a percentage line takes this one's place as soon as the percentage
// changes.
void CliPlatform::ShowCount(std::size_t i, std::size_t n) {
    if (!showProgress_) return;
    const std::string count = Fill(Tr("file %1 of %2"), {std::to_string(i), std::to_string(n)});
    err_ << '\r' << FittedLine("tresolin-cli: ", "", count, ErrorTerminalColumns()) << "\033[K"
         << std::flush;
    progressShown_ = true;
}

std::string CliPlatform::WordedBox(const std::string& text, std::optional<MessageReason> reason,
                                   const std::string& raw) {
    // Worked out before the branch because the component's own words and the translated texts both
    // show the name in this form.
    const std::string subject = EscapedName(raw);
    if (RunSpeaksGerman() || !reason) {
        // The component's own words; only the name in them is shown escaped.
        std::string shown = text;
        // An empty `raw` must not be searched for: find would report a match at 0. Where the name
        // does not occur in the text, the text stays as it is, and only the first occurrence is
        // replaced.
        if (const auto at = raw.empty() ? std::string::npos : shown.find(raw);
            at != std::string::npos) {
            shown.replace(at, raw.size(), subject);
        }
        // Joined into one line after the replacement, since a name with a line end in it would no
        // longer match `raw` afterwards.
        return OneLine(shown);
    }
    // There is no default label, so a reason without a case here falls through to the component's
    // own text below.
    switch (*reason) {
        case MessageReason::DriveRule:
            return Tr(
                "an unencrypted key file may only be kept on a floppy disk (drive A:), and an "
                "encrypted one never there; nothing changed (choose another place, or the other "
                "--plain-key setting)");
        case MessageReason::OriginalNotClosed:
            return Tr(
                "input/output error: the original file could not be closed; check whether "
                "another program still uses it");
        case MessageReason::NewFileNotRenamed:
            return Tr(
                "input/output error: the new file could not be closed or renamed over the "
                "original, which is unchanged; check whether another program still uses it");
        case MessageReason::KeyFileExists:
            return Fill(Tr("the file %1 exists already; replace it?"), {subject});
        case MessageReason::KeyFileHoldsOtherKey:
            return Fill(Tr("the file %1 holds another key than this one; replaced, that key "
                           "would be lost, and every file encrypted with it could no longer be "
                           "decrypted; replace it all the same?"),
                        {subject});
    }
    return OneLine(text);
}

void CliPlatform::ShowMessage(const std::string& caption, const std::string& text) {
    ShowMessageAbout(caption, text, {});
}

// The caption is not shown: the line begins with the item's name instead.
void CliPlatform::ShowMessageAbout(const std::string& /*caption*/, const std::string& text,
                                   const BoxAbout& about) {
    ClearProgressLine();
    const std::string shown = WordedBox(text, about.reason, about.subject);
    const std::string& reason = about.systemReason;
    // The box names no reason; the line does, after the box's own words. (Streamed in parts:
    // " " + text is misread by mingw's GCC 12 as an overlapping copy, -Wrestrict.)
    std::string line = shown;
    if (!reason.empty()) {
        line += ' ';
        // The system's reason may hold line ends of its own, so it is flattened separately from
        // the box's text.
        line += Fill(Tr("Reason: %1"), {OneLine(reason)});
    }
    err_ << NamedLine(item_, line) << '\n' << std::flush;
}

Answer CliPlatform::AskYesNo(const std::string& caption, const std::string& text) {
    // Without a reason and a subject, WordedBox gives the component's own words whatever the run's
    // language is.
    return AskYesNoAbout(caption, text, {});
}

Answer CliPlatform::AskYesNoAbout(const std::string& /*caption*/, const std::string& text,
                                  const BoxAbout& about) {
    // Yes is given silently and for every question, whatever its reason; the progress line may
    // then stay, as nothing else is written.
    if (replaceAnswer_) return Answer::Yes;
    ClearProgressLine();
    // The question is the component's; the answer is ours.
    std::string line = WordedBox(text, about.reason, about.subject);
    line += ' ';
    line += Tr("No: nothing written (--force replaces the file)");
    err_ << NamedLine(item_, line) << '\n' << std::flush;
    return Answer::No;
}

// The answer is not used up: each further dialog gets the same path until SetDialogAnswer changes
// it.
std::optional<FileDialogResult> CliPlatform::ExecuteFileDialog(const FileDialogRequest& request) {
    if (!dialogAnswer_) return std::nullopt;
    FileDialogResult result;
    result.fileName = *dialogAnswer_;
    // The filter numbers count from 1; dialogs other than Save get the first one.
    result.filterIndex = request.kind == DialogKind::Save ? 2 : 1;
    return result;
}

void CliPlatform::ProcessMessages() {
    InterruptGuard::ThrowIfInterrupted();
}

void CliPlatform::RunProgress(std::uint64_t done, std::uint64_t total) {
    // The minimum size also keeps a total of 0 away from the division below.
    if (!showProgress_ || total < kProgressMinimumSize) return;
    // Multiplied first, as whole numbers divided first would give 0 until the end: 48 MiB of 64
    // MiB gives 75.
    const int percent = static_cast<int>(done * 100 / total);
    // Calls may come far more often than the number changes; without this each one would write to
    // the terminal and flush.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    // Shortened to the terminal's width, or each redraw would start another screen line.
    const std::string counts = ": " + std::to_string(percent) + " %";
    err_ << '\r' << FittedLine("tresolin-cli: ", EscapedName(item_), counts, ErrorTerminalColumns())
         << "\033[K" << std::flush;
    progressShown_ = true;
}

}  // namespace tresolin::cli
