#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Console.h"
#include "Interrupt.h"
#include "Messages.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // The shell has expanded wildcards already, and file names are bytes, passed on as they are.
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> ExpandFileName(const std::string& name) {
    // The shell's work, done before the program started.
    return {name};
}

namespace {

bool g_outputClosed = false;

// Whether `fd` was closed; if so, it holds /dev/null from now on, opened with `flags`.
bool FillWhenClosed(int fd, int flags) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    // The lowest free number is `fd` itself, as those below it are open.
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
    return true;
}

}  // namespace

void PrepareConsole() {
    // In order: each number is the lowest free one when it is filled.
    FillWhenClosed(STDIN_FILENO, O_RDONLY);
    g_outputClosed = FillWhenClosed(STDOUT_FILENO, O_RDONLY);
    FillWhenClosed(STDERR_FILENO, O_WRONLY);
}

bool StandardOutputClosed() {
    return g_outputClosed;
}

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

namespace {

// The terminal of the process, opened for one question; its settings put back on every way out.
class TerminalDevice {
public:
    TerminalDevice() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ >= 0 && ::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            echoOff_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~TerminalDevice() {
        if (echoOff_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (fd_ >= 0) ::close(fd_);
    }
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    // Only a terminal whose echo is off is asked.
    bool Usable() const { return echoOff_; }
    void Say(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // One byte, or nothing at the end; throws Interrupted when a signal came meanwhile.
    std::optional<std::uint8_t> Byte() const {
        for (;;) {
            std::uint8_t byte = 0;
            const ssize_t n = ::read(fd_, &byte, 1);
            InterruptGuard::ThrowIfInterrupted();
            if (n == 1) return byte;
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
    }

private:
    int fd_;
    termios saved_{};
    bool echoOff_ = false;
};

}  // namespace

std::optional<age::SecretBytes> ReadPassphrase(const std::string& prompt) {
    const TerminalDevice terminal;
    if (!terminal.Usable()) return std::nullopt;
    terminal.Say(prompt);
    // Grown in place and never copied: every byte of it is wiped by its destructor.
    age::SecretBytes line(1024);
    std::size_t size = 0;
    for (;;) {
        std::optional<std::uint8_t> byte;
        try {
            byte = terminal.Byte();
        } catch (const Interrupted&) {
            terminal.Say("\n");
            throw;
        }
        if (!byte || *byte == '\n' || *byte == '\r') break;
        if (size == line.size()) {
            age::SecretBytes larger(line.size() * 2);
            for (std::size_t i = 0; i < size; ++i) larger.data()[i] = line.data()[i];
            line = std::move(larger);
        }
        line.data()[size++] = *byte;
    }
    terminal.Say("\n");
    return age::SecretBytes(line.span().first(size));
}

std::string SystemLanguage() {
    return {};
}

PlatformWords PlatformHelp() {
    return {"$TRESOLIN_STORAGE_KEY", Tr("the installation's (/etc/tresolin/storage.key)"),
            Tr("130 after Ctrl+C, 143 after SIGTERM")};
}

// The shell has expanded the examples' patterns as it expands the user's.
std::string HelpForThisSystem(const std::string& text) {
    return text;
}

}  // namespace tresolin::cli
