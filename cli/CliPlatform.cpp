#include "CliPlatform.h"

#include "Interrupt.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// Below this a run takes a moment and a progress line would only flicker.
constexpr std::uint64_t kProgressMinimumSize = 32ull * 1024 * 1024;

}  // namespace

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

void CliPlatform::BeginItem(const std::string& name) {
    item_ = name;
    reason_.clear();
    itemFailed_ = false;
    lastPercent_ = -1;
    progressShown_ = false;
}

bool CliPlatform::EndItem() {
    ClearProgressLine();
    return itemFailed_;
}

void CliPlatform::ClearProgressLine() {
    // The next message starts on a clean line.
    if (!progressShown_) return;
    err_ << "\r\033[K" << std::flush;
    progressShown_ = false;
}

void CliPlatform::ShowCount(std::size_t i, std::size_t n) {
    if (!showProgress_) return;
    err_ << "\rtresolin-cli: " << Fill(Tr("file %1 of %2"), {std::to_string(i), std::to_string(n)})
         << "\033[K" << std::flush;
    progressShown_ = true;
}

void CliPlatform::ShowMessage(const std::string& /*caption*/, const std::string& text) {
    ClearProgressLine();
    // The box names no reason; the line does, after the box's own words. (Streamed in parts:
    // " " + text is misread by mingw's GCC 12 as an overlapping copy, -Wrestrict.)
    err_ << "tresolin-cli: " << item_ << ": " << OneLine(text);
    if (!reason_.empty()) err_ << ' ' << Fill(Tr("Reason: %1"), {reason_});
    err_ << '\n' << std::flush;
    reason_.clear();
    itemFailed_ = true;
}

Answer CliPlatform::AskYesNo(const std::string& /*caption*/, const std::string& text) {
    if (replaceAnswer_) return Answer::Yes;
    ClearProgressLine();
    // The question is the component's; the answer is ours.
    err_ << "tresolin-cli: " << item_ << ": " << OneLine(text) << ' '
         << Tr("No: nothing written (--force replaces the file)") << '\n'
         << std::flush;
    itemFailed_ = true;
    return Answer::No;
}

std::optional<FileDialogResult> CliPlatform::ExecuteFileDialog(const FileDialogRequest& request) {
    if (!dialogAnswer_) return std::nullopt;
    FileDialogResult result;
    result.fileName = *dialogAnswer_;
    result.filterIndex = request.kind == DialogKind::Save ? 2 : 1;
    return result;
}

void CliPlatform::ProcessMessages() {
    InterruptGuard::ThrowIfInterrupted();
}

void CliPlatform::RunProgress(std::uint64_t done, std::uint64_t total) {
    if (!showProgress_ || total < kProgressMinimumSize) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    err_ << "\rtresolin-cli: " << item_ << ": " << percent << " %" << std::flush;
    progressShown_ = true;
}

}  // namespace tresolin::cli
