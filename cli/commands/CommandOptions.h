#pragma once
// The options and checks that several commands share; each command adds the ones it takes.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "Command.h"
#include "CommandLine.h"

namespace tresolin::cli {

// --storage-key, --plain-key, --unchecked-key: how a key file is read.
void AddKeyReadingOptions(CLI::App& command, KeySettings& o);

// Whether the call gave `option` (a name of one of the command's options).
bool Given(const CLI::App& command, const char* option);

// An empty FILE, which names nothing.
std::optional<std::string> CheckFileNames(const WalkSettings& o);
// --key-version V: one of the versions; sets it in `o`.
std::optional<std::string> CheckKeyVersion(const CLI::App& command, const std::string& text,
                                           EncodingSettings& o);
// --storage-key given with an empty path (which would mean the installation's).
std::optional<std::string> CheckStorageKeyPath(const CLI::App& command, const KeySettings& o);

// What encrypt and decrypt both take; each adds its own.
struct InPlaceSettings : KeySettings,
                         EncodingSettings,
                         OutputSettings,
                         WalkSettings,
                         ReportSettings {
    AgeSettings age;
};

// encrypt and decrypt (commands/InPlaceCommand.cpp): the options they share, their run, and
// the checks each of them makes in its own order.
class InPlaceCommand : public BaseCommand {
public:
    void DefineOptions(CLI::App& command) override;
    int Run(Session& s) const final;

protected:
    // `shared`: the part of the command's own settings that both take.
    explicit InPlaceCommand(InPlaceSettings& shared) : shared_(shared) {}

    // A key (-k or -K) and the files.
    std::optional<std::string> CheckCall() const;
    // The shared texts: the encoding and the key version.
    std::optional<std::string> CheckEncodingAndVersion(const CLI::App& command);
    // "-" (standard input), and what --stdout, -o, -r, -K, --force, -q and -v do not go
    // together with.
    std::optional<std::string> CheckStreams(const CLI::App& command);

    InPlaceSettings& shared_;

private:
    std::string keyVersionText_;
    bool noExtended_ = false;
};

}  // namespace tresolin::cli
