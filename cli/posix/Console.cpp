#include <unistd.h>

#include "Console.h"

namespace tresolin::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // The shell has expanded wildcards already, and file names are bytes, passed on as they are.
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> ExpandFileName(const std::string& name) {
    // The shell's work, done before the program started.
    return {name};
}

void PrepareConsole() {}

bool OutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::string SystemLanguage() {
    return {};
}

}  // namespace tresolin::cli
