#pragma once
// What the commands of one call share: the call's options and streams, the platform seam
// without a person, the storage key, the identities of the call's keys, and the steps every
// command takes the same way (an item reported in one line, a key file loaded and checked, the
// refusals before a decryption, the key positions of an encryption).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CliPlatform.h"
#include "CommandLine.h"
#include "FileWalk.h"
#include "WhichKey.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/StorageKey.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {

// The component works with full names, as its dialogs return them: absolute, and an existing
// file's name spelled as it is stored. Messages keep the name the user typed.
std::string FullName(const std::string& path);

// An I/O error's text, without the path when it is the file the line names already.
std::string Reason(const io::IoError& error, const std::string& fullName);

// One line on `err` about `name`, after taking a progress line off the terminal.
void Report(CliPlatform& platform, std::ostream& err, const std::string& name,
            const std::string& reason);

// Thrown by a step whose item the component's box or question has reported already (a key
// file refused or not replaced): the item failed, and no line more is said.
struct ReportedInItsBox {};

// Throws what became of a key file that was not written or read: its box has said why.
void ThrowUnlessKeyFileDone(const KeyFileOutcome& outcome);

// Runs `step` for one named item. A thrown error makes the item failed; it is reported in one
// line (unless its box did) and the caller goes on. Returns whether the item was done. A Ctrl-C
// is reported with `interrupted` (by default: the file is unchanged) and passed on.
bool AttemptItem(CliPlatform& platform, std::ostream& err, const std::string& name,
                 const std::function<void(const std::string&)>& step,
                 const char* interrupted = nullptr);

class Session {
public:
    Session(const Options& options, std::ostream& out, std::ostream& err);

    // Reads the storage key (every command but probe needs it). False after saying why.
    bool ReadStorageKey();
    // A component of this call, with no key loaded yet (or a generated one).
    std::unique_ptr<TBaseCryption> NewComponent(bool generateKey = false);

    bool Attempt(const std::string& name, const std::function<void(const std::string&)>& step) {
        return AttemptItem(platform, err, name, step);
    }
    // The same, with what a Ctrl-C leaves said as `interrupted`.
    bool Attempt(const std::string& name, const char* interrupted,
                 const std::function<void(const std::string&)>& step) {
        return AttemptItem(platform, err, name, step, interrupted);
    }

    // Loads the key of `keyFile`. A file of the wrong size is refused for a run (it would
    // give some key, but not the one it was saved with); copykey loads it as the window does
    // and says so, so that an old, damaged key can still be looked at and saved whole.
    bool LoadKey(TBaseCryption& component, const std::string& keyFile, bool plain,
                 bool refuseWrongSize);

    // A key whose tables lack what generation leaves in every one of them was read with the
    // other storage-key setting than it was written with, or is no key: it would turn every
    // file into noise. Refused for a run unless the user says so; copykey only warns.
    std::string HowItWasProbablySaved() const;
    bool RefuseUngeneratedKey(const TBaseCryption& component, const std::string& keyFile);

    // What speaks against decrypting this file with `component`'s key as asked, or nothing:
    // a --key-version that contradicts the file's header, a key whose date name differs from
    // the header's date, and with --check a result whose start libmagic does not recognise.
    std::optional<std::string> DecryptRefusal(TBaseCryption& component, const FileStart& start);

    // With --check, what speaks against the decrypted start of this file (libmagic does not
    // recognise it), or nothing.
    std::optional<std::string> UncheckedStart(TBaseCryption& component, const FileStart& start);

    // The key positions of the next encryption, as the options ask for them.
    void SetPositions(TBaseCryption& component);

    // A run in place of `fullName` as the call's options ask; `listed`: the file as the list
    // of the call found it. Positions given by value are set on `component` here.
    runs::Request InPlaceRequest(TBaseCryption& component, const std::string& fullName,
                                 const std::optional<io::FileId>& listed);
    // Nothing when `outcome` is done; otherwise throws what AttemptItem words in the item's
    // line, as the run's language says it.
    void ThrowUnlessDone(const TBaseCryption& component, const runs::Outcome& outcome,
                         const std::string& fullName) const;

    // The files of a reading command (probe, which-key): as given, or with -r the files of the
    // folders among them. Folders that cannot be listed are reported and clear `allDone`.
    std::vector<std::string> ReadingFiles(const WalkSettings& walk, bool& allDone);

    // The file type judge of --check, made once; false after saying why it cannot be had.
    bool StartJudge();

    // The text for an output name that is taken by a folder or a device (NUL, /dev/null), which
    // are never replaced; nothing for a file, a link to one or a free name.
    static std::optional<std::string> NotAFile(const std::string& name, const std::string& folder,
                                               const std::string& device);

    const Options& options;
    std::ostream& out;
    std::ostream& err;
    CliPlatform platform;
    StorageKeyBytes storageKey{};
    std::optional<io::FileId> storageKeyIdentity;
    std::optional<io::FileId> keyFileIdentity;
    std::string storageKeyPath;
    // What an encryption in place never works on, by identity and by content.
    ProtectedFiles protectedFiles;
    // libmagic's handles serve one thread at a time.
    std::unique_ptr<ContentJudge> judge;
    std::mutex judgeMutex;

private:
    std::string UngeneratedKeyText() const;
};

}  // namespace tresolin::cli
