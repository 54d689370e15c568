#pragma once
// What every black-box run of the built tresolin-cli shares: the program under test, a fresh
// temporary folder per case with its own rescue folder, and the helpers that read what a run
// left behind.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ExFatVolume.h"

namespace cli_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kKeyFileSize = 65540;
inline constexpr const char* kDriveRuleLine =
    "Tresolin darf nur auf einer Diskette unverschlüsselt abgelegt werden !! Bitte eine andere "
    "Einstellung wählen oder den Parameter Cryptkey einschalten.";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The program under test: the one this build made, or another given by TRESOLIN_CLI_PROGRAM
// and started through TRESOLIN_CLI_RUNNER (the Windows build's tresolin-cli.exe under Wine).
inline std::string ProgramUnderTest() {
    const char* program = std::getenv("TRESOLIN_CLI_PROGRAM");
    return program != nullptr && *program != '\0' ? program : TRESOLIN_CLI_BINARY;
}

inline std::string Runner() {
    const char* runner = std::getenv("TRESOLIN_CLI_RUNNER");
    return runner != nullptr ? runner : "";
}

inline bool WindowsProgram() {
    return ProgramUnderTest().ends_with(".exe");
}

// A relative path as the program under test writes it: Windows joins with '\\'.
inline std::string ProgramPath(std::string path) {
    if (WindowsProgram()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Whether `status` is how a run stopped by `signal` ends. Windows has no death by signal for
// Ctrl-C: its status is what a POSIX shell reports for one. Wine, ending the process, kills it
// outright when another thread (its console thread, which delivered Ctrl-C) does not stop
// within a millisecond, as happens on a busy machine; what the run did is checked by its
// lines and files, not by that.
inline bool EndedBySignal(int status, int signal) {
    if (!WindowsProgram() || signal != SIGINT) return status == -signal;
    return status == 128 + signal || status == -SIGKILL;
}

// A Windows program ends its text lines with CR LF; the cases compare lines.
inline std::string UnixLineEnds(std::string text) {
    if (WindowsProgram()) {
        std::string::size_type at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    }
    return text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A key file as the component lays it out, with chosen tables and stored unencrypted. Byte 1
// of each table is 0 or 1, as generation leaves it (the tool refuses other keys for a run).
inline Bytes PlainKeyFile(unsigned seed) {
    Bytes key(kKeyFileSize, 0xA2);
    Bytes random = RandomBytes(2048 + 2048 + 8, seed);
    for (std::size_t t = 0; t < 8; ++t) random[t * 256 + 1] &= 1;
    std::copy_n(random.begin(), 2048, key.begin());
    std::copy_n(random.begin() + 2048, 2048, key.begin() + 32768);
    std::copy_n(random.begin() + 4096, 8, key.begin() + 65532);
    return key;
}

inline std::size_t BodySize(std::size_t plainSize, bool extended) {
    return extended ? 6 * (plainSize / 4) + plainSize % 4 : plainSize;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tresolin-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        work_ = base_ / "work";
        fs::create_directory(work_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the tool with `work_` as its folder; TRESOLIN_STORAGE_KEY is set only when given,
    // so the storage key comes from beside the built program.
    Result Run(const std::vector<std::string>& args,
               const std::optional<std::string>& storageKeyEnv = std::nullopt) {
        return Finish(Start(args, storageKeyEnv));
    }

    pid_t Start(const std::vector<std::string>& args,
                const std::optional<std::string>& storageKeyEnv = std::nullopt) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (::chdir(work_.c_str()) != 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) ::unsetenv(name);
        // The rescue folder of the run is the case's own.
        ::setenv("XDG_STATE_HOME", (base_ / "state").c_str(), 1);
        for (const auto& [name, value] : locale_) ::setenv(name.c_str(), value.c_str(), 1);
        if (runAs_ &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*runAs_) != 0 || ::setuid(*runAs_) != 0)) {
            ::_exit(125);
        }
        if (storageKeyEnv) {
            ::setenv("TRESOLIN_STORAGE_KEY", storageKeyEnv->c_str(), 1);
        } else {
            ::unsetenv("TRESOLIN_STORAGE_KEY");
        }
        std::vector<char*> argv;
        std::string runner = Runner();
        std::string program = ProgramUnderTest();
        if (!runner.empty()) argv.push_back(runner.data());
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    // Waits for the run; status is the exit status, or -signal when a signal ended it.
    Result Finish(pid_t pid) {
        Result result;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.status = -WTERMSIG(status);
        result.out = UnixLineEnds(ReadText(OutFile()));
        result.err = UnixLineEnds(ReadText(ErrFile()));
        return result;
    }

    struct TerminalResult {
        int status = -1;    // as Result's; -SIGKILL when it was still running after the limit
        std::string shown;  // everything the terminal received
    };

    // Runs the tool built here in `work_` with a new terminal of `columns` columns (a pty) as
    // its standard input, output and error; standard output goes to OutFile() instead when
    // `outputToFile`. A run still going after `limit` is killed.
    TerminalResult RunOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                                 bool outputToFile,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
        if (pid < 0) return {};
        if (pid == 0) {
            if (::chdir(work_.c_str()) != 0) ::_exit(126);
            if (outputToFile) {
                const int out = ::open(OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || ::dup2(out, 1) != 1) ::_exit(126);
            }
            for (const auto& [name, value] : locale_) ::setenv(name.c_str(), value.c_str(), 1);
            ::setenv("XDG_STATE_HOME", (base_ / "state").c_str(), 1);
            std::vector<const char*> argv = {TRESOLIN_CLI_BINARY};
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            argv.push_back(nullptr);
            ::execv(TRESOLIN_CLI_BINARY, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        TerminalResult result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Until the last holder of the terminal's other end has closed it.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{terminal, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                ::kill(pid, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            result.shown.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) {
            if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result.status = -WTERMSIG(status);
        }
        ::close(terminal);
        return result;
    }

    // The locale the tool runs in: German, whose texts the cases check, unless a case sets
    // another. The locale need not be installed on the machine.
    std::vector<std::pair<std::string, std::string>> locale_ = {{"LC_ALL", "de_DE.UTF-8"}};
    // The user (and group of the same number) the tool runs as; the test's own when unset.
    std::optional<uid_t> runAs_;

    fs::path OutFile() const { return base_ / "stdout"; }
    fs::path ErrFile() const { return base_ / "stderr"; }

    fs::path PathOf(const std::string& name) const { return work_ / name; }

    void Write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    Bytes Read(const std::string& name) const {
        const std::string text = ReadText(PathOf(name));
        return Bytes(text.begin(), text.end());
    }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    void GenerateKey(const std::string& name) {
        const Result r = Run({"genkey", name});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(fs::file_size(PathOf(name)), kKeyFileSize);
    }

    fs::path base_;
    fs::path work_;
};

// The only line on stderr names the file and says why.
inline void ExpectOneErrorLine(const Result& r, const std::string& name,
                               const std::string& fragment) {
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: " + name + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
}

// The smallest files that libmagic names, and a text.
inline Bytes KnownTypeFile(const std::string& kind) {
    std::string text;
    if (kind == "png") {
        // Signature and the header chunk of a 16 x 16 RGB picture.
        text =
            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29) +
            std::string(4, '\x5a');
    } else if (kind == "pdf") {
        text =
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    } else if (kind == "zip") {
        text = std::string("PK\x03\x04\x14\0\0\0\0\0", 10) + std::string(20, '\0') + "x.txt";
    } else {
        for (int i = 0; i < 60; ++i) text += "Zeile " + std::to_string(i) + " eines Briefes.\n";
    }
    Bytes bytes(text.begin(), text.end());
    const Bytes filler = RandomBytes(3000, 77);  // the rest of the file, as real files have
    if (kind != "txt") bytes.insert(bytes.end(), filler.begin(), filler.end());
    return bytes;
}

}  // namespace cli_test
