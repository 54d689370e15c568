// tresolin-cli: encrypts and decrypts files in place and manages key files from a terminal or
// a script, with the same component as the desktop program.

#include <iostream>
#include <string>
#include <vector>

#include "CliPlatform.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "Messages.h"

int main(int argc, char** argv) {
    using namespace tresolin::cli;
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
            std::cout << HelpText();
            return kExitOk;
        case ParseResult::Kind::Version:
            std::cout << VersionText(ComponentVersion());
            return kExitOk;
        case ParseResult::Kind::UsageError:
            std::cerr << "tresolin-cli: " << parsed.error << '\n' << parsed.usageHint << '\n';
            return kExitUsage;
        case ParseResult::Kind::Run:
            break;
    }
    try {
        return RunCommand(parsed.options, std::cout, std::cerr);
    } catch (const std::exception& error) {
        // Anything not tied to one file (no memory for the component, say).
        std::cerr << "tresolin-cli: " << error.what() << '\n';
        return kExitFailed;
    }
}
