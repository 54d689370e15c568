#pragma once
// What the black-box runs of age files share: Debian's age beside the program under test (it
// runs on this machine also when that is the Windows build), a shell in the case's folder,
// identities made by either program, and a pseudo-terminal that types passphrases.

#include <functional>

#include "CliFixture.h"

namespace cli_test {

inline bool HaveAge() {
    return std::system("command -v age >/dev/null 2>&1 && command -v age-keygen >/dev/null 2>&1") ==
           0;
}

#define REQUIRE_AGE()                                                                         \
    do {                                                                                      \
        if (!HaveAge()) GTEST_SKIP() << "Debian's age is not installed (scripts/setup does)"; \
    } while (false)

// The passphrase prompts are the POSIX build's terminal; Wine's console is no pty.
#define REQUIRE_TERMINAL()                                                       \
    do {                                                                         \
        if (WindowsProgram()) GTEST_SKIP() << "needs the program on a terminal"; \
    } while (false)

inline constexpr std::size_t kChunk = 64 * 1024;

inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `argv` on a new pseudo-terminal in `folder` and types `passphrase` at every prompt that
// names one; its exit status.
inline int RunAnsweringPassphrases(const fs::path& folder, std::vector<std::string> argv,
                                   const std::string& passphrase) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "C", 1);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    std::string shown;
    std::size_t answered = 0;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(n));
        std::size_t prompts = 0;
        for (auto at = shown.find("assphrase"); at != std::string::npos;
             at = shown.find("assphrase", at + 1)) {
            ++prompts;
        }
        for (; answered < prompts; ++answered) {
            const std::string line = passphrase + "\r";
            if (::write(terminal, line.data(), line.size()) < 0) break;
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The passphrase was typed without echo: the terminal never showed it. Only ours turns the
    // echo off before its prompt; age shows its prompt first, so an answer typed at once may
    // still be echoed there.
    if (argv[0] == ProgramUnderTest() && shown.find(passphrase) != std::string::npos) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The legacy header kinds a file leaves the legacy format from, as encrypt makes them.
struct HeaderKind {
    const char* name;
    std::vector<std::string> encryptOptions;
    std::size_t headerSize;
    char mode;  // 'M' with the extended encoding, 'A' without
};
inline const std::vector<HeaderKind>& HeaderKinds() {
    static const std::vector<HeaderKind> kinds = {
        {"ExtendedShortHeader", {}, 12, 'M'},
        {"ModeAShortHeader", {"--no-extended"}, 12, 'A'},
        {"ExtendedDatedHeader", {"--key-version", "120"}, 36, 'M'},
        {"ModeADatedHeader", {"--key-version", "111", "--no-extended"}, 36, 'A'},
    };
    return kinds;
}
inline void PrintTo(const HeaderKind& kind, std::ostream* os) {
    *os << kind.name;
}
inline std::string HeaderKindName(const ::testing::TestParamInfo<HeaderKind>& info) {
    return info.param.name;
}

// What a refused run leaves as it was: the bytes, the file itself, its mode, owner and times.
struct FileState {
    Bytes bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
};

inline std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline FileState StateOf(const fs::path& path) {
    FileState state;
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    const std::string text = ReadText(path);
    state.bytes.assign(text.begin(), text.end());
    state.inode = info.st_ino;
    state.mode = info.st_mode;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    state.modifiedNs = Nanoseconds(info.st_mtim);
    // Wine sets a read file's access time back by hand, which moves the change time on.
    if (!WindowsProgram()) state.changedNs = Nanoseconds(info.st_ctim);
    return state;
}

inline void ExpectUnchanged(const FileState& before, const fs::path& path) {
    const FileState now = StateOf(path);
    EXPECT_TRUE(now.bytes == before.bytes) << path << ": other bytes";
    EXPECT_EQ(now.inode, before.inode) << path << ": another file";
    EXPECT_EQ(now.mode, before.mode) << path;
    EXPECT_EQ(now.owner, before.owner) << path;
    EXPECT_EQ(now.group, before.group) << path;
    EXPECT_EQ(now.modifiedNs, before.modifiedNs) << path;
    EXPECT_EQ(now.changedNs, before.changedNs) << path;
}

// The owner, group and rights a case gives a file before a run in place, which the run must
// keep. Only the POSIX build has them (and the owner only as root, as the tests run).
inline constexpr uid_t kOtherOwner = 4242;
inline constexpr gid_t kOtherGroup = 4343;

inline void GiveAway(const fs::path& path, mode_t mode) {
    if (WindowsProgram()) return;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), kOtherOwner, kOtherGroup), 0);
}

inline void ExpectGivenAway(const fs::path& path, mode_t mode) {
    if (WindowsProgram()) return;
    const FileState state = StateOf(path);
    EXPECT_EQ(state.mode & 07777, mode) << path;
    EXPECT_EQ(state.owner, kOtherOwner) << path;
    EXPECT_EQ(state.group, kOtherGroup) << path;
}

// Where the parts of an age file begin: the header's MAC line (at its line end before "--- "),
// the payload (its nonce), and the payload's second chunk.
struct AgeLayout {
    std::size_t macLine = std::string::npos;
    std::size_t payload = 0;
    std::size_t secondChunk = 0;
};

inline AgeLayout LayoutOf(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    AgeLayout layout;
    layout.macLine = text.find("\n--- ");
    if (layout.macLine == std::string::npos) return layout;
    layout.payload = text.find('\n', layout.macLine + 1) + 1;
    layout.secondChunk = layout.payload + 16 + (kChunk + 16);
    return layout;
}

class AgeCliTest : public CliTest {
protected:
    // A shell command in the work folder; its exit status.
    int Shell(const std::string& command) {
        const int status = std::system(
            ("cd " + Quoted(work_.string()) + " && " + command + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The program under test as a shell command (under Wine for the Windows build).
    std::string Program() const {
        const std::string runner = Runner();
        return (runner.empty() ? "" : Quoted(runner) + " ") + Quoted(ProgramUnderTest());
    }

    // An identity made by tresolin-cli age-keygen; its recipient.
    std::string OurIdentity(const std::string& name) {
        const Result r = Run({"age-keygen", "-o", name});
        EXPECT_EQ(r.status, 0) << r.err;
        const Result y = Run({"age-keygen", "-y", name});
        EXPECT_EQ(y.status, 0) << y.err;
        return Lines(y.out).empty() ? std::string() : Lines(y.out).front();
    }
    // An identity made by Debian's age-keygen; its recipient.
    std::string AgesIdentity(const std::string& name) {
        EXPECT_EQ(Shell("age-keygen -o " + name), 0);
        EXPECT_EQ(Shell("age-keygen -y " + name + " > " + name + ".pub"), 0);
        const std::string text = ReadText(PathOf(name + ".pub"));
        return text.substr(0, text.find('\n'));
    }
    // `plain` encrypted in place as `name` with `key` in the header kind `kind`; the legacy
    // bytes.
    Bytes LegacyFile(const std::string& name, const Bytes& plain, const std::string& key,
                     const HeaderKind& kind) {
        Write(name, plain);
        std::vector<std::string> args = {"encrypt", "-k", key};
        args.insert(args.end(), kind.encryptOptions.begin(), kind.encryptOptions.end());
        args.push_back(name);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const Bytes legacy = Read(name);
        EXPECT_EQ(legacy.size(), kind.headerSize + BodySize(plain.size(), kind.mode == 'M'));
        if (legacy.size() >= kind.headerSize) {
            EXPECT_EQ(std::string(legacy.begin(), legacy.begin() + 3),
                      std::string("CP") + kind.mode);
            if (kind.headerSize == 36) {
                EXPECT_EQ(legacy[20], 0xFF);
            }
        }
        return legacy;
    }

    // Whether `name` is an age file that `identity` opens to `plain`, by Debian's age.
    bool AgeOpens(const std::string& name, const std::string& identity, const Bytes& plain) {
        fs::remove(PathOf("age-opened"));
        if (Shell("age -d -i " + Quoted(identity) + " -o age-opened " + Quoted(name)) != 0) {
            return false;
        }
        // age creates its output at the first byte it writes.
        const bool same =
            fs::exists(PathOf("age-opened")) ? Read("age-opened") == plain : plain.empty();
        fs::remove(PathOf("age-opened"));
        return same;
    }

    // What the last run wrote on standard output, byte for byte (Result::out has the Windows
    // program's line ends made Unix ones, which binary output must not be).
    Bytes RawOut() const {
        const std::string text = ReadText(OutFile());
        return Bytes(text.begin(), text.end());
    }
};

}  // namespace cli_test
