#pragma once
// Each command's options, defined beside the command in commands/*.cpp, and the checks of a
// call that the parser cannot make.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "CommandLine.h"

namespace tresolin::cli {

// What the parser gathers; the texts are checked once the command is known.
struct ParseState {
    explicit ParseState(Options& o) : options(o) {}

    Options& options;
    bool help = false;
    std::string positionsText;
    std::string keyVersionText;
    std::string keyDateText;
    bool zeroPositions = false;
    bool noExtended = false;
};

// A command with its own -h, --help.
CLI::App* AddCommand(CLI::App& app, const char* name, ParseState& state);
// --storage-key, --plain-key, --unchecked-key: how a key file is read.
void AddKeyReadingOptions(CLI::App* command, ParseState& state);

// encrypt, decrypt (commands/InPlace.cpp)
CLI::App* AddEncryptCommand(CLI::App& app, ParseState& state);
CLI::App* AddDecryptCommand(CLI::App& app, ParseState& state);
// probe (commands/Probe.cpp)
CLI::App* AddProbeCommand(CLI::App& app, ParseState& state);
// which-key (commands/KeyDir.cpp)
CLI::App* AddWhichKeyCommand(CLI::App& app, ParseState& state);
// genkey, copykey (commands/KeyFiles.cpp)
CLI::App* AddGenKeyCommand(CLI::App& app, ParseState& state);
CLI::App* AddCopyKeyCommand(CLI::App& app, ParseState& state);
// clean (commands/Clean.cpp)
CLI::App* AddCleanCommand(CLI::App& app, ParseState& state);
// undo (commands/Undo.cpp)
CLI::App* AddUndoCommand(CLI::App& app, ParseState& state);

// What is missing from the call for the command to run, or nothing; checked before the values
// of the options.
std::optional<std::string> CheckInPlaceCall(const Options& options);
std::optional<std::string> CheckWhichKeyCall(const Options& options);
std::optional<std::string> CheckProbeCall(const Options& options);
std::optional<std::string> CheckGenKeyCall(const Options& options);
std::optional<std::string> CheckCopyKeyCall(const Options& options);
std::optional<std::string> CheckCleanCall(const Options& options);
std::optional<std::string> CheckUndoCall(const Options& options);
// encrypt, decrypt: what --stdout, -o, -r, -K, --force, -q and -v do not go together with;
// checked after the values.
std::optional<std::string> CheckInPlaceOutputs(const Options& options, bool outputGiven);

}  // namespace tresolin::cli
