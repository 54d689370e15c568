// What encrypt and decrypt share as commands: the options of a run in place, the checks of
// its streams and outputs, and the run itself (commands/InPlace.cpp).

#include <algorithm>

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {

// Most options go straight into the derived command's settings through shared_. --no-extended and
// --key-version land in members of this class first, and CheckEncodingAndVersion carries them
// over.
void InPlaceCommand::DefineOptions(CLI::App& command) {
    InPlaceSettings& o = shared_;
    command.add_option("-k,--key", o.keyFile);
    AddKeyReadingOptions(command, o);
    command.add_flag("--no-extended", noExtended_);
    command.add_option("--key-version", keyVersionText_);
    command.add_flag("-q,--quiet", o.quiet);
    command.add_flag("-v,--verbose", o.verbose);
    command.add_flag("-r,--recursive", o.recursive);
    command.add_flag("--stdout", o.toStdout);
    command.add_option("-o,--output", o.outputFile);
    command.add_flag("--force", o.force);
    command.add_option("FILE", o.files);
}

// Exactly one key source must be named. Encrypt offers no -K, so its message leaves that option
// out.
std::optional<std::string> InPlaceCommand::CheckCall() const {
    const InPlaceSettings& o = shared_;
    if (!o.keyFile.empty() && !o.keyDir.empty()) return Tr("-k and -K exclude each other");
    if (o.keyFile.empty() && o.keyDir.empty()) {
        return Kind() == Command::Decrypt ? Tr("no key file given (-k KEYFILE or -K FOLDER)")
                                          : Tr("no key file given (-k KEYFILE)");
    }
    if (o.files.empty()) return Tr("no file given");
    return std::nullopt;
}

// Not a pure check: it stores the encoding, inverted from the flag, and the version in the shared
// settings. Code that reads either must come after it.
std::optional<std::string> InPlaceCommand::CheckEncodingAndVersion(const CLI::App& command) {
    shared_.extended = !noExtended_;
    return CheckKeyVersion(command, keyVersionText_, shared_);
}

std::optional<std::string> InPlaceCommand::CheckStreams(const CLI::App& command) {
    InPlaceSettings& o = shared_;
    // Taken from the option itself, because an empty outputFile elsewhere means that there is no
    // -o; this is how an explicitly empty path can be refused.
    const bool outputGiven = Given(command, "--output");
    // "-" is standard input, read as a stream; its result goes to standard output unless -o
    // names a file.
    if (std::find(o.files.begin(), o.files.end(), "-") != o.files.end()) {
        if (o.files.size() != 1) return Tr("- (standard input) goes only alone, as the one FILE");
        o.fromStandardInput = true;
        // Set before the checks below, so they treat "-" like a given --stdout: "-r -" is refused,
        // and "--force -" is accepted.
        if (!outputGiven) o.toStdout = true;
    }
    if (outputGiven && o.outputFile.empty()) return Tr("empty path for -o");
    if (outputGiven && o.toStdout) return Tr("--stdout and -o exclude each other");
    if ((outputGiven || o.toStdout || o.recursive) && !o.keyDir.empty()) {
        return Tr("-K does not go with --stdout, -o or -r");
    }
    if ((outputGiven || o.toStdout) && o.recursive) return Tr("-r does not go with --stdout or -o");
    if ((outputGiven || o.toStdout) && o.files.size() != 1) {
        return Tr("--stdout and -o take exactly one FILE");
    }
    if (o.force && !outputGiven && !o.toStdout) {
        return Tr("--force applies here only with -o OUTPUT or --stdout");
    }
    if (o.quiet && o.verbose) return Tr("-q and -v exclude each other");
    return std::nullopt;
}

// Age calls branch off before a component is made and take their settings from shared_. The key
// file route reads s.options instead, here and in RunInPlace, so the session must already hold
// this command's settings.
int InPlaceCommand::Run(Session& s) const {
    if (shared_.age.Given()) {
        const bool encrypt = Kind() == Command::Encrypt;
        if (shared_.toStdout || !shared_.outputFile.empty() || shared_.fromStandardInput) {
            return RunAgeStreams(s, encrypt, shared_.age, shared_, shared_, shared_);
        }
        return RunAgeInPlace(s, encrypt, shared_.age, shared_, shared_);
    }
    // Every command but genkey loads its key from a file before any other use.
    const auto component = s.NewComponent();
    component->SetKeyVersion(s.options.keyVersion);
    // The component has no loaded key yet; RunInPlace loads it, or turns to the key folder when -K
    // was given.
    return RunInPlace(s, *component);
}

}  // namespace tresolin::cli
