// clean: removes from folders the new files that stopped runs left behind (TempNames.h), as
// every in-place run does beside its own files before it starts.

#include "CommandRuns.h"

#include <string>
#include <vector>

#include "EscapedName.h"
#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "Messages.h"
#include "Wording.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::cli {
namespace {

struct Cleaner {
    Session& s;
    const ReportSettings& report;
    bool allDone = true;

    void Clean(const std::string& folder) {
        io::Leftovers left;
        try {
            left = io::RemoveLeftovers(folder);
        } catch (const io::IoError& error) {
            Report(s.platform, s.err, folder, Reason(error, folder));
            allDone = false;
            return;
        }
        if (report.verbose) {
            for (const std::string& path : left.removed) {
                s.err << NamedLine(path, Tr("removed: left behind by a run that was stopped"))
                      << '\n';
            }
            for (const std::string& path : left.held) {
                s.err << NamedLine(path, Tr("is in use by another run or program; nothing changed"))
                      << '\n';
            }
        }
        for (const io::IoError& error : left.notRemoved) {
            Report(s.platform, s.err, error.Path(), Reason(error, error.Path()));
            allDone = false;
        }
    }

    // The folders inside too, each held while it is read; links to folders are not followed.
    void Walk(const io::WalkFolder& folder) {
        Clean(folder.Path());
        std::vector<std::string> names;
        try {
            names = folder.Entries();
        } catch (const io::IoError& error) {
            Report(s.platform, s.err, folder.Path(), Reason(error, folder.Path()));
            allDone = false;
            return;
        }
        for (const std::string& name : names) {
            const std::string path = walk::Join(folder.Path(), name);
            const io::EntryStatus status = folder.StatusOf(path);
            if (status.kind != io::EntryKind::Folder || status.link) continue;
            try {
                Walk(folder.Enter(path, status));
            } catch (const io::IoError& error) {
                Report(s.platform, s.err, path, Reason(error, path));
                allDone = false;
            }
        }
    }
};

}  // namespace

int RunClean(Session& s, const WalkSettings& walk, const ReportSettings& report) {
    Cleaner cleaner{s, report};
    for (const std::string& folder : walk.files) {
        if (io::StatusOf(folder).kind != io::EntryKind::Folder) {
            Report(s.platform, s.err, folder, Tr("is not a readable folder"));
            cleaner.allDone = false;
            continue;
        }
        if (!walk.recursive) {
            cleaner.Clean(folder);
            continue;
        }
        try {
            cleaner.Walk(io::WalkFolder::Open(folder));
        } catch (const io::IoError& error) {
            Report(s.platform, s.err, folder, Reason(error, folder));
            cleaner.allDone = false;
        }
    }
    s.err << std::flush;
    return cleaner.allDone ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
