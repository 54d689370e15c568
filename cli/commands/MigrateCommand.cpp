// migrate: each legacy FILE in place to an age file, for age recipients or a passphrase, with
// the plaintext never on disk.

#include "AgeOptions.h"
#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What migrate takes: the legacy key and how it is read and checked, the age file's keys, the
// files and the report.
struct MigrateSettings : KeySettings,
                         EncodingSettings,
                         DecryptionSettings,
                         WalkSettings,
                         ReportSettings {
    // A member, while the other settings are bases: a helper can take `options_` as whichever base
    // it asks for, but the age part has to be handed over by name as `options_.age`. The bases'
    // fields are used unqualified, so a field name found in two of them would be ambiguous.
    AgeSettings age;
};

// The call's values live in `options_`: the parser fills it through DefineOptions, Check judges
// the combination, and Run, being const, only passes it on.
class MigrateCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::Migrate; }
    const char* Name() const override { return "migrate"; }
    std::string Synopsis() const override {
        return Tr(
            "migrate -k KEYFILE|-K FOLDER --recipient AGE1...|--passphrase [options] FILE...");
    }
    // Written by hand, apart from DefineOptions: an option added or renamed there has to be
    // changed here too.
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli migrate -k KEYFILE --recipient AGE1... [options] FILE...
       tresolin-cli migrate -k KEYFILE --passphrase [options] FILE...
       tresolin-cli migrate -K FOLDER --recipient AGE1... [options] FILE...

Turns each legacy FILE into an age file (age-encryption.org/v1) in place: the same name,
owner and rights. The plaintext is never written to disk; the new file is read back and
checked before it replaces FILE, and undo can take the migration back.

Options:
  -k, --key FILE         the legacy key file
  -K, --key-dir FOLDER   for each file the key of FOLDER that opens it with certainty
  --plain-key            the key file is not encrypted
  --unchecked-key        use a key file whose tables lack what generated keys have
  --storage-key FILE     the storage key
  --other-key-date       migrate although the key's date differs from the header's
  --check                only when the decrypted start is a known file type
  -r, --recursive        whole folders among the FILEs
  -q, --quiet / -v, --verbose

Age options:
  --recipient AGE1...    for this public key (repeatable)
  --recipients-file FILE for the public keys in FILE, one a line (repeatable)
  --passphrase           with a passphrase instead, asked twice on the terminal
  --passphrase-file FILE with the first line of FILE as the passphrase
  --armor                as text (ASCII armour)

Example:
  tresolin-cli migrate -k KEY20261215.cpr --recipient age1... brief.txt
)");
    }

    // CLI11 keeps references to these fields and writes them while it parses, so this object must
    // stay alive and in place until parsing is over.
    void DefineOptions(CLI::App& command) override {
        command.add_option("-k,--key", options_.keyFile);
        command.add_option("-K,--key-dir", options_.keyDir);
        AddKeyReadingOptions(command, options_);
        command.add_flag("--other-key-date", options_.otherKeyDate);
        command.add_flag("--check", options_.check);
        command.add_flag("-r,--recursive", options_.recursive);
        command.add_flag("-q,--quiet", options_.quiet);
        command.add_flag("-v,--verbose", options_.verbose);
        AddAgeEncryptOptions(command, options_.age);
        // Without dashes the name is positional, and the list takes several: `-k KEY a.txt b.txt`
        // gives a.txt and b.txt.
        command.add_option("FILE", options_.files);
    }

    // Returns the first problem found, or nothing when the call may run. With `-k A -K B -q -v`
    // only the clash of -k and -K is told.
    std::optional<std::string> Check(const CLI::App& command) override {
        // LegacyKeys::Load looks at the folder first, so with both given the -k file would be
        // passed over in silence.
        if (!options_.keyFile.empty() && !options_.keyDir.empty()) {
            return Tr("-k and -K exclude each other");
        }
        // Judged by the value: an empty name after -k counts as no key given.
        if (options_.keyFile.empty() && options_.keyDir.empty()) {
            return Tr("no key file given (-k KEYFILE or -K FOLDER)");
        }
        if (auto problem = CheckAgeKeys(command, options_.age, options_)) return problem;
        if (auto problem = CheckStorageKeyPath(command, options_)) return problem;
        if (options_.quiet && options_.verbose) return Tr("-q and -v exclude each other");
        return std::nullopt;
    }

    int Run(Session& s) const override { return RunMigrate(s, options_.age, options_, options_); }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    MigrateSettings options_;
};

}  // namespace

// The class is local to its unnamed namespace, so other sources get the command here, each call a
// new object with settings of its own.
std::unique_ptr<BaseCommand> MakeMigrateCommand() {
    return std::make_unique<MigrateCommand>();
}

}  // namespace tresolin::cli
