#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "Console.h"
#include "FileIO.h"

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

std::size_t ReadStandardInput(std::uint8_t* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw io::IoError(errno, "Lesen", "-");
    }
}

bool OutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t ErrorTerminalColumns() {
    // Asked at every draw: the window may have been resized since the last one.
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::string SystemLanguage() {
    return {};
}

}  // namespace tresolin::cli
