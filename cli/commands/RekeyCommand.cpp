// rekey: each legacy FILE in place encrypted with another key, in one replacement, the old key
// checked as a decryption checks it; recorded so that undo gives the file under the old key back.

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Interrupt.h"
#include "ItemLoop.h"
#include "Messages.h"
#include "WhichKey.h"
#include "Wording.h"
#include "tresolin/KeyFileNames.h"

namespace tresolin::cli {
namespace {

// What rekey takes: both keys and how they are read and checked, the files and the report.
struct RekeySettings : KeySettings,
                       EncodingSettings,
                       DecryptionSettings,
                       WalkSettings,
                       ReportSettings {};

// DefineOptions fills options_ from the command line, Check refuses combinations that cannot work,
// and Run then reads the same fields. Run holds two sets of keys: LegacyKeys picks the component
// that opens each file, and one further component holds the new key for all of them.
class RekeyCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::Rekey; }
    const char* Name() const override { return "rekey"; }
    std::string Synopsis() const override {
        return Tr("rekey -k KEYFILE|-K FOLDER --new-key KEYFILE [options] FILE...");
    }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli rekey -k KEYFILE --new-key KEYFILE [options] FILE...
       tresolin-cli rekey -K FOLDER --new-key KEYFILE [options] FILE...

Encrypts each legacy FILE in place with the key of --new-key instead of the one of -k
(or -K), in one replacement: the header keeps its length and mode, the key positions are
new. The old key is checked as decrypt checks it; undo gives the file under it back.

Options:
  -k, --key FILE         the key the files are encrypted with now
  -K, --key-dir FOLDER   for each file the key of FOLDER that opens it with certainty
  --new-key FILE         the key they are encrypted with afterwards
  --plain-key            the key files are not encrypted
  --unchecked-key        use key files whose tables lack what generated keys have
  --storage-key FILE     the storage key
  --other-key-date       also when the key's date differs from the header's
  --check                only when the decrypted start is a known file type
  -r, --recursive        whole folders among the FILEs
  -q, --quiet / -v, --verbose
)");
    }

    // Each option is bound to a field of options_, so CLI11 writes the parsed value straight into
    // it. An option left out leaves its field as it was, which is why Check tests for empty
    // strings.
    void DefineOptions(CLI::App& command) override {
        command.add_option("-k,--key", options_.keyFile);
        command.add_option("-K,--key-dir", options_.keyDir);
        command.add_option("--new-key", options_.newKeyFile);
        AddKeyReadingOptions(command, options_);
        command.add_flag("--other-key-date", options_.otherKeyDate);
        command.add_flag("--check", options_.check);
        command.add_flag("-r,--recursive", options_.recursive);
        command.add_flag("-q,--quiet", options_.quiet);
        command.add_flag("-v,--verbose", options_.verbose);
        command.add_option("FILE", options_.files);
    }

    // Returns the first problem found, or nothing when the command may run. With both -k and -K
    // given and --new-key missing, only the clash of -k and -K is reported. An empty name counts
    // as not given.
    std::optional<std::string> Check(const CLI::App& command) override {
        if (!options_.keyFile.empty() && !options_.keyDir.empty()) {
            return Tr("-k and -K exclude each other");
        }
        if (options_.keyFile.empty() && options_.keyDir.empty()) {
            return Tr("no key file given (-k KEYFILE or -K FOLDER)");
        }
        if (options_.newKeyFile.empty()) return Tr("no new key file given (--new-key KEYFILE)");
        if (options_.files.empty()) return Tr("no file given");
        if (auto problem = CheckFileNames(options_)) return problem;
        if (auto problem = CheckStorageKeyPath(command, options_)) return problem;
        if (options_.quiet && options_.verbose) return Tr("-q and -v exclude each other");
        return std::nullopt;
    }

    // Both keys are loaded before the files are collected, so a key that fails ends the run with
    // no file begun. The || stops at the first failure: the new key is not loaded when the old
    // ones fail, and is tested for being a generated one only once it is loaded.
    int Run(Session& s) const override {
        const InterruptGuard guard;
        LegacyKeys keys;
        const auto newKey = s.NewComponent();
        if (!keys.Load(s) || !s.LoadKey(*newKey, options_.newKeyFile, options_.plainKey, true) ||
            s.RefuseUngeneratedKey(*newKey, options_.newKeyFile)) {
            return kExitFailed;
        }
        // Undo loads the new key again by this name and the plain-key flag to open the rekeyed
        // file. With noRecord set, RecordedKeyOf gives nothing.
        newKey->SetRecordedKey(RecordedKeyOf(s, options_.newKeyFile, options_.plainKey));
        // Key files are passed as file identities, not as names, so another spelling or a link
        // still points to the same file. The new key's name is first matched against the existing
        // names regardless of case; if none fits, it is used as typed.
        const FileList list = CollectFiles(
            options_.files, {options_.recursive, s.keyFileIdentity, s.storageKeyIdentity,
                             io::FileIdOf(keyfiles::ExistingNameIgnoringCase(options_.newKeyFile)
                                              .value_or(options_.newKeyFile))});
        return ForEachListedFile(
            s, list, options_.verbose, Tr("encrypted with the new key"),
            [&](const ListedFile& file, const std::string& fullName) {
                // The component is asked for anew for each file, since with -K two files may need
                // different keys. It is a reference into keys, which therefore has to outlive the
                // loop.
                TBaseCryption& component = *keys.For(s, fullName).component;
                runs::Request request = s.InPlaceRequest(component, fullName, file.identity);
                request.direction = runs::Direction::Rekey;
                // A borrowed pointer: newKey stays owned by Run and serves every file of the loop.
                request.newKey = newKey.get();
                // Fresh key positions are drawn for each file. Undo uses AsSet instead, because it
                // has to write the recorded header again.
                request.options.positions = runs::Positions::Drawn;
                s.ThrowUnlessDone(component, runs::RunInPlace(component, request), fullName);
            });
    }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    // The options hold references to these fields, so the command must live until parsing is over.
    RekeySettings options_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeRekeyCommand() {
    return std::make_unique<RekeyCommand>();
}

}  // namespace tresolin::cli
