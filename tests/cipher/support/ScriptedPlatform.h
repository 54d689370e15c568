#pragma once
// A platform for tests: every dialog and question answers from a script, every box is
// recorded, and the clock is whatever the test sets.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/Platform.h"

namespace tresolin::testing {

class ScriptedPlatform : public Platform {
public:
    struct Box {
        std::string caption;
        std::string text;
    };

    // Scripts.
    std::deque<std::optional<FileDialogResult>> dialogAnswers;  // nullopt = cancel
    std::deque<Answer> questionAnswers;                         // empty: Yes
    std::function<void()> onProcessMessages;                    // runs inside the pump
    std::string programDir = "/tmp/";
    std::string today = "15.12.2026";
    std::uint32_t clockMs = 0;
    std::uint32_t clockStep = 0;  // added to clockMs after every reading

    // Records.
    std::vector<Box> messages;
    std::vector<std::string> reasons;  // the system's, given with a box
    std::vector<Box> questions;
    std::vector<FileDialogRequest> dialogs;
    int pumpCount = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    void ShowMessage(const std::string& caption, const std::string& text) override {
        messages.push_back({caption, text});
    }
    Answer AskYesNo(const std::string& caption, const std::string& text) override {
        questions.push_back({caption, text});
        if (questionAnswers.empty()) return Answer::Yes;
        Answer a = questionAnswers.front();
        questionAnswers.pop_front();
        return a;
    }
    std::optional<FileDialogResult> ExecuteFileDialog(const FileDialogRequest& request) override {
        dialogs.push_back(request);
        if (dialogAnswers.empty()) return std::nullopt;
        auto a = dialogAnswers.front();
        dialogAnswers.pop_front();
        return a;
    }
    void ProcessMessages() override {
        ++pumpCount;
        if (onProcessMessages) onProcessMessages();
    }
    void ShowMessageAbout(const std::string& caption, const std::string& text,
                          const BoxAbout& about) override {
        if (!about.systemReason.empty()) reasons.push_back(about.systemReason);
        ShowMessage(caption, text);
    }
    void RunProgress(std::uint64_t done, std::uint64_t total) override {
        progress.emplace_back(done, total);
    }
    std::string ProgramDir() override { return programDir; }
    std::string ShortDateToday() override { return today; }
    std::uint32_t MillisecondsSinceMidnightUtc() override {
        std::uint32_t now = clockMs;
        clockMs = (clockMs + clockStep) % 86400000u;
        return now;
    }

    // Answers the next file dialog with this file.
    void ChooseFile(const std::string& path, int filterIndex = 1) {
        dialogAnswers.push_back(FileDialogResult{path, filterIndex});
    }
    void CancelDialog() { dialogAnswers.push_back(std::nullopt); }
};

}  // namespace tresolin::testing
