// encrypt and decrypt in place: one file, or many in lanes of their own, each replaced only
// after its data is synced, -r walking whole folders.

#include "CommandRuns.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Batch.h"
#include "EscapedName.h"
#include "Guards.h"
#include "Interrupt.h"
#include "ItemLoop.h"
#include "Messages.h"
#include "WhichKey.h"
#include "Wording.h"
#include "tresolin/FileFormat.h"
#include "tresolin/KeyFileNames.h"

namespace tresolin::cli {
namespace {

std::string DoneText(Session& s) {
    return s.options.command == Command::Encrypt ? Tr("encrypted") : Tr("decrypted");
}

// One file of an encryption or decryption, on `component`: every decision is the run's, on the
// file it holds (the name may lead elsewhere by now, a folder swapped for a link during -r, or
// a second run may have encrypted it); only --check looks at the decrypted start before.
void RunFile(Session& s, TBaseCryption& component, const std::string& fullName,
             const std::optional<io::FileId>& identity) {
    if (s.options.command == Command::Decrypt) {
        if (s.options.check) {
            if (auto refusal = s.UncheckedStart(component, ReadFileStart(fullName)))
                throw std::runtime_error(*refusal);
        }
        component.SetRecordedKey(RecordedKeyOf(s, s.options.keyFile, s.options.plainKey));
    }
    const runs::Outcome outcome =
        runs::RunInPlace(component, s.InPlaceRequest(component, fullName, identity));
    s.ThrowUnlessDone(component, outcome, fullName);
}

// What runs that were killed left beside these files (their new files, named where the file
// system has no unnamed ones) is removed before the runs start, unless a run still holds it.
// A folder that cannot be read is left to the runs, which say what is wrong with it; a file
// of the call is never removed, whatever its name.
void RemoveLeftoversBeside(Session& s, const WalkSurvey& survey) {
    const std::vector<std::string> removed = io::RemoveLeftoversBeside(
        survey.beside, {survey.leftoverFolders.begin(), survey.leftoverFolders.end()});
    if (!s.options.verbose) return;
    for (const std::string& path : removed) {
        s.err << NamedLine(path, Tr("removed: left behind by a run that was stopped")) << '\n';
    }
}

// A component of its own for one lane of a batch, holding the same key as `loaded`.
std::unique_ptr<TBaseCryption> LaneComponent(Session& s, const TBaseCryption& loaded,
                                             CliPlatform& platform, std::ostream& err) {
    auto component = std::make_unique<TBaseCryption>(nullptr, s.storageKey, platform,
                                                     TBaseCryption::FirstKey::None);
    component->SetFileoption(TFunction::MANUAL);
    component->SetKeyVersion(s.options.keyVersion);
    component->SetCryptkey(!s.options.plainKey);
    const bool loadedAgain =
        AttemptItem(platform, err, s.options.keyFile, [&](const std::string& fullName) {
            platform.SetDialogAnswer(fullName);
            const KeyFileOutcome read = component->LoadKey();
            platform.SetDialogAnswer(std::nullopt);
            ThrowUnlessKeyFileDone(read);
        });
    // The key file is read once per lane; a file changed in between must not give the
    // lanes different keys.
    if (!loadedAgain || component->KeyBlock() != loaded.KeyBlock() ||
        component->AuxBlock() != loaded.AuxBlock()) {
        throw std::runtime_error(Tr("the key file changed during the call"));
    }
    component->SetKeyDate(loaded.KeyDate());
    component->SetExtendedkey(loaded.Extendedkey());
    return component;
}

}  // namespace

int RunInPlace(Session& s, TBaseCryption& component) {
    if (!s.options.keyDir.empty()) return RunDecryptWithKeyDir(s);
    if (!s.LoadKey(component, s.options.keyFile, s.options.plainKey, true)) return kExitFailed;
    if (s.RefuseUngeneratedKey(component, s.options.keyFile)) return kExitFailed;
    if (s.options.check && !s.StartJudge()) return kExitFailed;
    if (s.options.keyDate) component.SetKeyDate(*s.options.keyDate);
    component.SetExtendedkey(s.options.extended);
    s.keyFileIdentity = io::FileIdOf(
        keyfiles::ExistingNameIgnoringCase(s.options.keyFile).value_or(s.options.keyFile));
    if (s.options.toStdout || !s.options.outputFile.empty()) return RunToOutput(s, component);
    if (s.options.command == Command::Encrypt) {
        s.protectedFiles.Add(ProtectedFiles::Kind::KeyFile, component.KeyFileName());
        s.protectedFiles.Add(ProtectedFiles::Kind::StorageKey, s.storageKeyPath);
    }
    s.protectedFiles.AddStateFolder();

    // A file named twice (or by two names) is worked on once: a second run would undo or
    // repeat the first. The walk is made twice: once to say what it leaves out and to clean the
    // folders before any run, once more to hand its files to the runs as it goes.
    const WalkRules rules{s.options.recursive, s.keyFileIdentity, s.storageKeyIdentity};
    WalkSurvey survey = SurveyFiles(s.options.files, rules);
    bool allDone = true;
    for (const io::IoError& failure : survey.failures) {
        Report(s.platform, s.err, failure.Path(), Reason(failure, failure.Path()));
        allDone = false;
    }
    if (s.options.verbose) {
        for (const auto& [kind, skipped] : survey.skipped) {
            std::string text = std::string(Tr("skipped: ")) + SkipKindText(kind);
            if (skipped.count > 1)
                text += Fill(Tr("; %1 more of this kind"), {std::to_string(skipped.count - 1)});
            s.err << NamedLine(skipped.first, text) << '\n';
        }
        s.err << std::flush;
    }
    RemoveLeftoversBeside(s, survey);
    survey.beside = {};
    if (survey.files == 0) return allDone ? kExitOk : kExitFailed;
    // A folder that could be read for the survey and not now is said when the walk meets it.
    const auto newFailure = [&](const io::IoError& failure) {
        return std::none_of(survey.failures.begin(), survey.failures.end(),
                            [&](const io::IoError& said) { return said.Path() == failure.Path(); });
    };

    const InterruptGuard guard;
    if (survey.files == 1) {
        WalkFiles(
            s.options.files, rules, survey,
            [&](ListedFile&& file) {
                try {
                    InterruptGuard::ThrowIfInterrupted();
                } catch (const Interrupted&) {
                    ReportNotBegun(s, {file.name});
                    throw;
                }
                const bool done = s.Attempt(file.name, [&](const std::string& fullName) {
                    RunFile(s, component, fullName, file.identity);
                });
                if (done && s.options.verbose) {
                    s.err << NamedLine(file.name, DoneText(s)) << '\n' << std::flush;
                }
                allDone &= done;
                return true;
            },
            [&](const io::IoError& failure) {
                if (!newFailure(failure)) return;
                Report(s.platform, s.err, failure.Path(), Reason(failure, failure.Path()));
                allDone = false;
            });
        return allDone ? kExitOk : kExitFailed;
    }

    struct Lane {
        std::ostringstream err;
        CliPlatform platform{err};
        std::unique_ptr<TBaseCryption> component;
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    for (std::size_t i = 0; i < std::min(survey.files, kFilesInFlight); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->component = LaneComponent(s, component, lane->platform, lane->err);
        lanes.push_back(std::move(lane));
    }

    // The items on their way: a file of the walk, or a folder it could not read; item i in
    // slot i % kItemsAhead until it is reported.
    struct Item {
        ListedFile file;
        std::optional<io::IoError> failure;
    };
    std::vector<Item> items(kItemsAhead);
    // Whether the item in a slot was begun, written by its lane and read once the lanes have
    // ended: after a Ctrl-C the files on their way and not begun are named, the rest counted.
    std::vector<char> begun(kItemsAhead, 0);
    std::size_t fed = 0;
    std::atomic<std::size_t> filesBegun{0};
    s.platform.ShowCount(1, survey.files);
    try {
        RunInLanes(
            lanes.size(), kItemsAhead,
            [&](BatchFeed& feed) {
                const auto add = [&](Item&& item) {
                    const auto room = feed.Room();
                    if (!room) return false;
                    items[*room % kItemsAhead] = std::move(item);
                    begun[*room % kItemsAhead] = 0;
                    feed.Add();
                    fed = *room + 1;
                    return true;
                };
                WalkFiles(
                    s.options.files, rules, survey,
                    [&](ListedFile&& file) {
                        return add({std::move(file), std::nullopt});
                    },
                    [&](const io::IoError& failure) {
                        if (!newFailure(failure)) return;
                        Item item;
                        item.failure = failure;
                        add(std::move(item));
                    });
            },
            [&](std::size_t laneIndex, std::size_t index) {
                Lane& lane = *lanes[laneIndex];
                ItemOutcome outcome;
                const Item& item = items[index % kItemsAhead];
                if (item.failure) {
                    lane.err.str({});
                    Report(lane.platform, lane.err, item.failure->Path(),
                           Reason(*item.failure, item.failure->Path()));
                    outcome.lines = lane.err.str();
                    return outcome;
                }
                lane.err.str({});
                // The reporting thread syncs the folder, for many files at once.
                io::FolderSyncDeferral folderSyncs;
                try {
                    InterruptGuard::ThrowIfInterrupted();
                    begun[index % kItemsAhead] = 1;
                    filesBegun.fetch_add(1, std::memory_order_relaxed);
                    const ListedFile& file = item.file;
                    outcome.done = AttemptItem(
                        lane.platform, lane.err, file.name, [&](const std::string& fullName) {
                            RunFile(s, *lane.component, fullName, file.identity);
                        });
                    if (outcome.done && s.options.verbose) {
                        lane.err << NamedLine(file.name, DoneText(s)) << '\n';
                    }
                } catch (const Interrupted&) {
                    outcome.stop = std::current_exception();
                }
                outcome.lines = lane.err.str();
                outcome.unsyncedFolders = folderSyncs.Take();
                return outcome;
            },
            [&](std::size_t index, const ItemOutcome& outcome) {
                if (!outcome.lines.empty()) {
                    s.platform.ClearProgressLine();
                    s.err << outcome.lines << std::flush;
                }
                allDone &= outcome.done;
                // Past the survey's count (a tree grown since) the count is no longer shown.
                if (index + 1 < survey.files) s.platform.ShowCount(index + 2, survey.files);
            });
    } catch (const Interrupted&) {
        std::vector<std::string> notBegun;
        for (std::size_t i = fed > kItemsAhead ? fed - kItemsAhead : 0; i < fed; ++i) {
            const Item& item = items[i % kItemsAhead];
            if (!item.failure && begun[i % kItemsAhead] == 0) notBegun.push_back(item.file.name);
        }
        const std::size_t begunCount = filesBegun.load(std::memory_order_relaxed);
        ReportNotBegun(
            s, notBegun,
            std::max(notBegun.size(), survey.files > begunCount ? survey.files - begunCount : 0));
        throw;
    }
    s.platform.ClearProgressLine();
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
