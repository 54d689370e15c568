// Black-box runs of the built programs: a run that crashes while it holds a key leaves no core
// file, so the key never reaches the disk that way.

#include <sys/file.h>
#include <sys/resource.h>

#include "CliFixture.h"

namespace {

using namespace cli_test;

// Where the kernel writes a core for a process working in `folder`, for the time of a case.
// A plain name (the default, "core") lands in the process's own folder; an absolute pattern or
// a handler program (systemd-coredump, apport) is set to `folder` for the case and put back.
// The setting is the machine's: cases of parallel test runs take turns by a lock file, so none
// puts back what another one set.
class CoreFolder {
public:
    explicit CoreFolder(const fs::path& folder) {
        lock_ = ::open("/tmp/tresolin-tests-core-pattern.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const bool locked = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0;
        std::getline(std::ifstream(kPattern), old_);
        if (old_.find('/') == std::string::npos && old_.find('|') == std::string::npos) {
            usable_ = true;
            return;
        }
        if (!locked) {
            why_ = "core_pattern is \"" + old_ + "\", and its lock cannot be had to set it";
            return;
        }
        std::ofstream set(kPattern);
        set << (folder / "core.%p").string() << '\n';
        set.close();
        usable_ = set.good();
        if (!usable_) why_ = "core_pattern is \"" + old_ + "\" and cannot be set here";
    }
    ~CoreFolder() {
        if (usable_ && (old_.find('/') != std::string::npos || old_.find('|') != std::string::npos))
            std::ofstream(kPattern) << old_ << '\n';
        if (lock_ >= 0) ::close(lock_);
    }
    CoreFolder(const CoreFolder&) = delete;
    CoreFolder& operator=(const CoreFolder&) = delete;
    bool Usable() const { return usable_; }
    const std::string& Why() const { return why_; }

private:
    static constexpr const char* kPattern = "/proc/sys/kernel/core_pattern";
    std::string old_;
    std::string why_;
    bool usable_ = false;
    int lock_ = -1;
};

// The core file size limit of a running process, as its /proc/PID/limits line shows it.
std::string CoreLimitLine(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) == 0) return line;
    }
    return {};
}

// Starts `argv` in `folder` with no limit on core files (as `ulimit -c unlimited` would),
// standard input from `input` (or /dev/null), standard output and error into `out`.
pid_t StartDumpable(const fs::path& folder, std::vector<std::string> argv, int input,
                    const fs::path& out,
                    const std::vector<std::pair<std::string, std::string>>& environment) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || output < 0 || ::dup2(in, 0) != 0 || ::dup2(output, 1) != 1 ||
        ::dup2(output, 2) != 2) {
        ::_exit(126);
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    // A sanitizer build would catch the signal and exit with a report instead of the signal.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    ::setenv("ASAN_OPTIONS", (options + "handle_segv=0").c_str(), 1);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Every file in `folder` that is not among `before`.
std::vector<fs::path> NewFiles(const fs::path& folder, const std::set<std::string>& before) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!before.contains(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
}

class DumpTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (WindowsProgram()) GTEST_SKIP() << "core files are the POSIX build's";
        cores_.emplace(work_);
        if (!cores_->Usable()) GTEST_SKIP() << cores_->Why();
    }
    void TearDown() override {
        cores_.reset();
        CliTest::TearDown();
    }

    // Kills the process with SIGSEGV and says whether the system wrote a core of it: a file
    // left in the folder, searched for each of `secrets`, or the wait status's own mark.
    void ExpectNoCoreAfterCrash(pid_t pid, const std::set<std::string>& before,
                                const std::vector<Bytes>& secrets) {
        ASSERT_EQ(::kill(pid, SIGSEGV), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        EXPECT_FALSE(WCOREDUMP(status)) << "the system wrote a core";
        for (const fs::path& file : NewFiles(work_, before)) {
            const std::string core = ReadText(file);
            ADD_FAILURE() << "left behind: " << file << " (" << core.size() << " bytes)";
            for (const Bytes& secret : secrets) {
                const std::string needle(secret.begin(), secret.end());
                EXPECT_EQ(core.find(needle), std::string::npos) << "key bytes in " << file;
            }
        }
    }

    std::optional<CoreFolder> cores_;
};

// A run holding its key (waiting for more of standard input) is crashed: no core, and the
// limit the program set itself shows while it runs.
TEST_F(DumpTest, ACrashedRunLeavesNoCoreWithItsKey) {
    const Bytes key = PlainKeyFile(37);
    Write("plain.cpr", key);
    // Each of the eight tables as the key file holds them, and as the loaded key holds them.
    std::vector<Bytes> tables;
    for (std::size_t t = 0; t < 8; ++t) {
        tables.emplace_back(key.begin() + 256 * t, key.begin() + 256 * (t + 1));
    }
    const std::set<std::string> before = Listing();

    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    const fs::path out = base_ / "run.out";
    const pid_t pid =
        StartDumpable(work_, {ProgramUnderTest(), "encrypt", "--plain-key", "-k", "plain.cpr", "-"},
                      feed[0], out, {{"XDG_STATE_HOME", (base_ / "state").string()}});
    ASSERT_GT(pid, 0);
    ::close(feed[0]);
    // More than a block, so encrypted bytes come out while the run waits for the rest.
    const Bytes plain = RandomBytes(4 * 1024 * 1024, 38);
    for (std::size_t done = 0; done < plain.size();) {
        const ssize_t n = ::write(feed[1], plain.data() + done, plain.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!fs::exists(out) || fs::file_size(out) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool working = fs::exists(out) && fs::file_size(out) > 0;
    const std::string limit = CoreLimitLine(pid);

    ExpectNoCoreAfterCrash(pid, before, tables);
    ::close(feed[1]);
    ASSERT_TRUE(working) << "the run wrote nothing before it was crashed";
    EXPECT_NE(limit.find(" 0  "), std::string::npos) << limit;
}

#ifdef TRESOLIN_WINDOW_BINARY
// The window too: it holds a key from its start (the one it generates).
TEST_F(DumpTest, ACrashedWindowLeavesNoCore) {
    const std::set<std::string> before = Listing();
    const fs::path out = base_ / "window.out";
    const pid_t pid = StartDumpable(work_, {TRESOLIN_WINDOW_BINARY}, -1, out,
                                    {{"QT_QPA_PLATFORM", "offscreen"},
                                     {"XDG_STATE_HOME", (base_ / "state").string()},
                                     {"XDG_CONFIG_HOME", (base_ / "config").string()}});
    ASSERT_GT(pid, 0);
    // Its limit, once the program has started (its own code set it).
    std::string limit;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        limit = CoreLimitLine(pid);
        if (limit.find(" 0  ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Time to make its window and its start-up key.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    ExpectNoCoreAfterCrash(pid, before, {});
    EXPECT_NE(limit.find(" 0  "), std::string::npos) << limit << ReadText(out);
}
#endif

}  // namespace
