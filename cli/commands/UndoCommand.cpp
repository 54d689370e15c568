// undo: each FILE encrypted again as it was before its last decryption in place
// (commands/Undo.cpp).

#include "AgeOptions.h"
#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What undo takes: the storage key, -q, -v, the FILEs, and what opens a migration's age file.
struct UndoSettings : KeySettings, ReportSettings, WalkSettings {
    // Needed only for a file whose record says it was migrated; without it EncryptAsBefore refuses
    // such a file and leaves it unchanged.
    AgeSettings age;
};

// There is no option for the legacy key: RunUndo takes the key file and its plain-key flag from
// each file's decryption record. The command line adds only what a record does not supply, the
// storage key and what opens an age file.
class UndoCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::Undo; }
    const char* Name() const override { return "undo"; }
    std::string Synopsis() const override { return Tr("undo [options] FILE..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli undo [options] FILE...

Encrypts each FILE again as it was before its last decryption in place, with the key file
and the file header (mode, key positions, key date) of that decryption: every decryption in
place records them in the rescue folder before it replaces the file. Decrypted with the
wrong key, a file is noise; undo gives the encrypted file back to the byte, and the right
key then decrypts it. A file whose size has changed since is refused.

Options:
  --storage-key FILE     the storage key
  -q, --quiet / -v, --verbose

Example:
  tresolin-cli decrypt -k KEY20261201.cpr brief.txt    (the wrong key)
  tresolin-cli undo brief.txt
  tresolin-cli decrypt -k KEY20261215.cpr brief.txt
)");
    }

    // FILE fills the list that RunUndo goes through in the order given; there is no -r here, so
    // the names are not gathered from folders.
    void DefineOptions(CLI::App& command) override {
        command.add_option("--storage-key", options_.storageKeyFile);
        command.add_flag("-q,--quiet", options_.quiet);
        command.add_flag("-v,--verbose", options_.verbose);
        command.add_option("FILE", options_.files);
        AddAgeDecryptOptions(command, options_.age);
    }

    // The age keys are checked only when some were given. Leaving them out is no error at this
    // point, because whether a file was migrated is known only from its record, which is read
    // during the run.
    std::optional<std::string> Check(const CLI::App& command) override {
        if (options_.files.empty()) return Tr("no file given");
        if (options_.quiet && options_.verbose) return Tr("-q and -v exclude each other");
        if (auto problem = CheckFileNames(options_)) return problem;
        if (options_.age.Given()) {
            if (auto problem = CheckAgeKeys(command, options_.age, options_)) return problem;
        }
        return CheckStorageKeyPath(command, options_);
    }

    // Loads the key that each file's record names.
    int Run(Session& s) const override { return RunUndo(s, options_, options_, options_.age); }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    UndoSettings options_;
};

}  // namespace

// Registry.cpp builds this name from X(Undo) and declares it itself, so name and signature must
// match that entry or the program does not link.
std::unique_ptr<BaseCommand> MakeUndoCommand() {
    return std::make_unique<UndoCommand>();
}

}  // namespace tresolin::cli
