// decrypt: each FILE in place, with one key file or the key of a folder that opens it, or one
// FILE to standard output or a new file.

#include "AgeOptions.h"
#include "CommandOptions.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What decrypt takes: the settings of a run in place and what it may do against its refusals.
struct DecryptSettings : InPlaceSettings, DecryptionSettings {};

// The settings sit in options_, and the base class works on their InPlaceSettings part through
// shared_. DefineOptions binds the options to them, Check refuses bad calls and fills in values
// derived from the given texts, and the inherited Run does the work, so Check has to come before
// Settings and Run.
class DecryptCommand final : public InPlaceCommand {
public:
    // The base is constructed before options_, so its constructor may keep the reference but must
    // not read settings through it.
    DecryptCommand() : InPlaceCommand(options_) {}

    Command Kind() const override { return Command::Decrypt; }
    const char* Name() const override { return "decrypt"; }
    std::string Synopsis() const override { return Tr("decrypt -k KEYFILE [options] FILE..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli decrypt -k KEYFILE [options] FILE...
       tresolin-cli decrypt -K FOLDER [options] FILE...
       tresolin-cli decrypt -k KEYFILE [options] --stdout|-o OUTPUT FILE
       tresolin-cli decrypt -k KEYFILE [options] -   (standard input to standard output)
       tresolin-cli decrypt --identity FILE [age options] FILE...
       tresolin-cli decrypt --passphrase [age options] FILE...
       tresolin-cli decrypt --identity FILE [age options] --stdout|-o OUTPUT FILE|-

Decrypts each FILE in place; the header's length comes from the file.
With an age option it opens age files (binary or armoured) instead: in place (-r too), or
with --stdout, -o or - as above. Nothing is released that has not been checked: FILE is
replaced and OUTPUT made only once the whole file checked, and standard output gets each
part only after its check.

Options:
  -k, --key FILE         the key file
  -K, --key-dir FOLDER   for each file the key of FOLDER that opens it with certainty
  --plain-key            the key file is not encrypted
  --unchecked-key        use a key file whose tables lack what generated keys have
  --storage-key FILE     the storage key
  --no-extended          for files without a header (version 130) only
  --key-version V        refuse a file whose header this version does not write
  --other-key-date       decrypt although the key's date differs from the header's
  --no-record            in place without the record undo needs (where none can be kept)
  --check                only when the result's start is a known file type
  -r, --recursive        whole folders among the FILEs
  --stdout, -o OUTPUT    leave FILE unchanged; the result to standard output or OUTPUT
  --force                replace an existing OUTPUT; --stdout to a terminal
  -q, --quiet / -v, --verbose

Age options:
  --identity FILE        with the identities in FILE (repeatable)
  --passphrase           with a passphrase, asked on the terminal
  --passphrase-file FILE with the first line of FILE as the passphrase

Examples:
  tresolin-cli decrypt -k KEY20261215.cpr brief.txt
  tresolin-cli decrypt --identity key.txt -o brief.txt brief.txt.age
  tresolin-cli decrypt -k KEY20261215.cpr - < folder.tar.cpr | tar x
)");
    }

    // The parser writes straight into the bound fields when the command line is parsed, so this
    // object must live at least until then.
    void DefineOptions(CLI::App& command) override {
        InPlaceCommand::DefineOptions(command);
        AddAgeDecryptOptions(command, options_.age);
        command.add_option("-K,--key-dir", options_.keyDir);
        command.add_flag("--other-key-date", options_.otherKeyDate);
        command.add_flag("--no-record", options_.noRecord);
        command.add_flag("--check", options_.check);
    }

    // Returns the first problem found, or nullopt when the call can run. The order decides which
    // message a call with several mistakes gets: with neither a key nor a FILE, the missing key is
    // named.
    std::optional<std::string> Check(const CLI::App& command) override {
        // An age option takes the call out of the key file checks, so neither -k nor -K is asked
        // for here.
        if (options_.age.Given()) {
            if (auto problem = CheckAgeCall(command, options_.age, options_)) return problem;
            return CheckStreams(command);
        }
        if (auto problem = CheckCall()) return problem;
        if (auto problem = CheckFileNames(options_)) return problem;
        if (auto problem = CheckEncodingAndVersion(command)) return problem;
        if (auto problem = CheckStorageKeyPath(command, options_)) return problem;
        // CheckStreams runs on both paths because it does more than check: for "-" it sets
        // fromStandardInput and, without -o, toStdout, which decide the route of the run.
        return CheckStreams(command);
    }

    Options Settings() const override { return FlatSettings(options_); }
    // Writes into the object that shared_ refers to, so the base class sees the taken values too.
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    DecryptSettings options_;
};

}  // namespace

// DecryptCommand is local to this source file, so other code gets one through this function, as a
// BaseCommand.
std::unique_ptr<BaseCommand> MakeDecryptCommand() {
    return std::make_unique<DecryptCommand>();
}

}  // namespace tresolin::cli
