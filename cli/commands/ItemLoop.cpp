/*
 * Runs a step on one item after another and turns the results into an exit code: a failed item
 * makes the whole call fail but does not keep the later ones from their turn. Ctrl-C is noticed
 * between items; the loops then report what was not begun and pass the interruption on to their
 * caller. Both loops share ReportNotBegun, which names a few items and counts the rest.
 */
#include "ItemLoop.h"

#include "Commands.h"
#include "Interrupt.h"
#include "Messages.h"
#include "Wording.h"

namespace tresolin::cli {

namespace {

// How many of the items never begun are named one by one.
constexpr std::size_t kNamedNotBegun = 3;

}  // namespace

// allDone carries in failures from before the loop: passed as false, it makes the result
// kExitFailed even if each item succeeds.
int ForEachItem(Session& s, const std::vector<std::string>& items, bool allDone,
                const ItemStep& step) {
    std::size_t next = 0;  // the first item not begun
    try {
        for (const std::string& item : items) {
            InterruptGuard::ThrowIfInterrupted();
            // Counted before the attempt, so an item interrupted halfway is not reported as
            // unchanged. With five items and Ctrl-C during the second, next is 2 and the last
            // three are reported.
            ++next;
            // A step that returns no text gets no line in a verbose run, though its item still
            // counts as done.
            std::optional<std::string> doneText;
            const bool done = s.Attempt(
                item, [&](const std::string& fullName) { doneText = step(item, fullName); });
            if (done && doneText && s.options.verbose) {
                s.err << NamedLine(item, *doneText) << '\n' << std::flush;
            }
            allDone &= done;
        }
    } catch (const Interrupted&) {
        ReportNotBegun(
            s, std::vector<std::string>(items.begin() + static_cast<long>(next), items.end()));
        throw;
    }
    return allDone ? kExitOk : kExitFailed;
}

// Folders or files that could not be listed are reported first and make the call fail, but the
// files that were found are still worked on.
int ForEachListedFile(Session& s, const FileList& list, bool verbose, const char* doneText,
                      const ListedFileStep& step) {
    bool allDone = true;
    for (const io::IoError& failure : list.failures) {
        Report(s.platform, s.err, failure.Path(), Reason(failure, failure.Path()));
        allDone = false;
    }
    std::size_t next = 0;  // the first file not begun
    try {
        for (const ListedFile& file : list.files) {
            InterruptGuard::ThrowIfInterrupted();
            ++next;
            const bool done =
                s.Attempt(file.name, [&](const std::string& fullName) { step(file, fullName); });
            if (done && verbose) s.err << NamedLine(file.name, doneText) << '\n' << std::flush;
            allDone &= done;
        }
    } catch (const Interrupted&) {
        std::vector<std::string> notBegun;
        for (std::size_t i = next; i < list.files.size(); ++i)
            notBegun.push_back(list.files[i].name);
        ReportNotBegun(s, notBegun);
        throw;
    }
    return allDone ? kExitOk : kExitFailed;
}

void ReportNotBegun(Session& s, const std::vector<std::string>& items) {
    ReportNotBegun(s, items, items.size());
}

// total may exceed items.size() when the caller knows of further items but not their names, as
// RunInPlace does for files its walk has not handed out yet.
void ReportNotBegun(Session& s, const std::vector<std::string>& items, std::size_t total) {
    if (total == 0) return;
    s.platform.ClearProgressLine();
    for (std::size_t i = 0; i < items.size() && i < kNamedNotBegun; ++i) {
        s.err << NamedLine(items[i], Tr("not begun (interrupted); unchanged")) << '\n';
    }
    // With five names and a total of 12, three are named and the last line says 9 more; with two
    // names and a total of 2 that line is left out.
    const std::size_t named = std::min(items.size(), kNamedNotBegun);
    if (total > named) {
        s.err << ProgramLine(Fill(Tr("%1 more files not begun (interrupted); unchanged"),
                                  {std::to_string(total - named)}))
              << '\n';
    }
    s.err << std::flush;
}

}  // namespace tresolin::cli
