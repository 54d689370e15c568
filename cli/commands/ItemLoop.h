#pragma once
// The loop of a command over the items of its call, one after the other.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileWalk.h"
#include "Session.h"

namespace tresolin::cli {

// What one item's step does, given the item as typed and its full name; what it returns is
// said of the item with -v once it is done (nothing: nothing to say).
using ItemStep =
    std::function<std::optional<std::string>(const std::string& item, const std::string& fullName)>;

// Runs `step` for each of `items` in turn through Session::Attempt: a failure is reported in
// one line and the next item follows. Between two items a Ctrl-C that an InterruptGuard of the
// caller caught ends the loop. The call's status: 0 when every item was done and `allDone`
// (what came before) holds.
int ForEachItem(Session& s, const std::vector<std::string>& items, bool allDone,
                const ItemStep& step);

// The same over the files a walk listed, after the folders it could not read are said: `step`
// runs each file (with the name the walk gave it and its full name) through Session::Attempt,
// `doneText` is said of each file done with -v, and a Ctrl-C between two files names the files
// not begun. The call's status as ForEachItem gives it.
using ListedFileStep = std::function<void(const ListedFile& file, const std::string& fullName)>;
int ForEachListedFile(Session& s, const FileList& list, bool verbose, const char* doneText,
                      const ListedFileStep& step);

// After a Ctrl-C, the items the call never began, so that the user knows what is left: the
// first few by name, the others counted.
void ReportNotBegun(Session& s, const std::vector<std::string>& items);
// The same where only the first `items` are known by name (a walk not yet made) of `total`.
void ReportNotBegun(Session& s, const std::vector<std::string>& items, std::size_t total);

}  // namespace tresolin::cli
