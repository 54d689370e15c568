#pragma once
// The runs of the commands over the call's Session, called by the commands (commands/*Command.cpp).
// Each returns the exit status.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Session.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {

// encrypt, decrypt (commands/InPlace.cpp): in place, or with --stdout, -o or -K by the runs
// below. `component` holds no key yet.
int RunInPlace(Session& s, TBaseCryption& component);
// --stdout and -o (commands/Output.cpp); `component` holds the call's key.
int RunToOutput(Session& s, TBaseCryption& component);
// encrypt, decrypt of age files with --stdout, -o or - (commands/AgeStreams.cpp).
int RunAgeStreams(Session& s, bool encrypt, const AgeSettings& age, const OutputSettings& output,
                  const WalkSettings& walk, const ReportSettings& report);
// encrypt, decrypt of age files in place, -r among them (commands/AgeStreams.cpp).
int RunAgeInPlace(Session& s, bool encrypt, const AgeSettings& age, const WalkSettings& walk,
                  const ReportSettings& report);
// migrate (commands/AgeStreams.cpp): each legacy FILE in place to an age file, with the key
// of -k.
int RunMigrate(Session& s, const AgeSettings& age, const WalkSettings& walk,
               const ReportSettings& report);
// Runs `request`, an age run that opens the file it holds (undo of a migration), with the
// identities or the passphrase of `age`; throws the line of a file that did not open or is no
// age file, and gives every other outcome to `otherwise` (commands/AgeStreams.cpp).
void RunOpeningAgeFile(Session& s, const AgeSettings& age, TBaseCryption& component,
                       runs::Request& request,
                       const std::function<void(const runs::Outcome&)>& otherwise);
// probe (commands/Probe.cpp) of the files of `walk`; with `longListing` the extended flag and
// the key date too.
int RunProbe(Session& s, TBaseCryption& component, const WalkSettings& walk, bool longListing);
// which-key and decrypt -K (commands/KeyDir.cpp).
int RunWhichKey(Session& s, const KeySettings& keySettings, const WalkSettings& walk);
int RunDecryptWithKeyDir(Session& s);

// The legacy key of one file of decrypt -K, migrate or rekey, its record for undo set.
struct LegacyKey {
    TBaseCryption* component = nullptr;
    std::string keyFile;
    bool plainKey = false;
};
// The legacy keys of a call (commands/KeyDir.cpp): the key of -k, or for each file the key of
// the -K folder that opens it with certainty.
class LegacyKeys {
public:
    LegacyKeys();
    ~LegacyKeys();
    LegacyKeys(const LegacyKeys&) = delete;
    LegacyKeys& operator=(const LegacyKeys&) = delete;
    // Loads the key of -k (its identity left out of the walk) or the keys of -K, and the judge
    // of --check; false after saying why there is none.
    bool Load(Session& s);
    // The key of `fullName`, checked with --check; throws the file's line when -K names none
    // with certainty or --check refuses it.
    LegacyKey For(Session& s, const std::string& fullName);

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};
// genkey (with `component` made to generate its key) and copykey (commands/KeyFiles.cpp).
// OUTFILE (and INFILE) are the FILEs of `walk`; --force is in `output`.
int RunGenKey(Session& s, TBaseCryption& component, const WalkSettings& walk,
              const OutputSettings& output);
int RunCopyKey(Session& s, TBaseCryption& component, const KeySettings& keys,
               const WalkSettings& walk, const OutputSettings& output);
// clean (commands/Clean.cpp): needs no key.
int RunClean(Session& s, const WalkSettings& walk, const ReportSettings& report);
// undo (commands/Undo.cpp): loads the key each file's record names.
// A migration's undo opens its age file with `age`'s identities or passphrase.
int RunUndo(Session& s, const WalkSettings& walk, const ReportSettings& report,
            const AgeSettings& age);

// The name of -o before its file is made, the same for every output (commands/Output.cpp):
// neither FILE itself (`fullName`) nor a key of the call (`keys`), no folder or device, and
// free unless --force; throws the line's text.
void CheckOutputName(Session& s, const std::string& fullName, const ProtectedFiles& keys);
// The new file of -o: the caller's, with `sourceMode` less the umask, never over another
// user's file, over one of the caller's only with --force, and never over one of `keys` (the
// file it finds there is refused, as CheckOutputName words it). `keys` outlives the call only.
std::unique_ptr<io::ReplacementFile> NewOutputFile(Session& s, std::uint32_t sourceMode,
                                                   const ProtectedFiles& keys);
// What no output of the call may replace: the storage key (wherever the installation looks for
// it, read by the call or not) and `keyFiles`, the call's key files.
ProtectedFiles KeysOfTheCall(Session& s, const std::vector<std::string>& keyFiles);

// What a Ctrl-C leaves of a run with --stdout, -o or -: the FILE is only read, but standard
// output may hold part of the result; a new file of -o is never made.
const char* InterruptedOutputText(const Session& s);

// What a decryption in place records for undo (BaseCryption.h: SetRecordedKey): the key file
// the key came from; nothing with --no-record.
std::optional<TBaseCryption::RecordedKey> RecordedKeyOf(const Session& s,
                                                        const std::string& keyFile, bool plainKey);

}  // namespace tresolin::cli
