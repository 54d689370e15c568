#pragma once
// What tresolin-cli was asked to do: the command, its files and the component settings,
// read from the command line by the registered commands (commands/Command.h) and checked before
// anything is touched.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/BaseCryption.h"

namespace tresolin::cli {

enum class Command {
    Encrypt,
    Decrypt,
    Migrate,
    Rekey,
    Probe,
    GenKey,
    CopyKey,
    WhichKey,
    Clean,
    Undo,
    AgeKeygen
};

// Where an encryption takes its key positions from.
enum class PositionSource { Random, Fixed, Zero };

// encrypt, decrypt of age files (commands/AgeStreams.cpp) and age-keygen: who a file is for,
// who opens it. A passphrase is never among them: it is asked for, or read from a file.
struct AgeSettings {
    std::vector<std::string> recipients;       // encrypt: age1… keys
    std::vector<std::string> recipientsFiles;  // encrypt: files of such keys, one a line
    std::vector<std::string> identityFiles;    // decrypt: files of AGE-SECRET-KEY-1… keys
    bool passphrase = false;                   // asked twice (encrypt) or once on the terminal
    std::string passphraseFile;                // its first line is the passphrase
    bool armor = false;                        // encrypt: ASCII armour
    bool publicKeyOf = false;                  // age-keygen -y: the recipient of an identity
    // Whether the call is an age run.
    bool Given() const {
        return !recipients.empty() || !recipientsFiles.empty() || !identityFiles.empty() ||
               passphrase || !passphraseFile.empty() || armor;
    }
};

// The settings each command takes are made of these groups, named after what they hold; a
// command's own settings inherit the groups it takes, so a run reads only what its call gives.

// -k, -K, --plain-key, --unchecked-key, --storage-key: which key, and how its file is read.
struct KeySettings {
    std::string keyFile;
    // rekey: the key the files are encrypted with anew.
    std::string newKeyFile;
    // decrypt, which-key: the folder of key files to choose from for each file.
    std::string keyDir;
    bool plainKey = false;
    // encrypt, decrypt, which-key: use a key whose tables lack what generation leaves in
    // them (read with the other storage-key setting, or no key file at all).
    bool uncheckedKey = false;
    std::string storageKeyFile;  // empty: the installation's setting
};

// --no-extended, --positions, --zero-positions, --key-version, --key-date: what an encryption
// writes (and what a decryption expects of the header).
struct EncodingSettings {
    bool extended = true;
    PositionSource positionSource = PositionSource::Random;
    std::array<std::uint8_t, 8> positions{};
    TKeyVersion keyVersion = TKeyVersion::Ver100_110;
    // --key-version was given: a decryption refuses a file whose header it contradicts.
    bool keyVersionGiven = false;
    std::optional<std::string> keyDate;
};

// --other-key-date, --no-record, --check: what a decryption may do against its refusals.
struct DecryptionSettings {
    // Go on although the key's date name differs from the date in the file header.
    bool otherKeyDate = false;
    // In place without the record that undo needs (where none can be written).
    bool noRecord = false;
    // Only when the first 4 KiB of the result are a file type libmagic recognises.
    bool check = false;
};

// --stdout, -o, - and --force: where a result goes instead of over its FILE.
struct OutputSettings {
    // encrypt, decrypt of one FILE that stays as it is: the result goes to standard output or
    // to a new file instead.
    bool toStdout = false;
    std::string outputFile;
    // encrypt, decrypt: the one FILE is "-", standard input, read as a stream.
    bool fromStandardInput = false;
    // genkey, copykey: replace an existing OUTFILE; encrypt, decrypt: an existing -o file.
    bool force = false;
};

// The FILEs and -r.
struct WalkSettings {
    // encrypt, decrypt, probe: the files; genkey: OUTFILE; copykey: INFILE, OUTFILE.
    std::vector<std::string> files;
    bool recursive = false;  // folders among the files are walked
};

// -q, -v.
struct ReportSettings {
    bool quiet = false;
    bool verbose = false;  // encrypt, decrypt: a line for every file done and every kind skipped
};

// The settings of one run, as its command filled them in from its own options.
struct Options : KeySettings,
                 EncodingSettings,
                 DecryptionSettings,
                 OutputSettings,
                 WalkSettings,
                 ReportSettings {
    Command command = Command::Probe;
    // probe: the long form, with the extended flag and the key date.
    bool longListing = false;
    bool again = false;  // encrypt: also files that are encrypted already
    AgeSettings age;
};

struct ParseResult {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    Options options;
    std::string error;      // what was wrong, for UsageError
    std::string usageHint;  // the short usage line that goes with it
    std::string help;       // Help: the text asked for
    // Run: the FILEs stand for the names they match where the shell leaves that to the program.
    bool expandsWildcards = true;
};

ParseResult ParseCommandLine(int argc, const char* const* argv);

// The program's help; each command's own is its Help() (commands/Command.h).
std::string HelpText();
std::string VersionText(const std::string& componentVersion);

// Value checks, shared by the parser and its tests.
std::optional<std::array<std::uint8_t, 8>> ParsePositions(const std::string& text);
std::optional<TKeyVersion> ParseKeyVersion(const std::string& text);
bool IsValidKeyDate(const std::string& text);

}  // namespace tresolin::cli
