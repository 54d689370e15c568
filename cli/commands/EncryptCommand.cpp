// encrypt: each FILE in place, or one FILE to standard output or a new file.

#include <algorithm>

#include "AgeOptions.h"
#include "CommandOptions.h"
#include "EscapedName.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What encrypt takes: the settings of a run in place and --again.
struct EncryptSettings : InPlaceSettings {
    bool again = false;  // also files that are encrypted already
};

// Positions and key date are parsed in two stages: the parser leaves the raw text in
// positionsText_ and keyDateText_, and Check validates it and stores the result in options_. Until
// Check has succeeded, options_ does not reflect these options.
class EncryptCommand final : public InPlaceCommand {
public:
    EncryptCommand() : InPlaceCommand(options_) {}

    Command Kind() const override { return Command::Encrypt; }
    const char* Name() const override { return "encrypt"; }
    std::string Synopsis() const override { return Tr("encrypt -k KEYFILE [options] FILE..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli encrypt -k KEYFILE [options] FILE...
       tresolin-cli encrypt -k KEYFILE [options] --stdout|-o OUTPUT FILE
       tresolin-cli encrypt -k KEYFILE [options] -   (standard input to standard output)
       tresolin-cli encrypt --recipient AGE1... [age options] FILE...
       tresolin-cli encrypt --passphrase [age options] FILE...
       tresolin-cli encrypt --recipient AGE1... [age options] --stdout|-o OUTPUT FILE|-

Encrypts each FILE in place. A file that is encrypted already is refused.
With an age option each FILE becomes an age file (age-encryption.org/v1) instead: in
place (-r too), or with --stdout, -o or - as above.

Options:
  -k, --key FILE         the key file
  --plain-key            the key file is not encrypted
  --unchecked-key        use a key file whose tables lack what generated keys have
  --storage-key FILE     the storage key
  --no-extended          without the extended encoding
  --positions P1,...,P8  these key positions; --zero-positions: all 0 (default: random)
  --key-version V        100 (default), 111, 120 or 130
  --key-date YYYYMMDD    the key date in the 36-byte header (versions 111 and 120)
  --again                also files that are encrypted already
  -r, --recursive        whole folders among the FILEs
  --stdout, -o OUTPUT    leave FILE unchanged; the result to standard output or OUTPUT
  --force                replace an existing OUTPUT; --stdout to a terminal
  -q, --quiet / -v, --verbose

Age options:
  --recipient AGE1...    for this public key (repeatable)
  --recipients-file FILE for the public keys in FILE, one a line (repeatable)
  --passphrase           with a passphrase instead, asked twice on the terminal
  --passphrase-file FILE with the first line of FILE as the passphrase
  --armor                as text (ASCII armour)

Examples:
  tresolin-cli encrypt -k KEY20261215.cpr brief.txt bilder/*.png
  tresolin-cli encrypt --recipient age1... -o brief.txt.age brief.txt
  tar c folder | tresolin-cli encrypt -k KEY20261215.cpr - > folder.tar.cpr
)");
    }

    void DefineOptions(CLI::App& command) override {
        InPlaceCommand::DefineOptions(command);
        AddAgeEncryptOptions(command, options_.age);
        // Bound to a plain string, so that CheckPositions can refuse a bad value with a message of
        // its own that quotes it.
        command.add_option("--positions", positionsText_);
        command.add_flag("--zero-positions", zeroPositions_);
        command.add_option("--key-date", keyDateText_);
        command.add_flag("--again", options_.again);
    }

    // Returns the first problem, or nullopt. Several steps also store what they parsed, so their
    // order matters: CheckVersion130Positions reads the position source set by CheckPositions and
    // the version set by CheckEncodingAndVersion, and must stay behind both.
    std::optional<std::string> Check(const CLI::App& command) override {
        // This path returns before the position, version and key date checks, so their texts are
        // not carried into options_ for an age run.
        if (options_.age.Given()) {
            if (auto problem = CheckAgeCall(command, options_.age, options_)) return problem;
            return CheckStreams(command);
        }
        if (auto problem = CheckCall()) return problem;
        if (auto problem = CheckFileNames(options_)) return problem;
        if (auto problem = CheckPositions(command)) return problem;
        if (auto problem = CheckEncodingAndVersion(command)) return problem;
        if (auto problem = CheckKeyDate(command)) return problem;
        if (auto problem = CheckStorageKeyPath(command, options_)) return problem;
        if (auto problem = CheckStreams(command)) return problem;
        return CheckVersion130Positions();
    }

    // Hands over options_ alone. The raw texts and zeroPositions_ are not part of it, so settings
    // taken before Check would lack the chosen positions and key date.
    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    // Turns the two position options into positionSource and positions. With neither given both
    // fields keep their defaults, which means random positions.
    std::optional<std::string> CheckPositions(const CLI::App& command) {
        // Asks whether the option was given, not whether its text is empty, so an empty value
        // still reaches ParsePositions instead of passing for an option left out.
        const bool positionsGiven = Given(command, "--positions");
        if (positionsGiven && zeroPositions_) {
            return Tr("--positions and --zero-positions exclude each other");
        }
        if (positionsGiven) {
            // The result is empty for text that is not a position list. For example,
            // "1,2,3,4,5,6,7,8" gives the source Fixed with these eight numbers, while "1,2,3" is
            // refused for having three.
            const auto positions = ParsePositions(positionsText_);
            if (!positions) {
                return Fill(Tr("invalid key positions \"%1\": eight numbers from 0 to 255, "
                               "separated by commas"),
                            {EscapedName(positionsText_)});
            }
            // Source and numbers are set together: the numbers count only while the source is
            // Fixed, as CheckVersion130Positions also assumes.
            options_.positionSource = PositionSource::Fixed;
            options_.positions = *positions;
        } else if (zeroPositions_) {
            options_.positionSource = PositionSource::Zero;
        }
        return std::nullopt;
    }

    // Without --key-date the optional keyDate stays unset, and RunInPlace then leaves the date of
    // the loaded key alone. A given date replaces it there, so it is stored only after
    // IsValidKeyDate has accepted it.
    std::optional<std::string> CheckKeyDate(const CLI::App& command) {
        if (!Given(command, "--key-date")) return std::nullopt;
        if (!IsValidKeyDate(keyDateText_)) {
            return Fill(Tr("invalid key date \"%1\": YYYYMMDD, for example 20261215"),
                        {EscapedName(keyDateText_)});
        }
        options_.keyDate = keyDateText_;
        return std::nullopt;
    }

    // Version 130 writes no header, so a decryption applies no positions: only a file
    // encrypted with all positions 0 can ever be decrypted again.
    std::optional<std::string> CheckVersion130Positions() const {
        const EncryptSettings& o = options_;
        if (o.keyVersion != TKeyVersion::V130_1xx) return std::nullopt;
        // Zeros pass however they were asked for: --zero-positions and --positions 0,0,0,0,0,0,0,0
        // are both accepted, but 0,0,0,0,0,0,0,1 is refused. Random positions are refused as well,
        // so version 130 needs one of the two options.
        const bool allZero =
            o.positionSource == PositionSource::Zero ||
            (o.positionSource == PositionSource::Fixed &&
             std::all_of(o.positions.begin(), o.positions.end(), [](auto p) { return p == 0; }));
        if (allZero) return std::nullopt;
        return Tr(
            "--key-version 130 stores no key positions; the file could only be decrypted "
            "again with positions 0 (--zero-positions)");
    }

    EncryptSettings options_;
    std::string positionsText_;
    bool zeroPositions_ = false;
    std::string keyDateText_;
};

}  // namespace

// The class has no name outside this source file; callers own the returned object and use it
// through BaseCommand.
std::unique_ptr<BaseCommand> MakeEncryptCommand() {
    return std::make_unique<EncryptCommand>();
}

}  // namespace tresolin::cli
