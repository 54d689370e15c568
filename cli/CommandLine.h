#pragma once
// What tresolin-cli was asked to do: the command, its files and the component settings,
// read from the command line and checked before anything is touched.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BaseCryption.h"

namespace tresolin::cli {

enum class Command { Encrypt, Decrypt, Probe, GenKey, CopyKey, WhichKey };

// Where an encryption takes its key positions from.
enum class PositionSource { Random, Fixed, Zero };

struct Options {
    Command command = Command::Probe;
    std::string keyFile;
    // decrypt, which-key: the folder of key files to choose from for each file.
    std::string keyDir;
    // probe: the long form, with the extended flag and the key date.
    bool longListing = false;
    bool plainKey = false;
    std::string storageKeyFile;  // empty: the installation's setting
    bool extended = true;
    PositionSource positionSource = PositionSource::Random;
    std::array<std::uint8_t, 8> positions{};
    TKeyVersion keyVersion = TKeyVersion::Ver100_110;
    std::optional<std::string> keyDate;
    bool quiet = false;
    bool force = false;
    // encrypt, decrypt, probe: the files; genkey: OUTFILE; copykey: INFILE, OUTFILE.
    std::vector<std::string> files;
};

struct ParseResult {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    Options options;
    std::string error;      // what was wrong, for UsageError
    std::string usageHint;  // the short usage line that goes with it
};

ParseResult ParseCommandLine(int argc, const char* const* argv);

std::string HelpText();
// The short usage line shown with a usage error; without a command, the general one.
std::string UsageLine(std::optional<Command> command);
std::string VersionText(const std::string& componentVersion);

// Value checks, shared by the parser and its tests.
std::optional<std::array<std::uint8_t, 8>> ParsePositions(const std::string& text);
std::optional<TKeyVersion> ParseKeyVersion(const std::string& text);
bool IsValidKeyDate(const std::string& text);

}  // namespace tresolin::cli
