// tresolin-cli: encrypts and decrypts files in place and manages key files from a terminal or
// a script, with the same component as the desktop program.

#include <iostream>
#include <string>
#include <vector>

#include "CliPlatform.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "EscapedName.h"
#include "FileWalk.h"
#include "Messages.h"
#include "Wording.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/ProcessSecrets.h"

namespace {

using namespace tresolin::cli;

// cmd leaves wildcards to the program: the FILEs of the commands that work on many files
// stand for the names they match; the commands that write a name take it as given. A pattern
// that matches nothing is reported as a file that is not there would be on Linux, and the
// other files are worked on; the call then ends with 1.
bool ExpandFiles(Options& options) {
    std::vector<std::string> files;
    bool allMatched = true;
    // The key file that a pattern meets is skipped as -r skips it: it was not named.
    const bool inPlace = options.command == Command::Encrypt || options.command == Command::Decrypt;
    const auto keyFile = inPlace && !options.keyFile.empty()
                             ? tresolin::io::FileIdOf(options.keyFile)
                             : std::nullopt;
    for (const std::string& name : options.files) {
        const std::vector<std::string> names = ExpandFileName(name);
        if (names.empty()) {
            std::cerr << NamedLine(name, Tr("no file matches this pattern")) << '\n';
            allMatched = false;
        }
        const bool pattern = names.size() != 1 || names.front() != name;
        for (const std::string& found : names) {
            if (pattern && keyFile &&
                tresolin::io::SameFile(tresolin::io::FileIdOf(found), keyFile)) {
                if (options.verbose) {
                    std::cerr << NamedLine(found, Tr("skipped: ") + SkipKindText(SkipKind::KeyFile))
                              << '\n';
                }
                continue;
            }
            files.push_back(found);
        }
    }
    options.files = std::move(files);
    return allMatched;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tresolin::cli;
    tresolin::os::KeepSecretsOutOfDumps();  // before any key is read
    PrepareConsole();
    {
        CliPlatform platform(std::cerr);
        InitMessages(platform.ProgramDir());
    }
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const ParseResult parsed = ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    switch (parsed.kind) {
        case ParseResult::Kind::Help:
            std::cout << HelpForThisSystem(parsed.help);
            return WithOutputChecked(kExitOk, std::cout, std::cerr);
        case ParseResult::Kind::Version:
            std::cout << VersionText(ComponentVersion());
            return WithOutputChecked(kExitOk, std::cout, std::cerr);
        case ParseResult::Kind::UsageError:
            std::cerr << ProgramLine(parsed.error) << '\n' << parsed.usageHint << '\n';
            return kExitUsage;
        case ParseResult::Kind::Run:
            break;
    }
    Options options = parsed.options;
    const bool allMatched = !parsed.expandsWildcards || ExpandFiles(options);
    // Every name a pattern met may have been the key file, which is skipped, not failed.
    if (options.files.empty()) return allMatched ? kExitOk : kExitFailed;
    try {
        const int status = RunCommand(options, std::cout, std::cerr);
        return status == kExitOk && !allMatched ? kExitFailed : status;
    } catch (const std::exception& error) {
        // Anything not tied to one file (no memory for the component, say).
        std::cerr << ProgramLine(error.what()) << '\n';
        return kExitFailed;
    }
}
