// Black-box runs of the built tresolin-cli: --stdout and -o: the FILE is only read; its other form
// goes elsewhere.

#include "CliFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

namespace {

using namespace cli_test;

struct Times {
    timespec access;
    timespec modification;
    timespec change;
};
Times TimesOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {info.st_atim, info.st_mtim, info.st_ctim};
}
bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct ReadingCase {
    const char* name;
    bool encrypt;
    bool toStdout;
    std::size_t size;
};
void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingTest : public CliTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingTest, WritesTheOtherFormAndLeavesTheFileAsItWas) {
    const ReadingCase& c = GetParam();
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(c.size, 40);
    Write("file.bin", plain);
    const std::vector<std::string> positions = {"--positions", "3,1,4,1,5,9,2,6"};
    if (!c.encrypt) {
        std::vector<std::string> args = {"encrypt", "-k", "key.cpr", "file.bin"};
        args.insert(args.end(), positions.begin(), positions.end());
        ASSERT_EQ(Run(args).status, 0);
    }
    // The in-place run on a copy is what the other form must be.
    fs::copy_file(PathOf("file.bin"), PathOf("copy.bin"));
    std::vector<std::string> inPlace = {c.encrypt ? "encrypt" : "decrypt", "-k", "key.cpr",
                                        "copy.bin"};
    if (c.encrypt) inPlace.insert(inPlace.end(), positions.begin(), positions.end());
    ASSERT_EQ(Run(inPlace).status, 0);
    const Bytes expected = Read("copy.bin");
    fs::remove(PathOf("copy.bin"));
    const Bytes file = Read("file.bin");
    ::chmod(PathOf("file.bin").c_str(), 0640);
    // An access time before the last change is what a plain read would move on.
    const timespec old[2] = {{1577836800, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, PathOf("file.bin").c_str(), old, 0), 0);
    const Times before = TimesOf(PathOf("file.bin"));
    const auto listing = Listing();

    std::vector<std::string> args = {c.encrypt ? "encrypt" : "decrypt", "-k", "key.cpr"};
    if (c.encrypt) args.insert(args.end(), positions.begin(), positions.end());
    if (c.toStdout) {
        args.push_back("--stdout");
    } else {
        args.insert(args.end(), {"-o", "out.bin"});
    }
    args.push_back("file.bin");
    const Result r = Run(args);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Bytes, not text: r.out has a Windows program's line ends undone.
    const std::string written = ReadText(c.toStdout ? OutFile() : PathOf("out.bin"));
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == expected);
    // Times first: reading the bytes here would move the access time on.
    const Times after = TimesOf(PathOf("file.bin"));
    EXPECT_TRUE(after.access == before.access);
    EXPECT_TRUE(after.modification == before.modification);
    // Wine reads with the POSIX read, which moves the access time, and ignores the Windows way
    // of keeping it; the program then sets it back, which moves the POSIX change time.
    if (!WindowsProgram()) {
        EXPECT_TRUE(after.change == before.change);
    }
    EXPECT_TRUE(Read("file.bin") == file);
    if (!c.toStdout) {
        auto withOutput = listing;
        withOutput.insert("out.bin");
        EXPECT_EQ(Listing(), withOutput);  // nothing else left beside it
        // Windows has no permission bits; a new file takes the rights its folder gives.
        if (!WindowsProgram()) {
            EXPECT_EQ(fs::status(PathOf("out.bin")).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
    } else {
        EXPECT_EQ(Listing(), listing);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingTest,
                         ::testing::Values(ReadingCase{"DecryptToStdout", false, true, 200003},
                                           ReadingCase{"DecryptToFile", false, false, 200003},
                                           ReadingCase{"DecryptEmptyToFile", false, false, 0},
                                           ReadingCase{"EncryptToStdout", true, true, 65549},
                                           ReadingCase{"EncryptToFile", true, false, 131097},
                                           ReadingCase{"EncryptEmptyToStdout", true, true, 0}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CliTest, OutputReplacesAnExistingFileOnlyWithForce) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(9000, 41);
    Write("file.bin", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "file.bin"}).status, 0);
    Write("out.bin", RandomBytes(10, 42));
    fs::create_symlink("out.bin", PathOf("out-link.bin"));

    const Result r =
        Run({"decrypt", "-k", "key.cpr", "--force", "-v", "-o", "out-link.bin", "file.bin"});

    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOneErrorLine(r, "file.bin", "entschlüsselt nach out-link.bin");
    EXPECT_EQ(Read("out.bin"), plain);
    EXPECT_TRUE(fs::is_symlink(PathOf("out-link.bin")));
}

// A new output is the caller's new file: its mode is the source's less the umask (a 0644
// encrypted file gives no 0644 plaintext under umask 077), and over an existing file of the
// caller's own it is never wider than that file was.
TEST_F(CliTest, AnOutputFileTakesTheUmask) {
    if (WindowsProgram()) GTEST_SKIP() << "Windows files have no permission bits";
    GenerateKey("key.cpr");
    Write("file.bin", RandomBytes(5000, 43));
    fs::permissions(PathOf("file.bin"), fs::perms(0644));
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "file.bin"}).status, 0);
    Write("own.bin", RandomBytes(10, 44));
    fs::permissions(PathOf("own.bin"), fs::perms(0640));

    const mode_t before = ::umask(077);
    const Result fresh = Run({"decrypt", "-k", "key.cpr", "-o", "plain.bin", "file.bin"});
    ::umask(022);
    const Result over = Run({"decrypt", "-k", "key.cpr", "--force", "-o", "own.bin", "file.bin"});
    ::umask(before);

    ASSERT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(fs::status(PathOf("plain.bin")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(PathOf("own.bin")).permissions(), fs::perms(0640));
}

// --force never replaces a file another user made under the output's name (here in a sticky
// folder everyone may write, run as root): their file stays theirs and holds no plaintext.
TEST_F(CliTest, ForceNeverReplacesAnotherUsersFileWithAnOutput) {
    if (WindowsProgram() || ::geteuid() != 0) GTEST_SKIP() << "needs root and owners";
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(5000, 45);
    Write("file.bin", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "file.bin"}).status, 0);
    fs::create_directory(PathOf("shared"));
    fs::permissions(PathOf("shared"), fs::perms(01777));
    const Bytes theirs = RandomBytes(10, 46);
    Write("shared/out.bin", theirs);
    ASSERT_EQ(::chown(PathOf("shared/out.bin").c_str(), 65534, 65534), 0);
    fs::permissions(PathOf("shared/out.bin"), fs::perms(0666));

    const Result r =
        Run({"decrypt", "-k", "key.cpr", "--force", "-o", "shared/out.bin", "file.bin"});

    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nur eigene Dateien"), std::string::npos) << r.err;
    EXPECT_EQ(Read("shared/out.bin"), theirs);
    struct stat status {};
    ASSERT_EQ(::stat(PathOf("shared/out.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("shared")), fs::directory_iterator()), 1);
}

// The key file encrypted to standard output or a new file would be a copy no key opens: refused
// as in place, nothing written.
TEST_F(CliTest, TheKeyFileIsNotEncryptedToAnotherFileEither) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    const Result out = Run({"encrypt", "-k", "key.cpr", "--stdout", "key.cpr"});
    const Result file = Run({"encrypt", "-k", "key.cpr", "-o", "key.enc", "key.cpr"});

    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.out.empty());
    ExpectOneErrorLine(out, "key.cpr", "ist die Schlüsseldatei");
    EXPECT_EQ(file.status, 1);
    ExpectOneErrorLine(file, "key.cpr", "ist die Schlüsseldatei");
    EXPECT_FALSE(fs::exists(PathOf("key.enc")));
    EXPECT_EQ(Read("key.cpr"), key);
}

// Ctrl-C while the other form is written: the output file it was to replace stays as it
// was, and nothing else is left.
TEST_F(CliTest, InterruptedOutputLeavesNothing) {
    GenerateKey("key.cpr");
    Bytes big(64u << 20, 0x5A);
    Write("big.bin", big);
    const Bytes old = RandomBytes(100, 53);
    Write("out.bin", old);
    const auto before = Listing();

    const pid_t pid = Start({"encrypt", "-k", "key.cpr", "--force", "-o", "out.bin", "big.bin"});
    // The replacement has begun once it holds the file it replaces (its new file has no name).
    // Read-only: a program that has the file open for writing is refused.
    const int probe = ::open(PathOf("out.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        started = ::fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(probe);
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);

    ASSERT_TRUE(started) << "the run ended before it held the output file";
    EXPECT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status;
    ExpectOneErrorLine(r, "big.bin", "abgebrochen");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Read("out.bin"), old);
    EXPECT_TRUE(Read("big.bin") == big);
}

// Ctrl-C while --stdout writes: the file is unchanged, and the line says that what standard
// output got is only a part, rather than that nothing happened.
TEST_F(CliTest, InterruptedStdoutSaysItsOutputIsPartial) {
    GenerateKey("key.cpr");
    Bytes big(64u << 20, 0x5A);
    Write("big.bin", big);
    locale_ = {{"LANG", "C"}};

    const pid_t pid = Start({"encrypt", "-k", "key.cpr", "--stdout", "big.bin"});
    std::error_code error;
    for (int i = 0; i < 60000 && fs::file_size(OutFile(), error) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);

    ASSERT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status << ": ended before the signal";
    ASSERT_LT(r.out.size(), 12 + BodySize(big.size(), true));
    ExpectOneErrorLine(r, "big.bin",
                       "interrupted; the file is unchanged, but standard output got only part "
                       "of the result");
    EXPECT_TRUE(Read("big.bin") == big);
}

// A standard output that was closed (sh: >&-) is said to be closed; before, the file that
// took its number was taken for standard output itself.
class ClosedStdoutTest : public CliTest,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ClosedStdoutTest, IsSaidToBeClosed) {
    if (!Runner().empty() || WindowsProgram()) GTEST_SKIP() << "closes a POSIX program's output";
    GenerateKey("key.cpr");
    Write("pass.txt", {'g', 'e', 'h', 'e', 'i', 'm', '\n'});
    fs::permissions(PathOf("pass.txt"), fs::perms::owner_read | fs::perms::owner_write);
    const Bytes plain = RandomBytes(5000, 63);
    Write("a.txt", plain);
    std::vector<std::string> args = GetParam();
    args.push_back("a.txt");

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::chdir(work_.c_str()) != 0 || err < 0) ::_exit(126);
        ::dup2(err, 2);
        ::close(err);
        ::close(1);
        ::setenv("XDG_STATE_HOME", (base_ / "state").c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
        ::unsetenv("TRESOLIN_STORAGE_KEY");
        std::string program = ProgramUnderTest();
        std::vector<char*> argv = {program.data()};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    Result r;
    r.status = WEXITSTATUS(status);
    r.err = ReadText(ErrFile());

    EXPECT_EQ(r.status, 1) << r.err;
    ExpectOneErrorLine(r, "a.txt", "standard output is closed; nothing read");
    EXPECT_EQ(Read("a.txt"), plain);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ClosedStdoutTest,
                         ::testing::Values(std::vector<std::string>{"encrypt", "-k", "key.cpr",
                                                                    "--stdout"},
                                           std::vector<std::string>{"encrypt", "--passphrase-file",
                                                                    "pass.txt", "--stdout"}),
                         [](const auto& info) {
                             return info.param[1] == "-k" ? std::string("Legacy")
                                                          : std::string("Age");
                         });

// Binary output never reaches a terminal unasked: the call is refused with one line that says
// to redirect, and nothing is read; --force sends it all the same.
TEST_F(CliTest, StdoutToATerminalIsRefusedWithoutForce) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(3000, 61);
    Write("a.txt", plain);
    const auto onTerminal = [&](std::vector<const char*> args, std::string& shown) {
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (::chdir(work_.c_str()) != 0) ::_exit(126);
            ::setenv("LC_ALL", "C", 1);
            args.insert(args.begin(), TRESOLIN_CLI_BINARY);
            args.push_back(nullptr);
            ::execv(TRESOLIN_CLI_BINARY, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    std::string shown;
    EXPECT_EQ(onTerminal({"encrypt", "-k", "key.cpr", "--stdout", "a.txt"}, shown), 2);
    EXPECT_EQ(Lines(shown).size(), 1u) << shown;
    EXPECT_NE(shown.find("standard output is a terminal; redirect"), std::string::npos) << shown;
    shown.clear();
    EXPECT_EQ(onTerminal({"decrypt", "-k", "key.cpr", "--stdout", "a.txt"}, shown), 2);
    EXPECT_NE(shown.find("redirect"), std::string::npos) << shown;

    shown.clear();
    EXPECT_EQ(onTerminal({"encrypt", "-k", "key.cpr", "--stdout", "--force", "a.txt"}, shown), 0);
    EXPECT_GE(shown.size(), plain.size()) << "the encrypted bytes reach the terminal";
    EXPECT_EQ(Read("a.txt"), plain);
}

// "-" with a terminal as standard input is refused at once, with a line that says to redirect,
// instead of waiting for bytes typed blind; nothing is read or written. Standard output goes
// to a file here, so only the input is a terminal.
TEST_F(CliTest, DashWithATerminalAsInputIsRefusedAtOnce) {
    GenerateKey("key.cpr");
    locale_ = {{"LC_ALL", "C"}};
    const std::vector<std::vector<std::string>> calls = {
        {"encrypt", "-k", "key.cpr", "-"},
        {"decrypt", "-k", "key.cpr", "-"},
        {"encrypt", "-k", "key.cpr", "--force", "-"},
        {"decrypt", "-k", "key.cpr", "-o", "out.bin", "-"},
    };
    for (const std::vector<std::string>& args : calls) {
        std::string call;
        for (const std::string& arg : args) call += arg + ' ';
        SCOPED_TRACE(call);
        const TerminalResult r = RunOnTerminal(args, 80, true, std::chrono::seconds(10));

        ASSERT_NE(r.status, -SIGKILL) << "still waiting for the terminal: " << r.shown;
        EXPECT_EQ(r.status, 2) << r.shown;
        EXPECT_EQ(Lines(r.shown).size(), 1u) << r.shown;
        EXPECT_NE(r.shown.find("standard input is a terminal; redirect"), std::string::npos)
            << r.shown;
        EXPECT_TRUE(ReadText(OutFile()).empty());
        EXPECT_FALSE(fs::exists(PathOf("out.bin")));
    }
}

// "-" is standard input, read as a stream, and the result goes to standard output: a filter.
// The stream gives the same bytes as the file, and a decryption takes the header from it.
TEST_F(CliTest, DashIsAFilterThroughStandardInputAndOutput) {
    GenerateKey("K.cpr");
    Write("small", RandomBytes(100, 71));
    Write("large", RandomBytes(300000, 72));  // several blocks
    std::string program = ProgramUnderTest();
    if (!Runner().empty()) program = Runner() + " " + program;
    const auto shell = [&](const std::string& command) {
        const std::string line = "cd '" + work_.string() + "' && XDG_STATE_HOME='" +
                                 (base_ / "state").string() + "' && export XDG_STATE_HOME && " +
                                 command + " 2> '" + ErrFile().string() + "'";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    for (const char* name : {"small", "large"}) {
        for (const char* options : {"", "--key-version 120 --no-extended"}) {
            SCOPED_TRACE(std::string(name) + " " + options);
            ASSERT_EQ(shell(program + " encrypt -k K.cpr " + options + " - < " + name + " | " +
                            program + " decrypt -k K.cpr - > out"),
                      0)
                << ReadText(ErrFile());
            EXPECT_EQ(Read("out"), Read(name));
        }
        // The same bytes as from the file itself, with the same positions.
        const std::string fixed = " encrypt -k K.cpr --positions 1,2,3,4,5,6,7,8 ";
        ASSERT_EQ(shell(program + fixed + "- < " + name + " > from-stream"), 0);
        ASSERT_EQ(shell(program + fixed + "--stdout " + name + " > from-file"), 0);
        EXPECT_EQ(Read("from-stream"), Read("from-file"));
        // -o writes the result to a new file.
        ASSERT_EQ(shell(program + " decrypt -k K.cpr -o back - < from-stream"), 0)
            << ReadText(ErrFile());
        EXPECT_EQ(Read("back"), Read(name));
        fs::remove(PathOf("back"));
    }
    // A stream that is no encrypted file is refused, nothing written.
    EXPECT_EQ(shell(program + " decrypt -k K.cpr - < small > out"), 1);
    EXPECT_TRUE(Read("out").empty());
    // "-" stands only alone; in place every file stays a file.
    EXPECT_EQ(Run({"encrypt", "-k", "K.cpr", "-", "small"}).status, 2);
}

// A pipe named as FILE with --stdout or -o is read as a stream, as "-" is: what a writer
// process sends through a FIFO comes out as the same bytes from a file would, and back. In
// place a FIFO is still refused, and stays a FIFO.
TEST_F(CliTest, AFifoNamedAsFileIsReadAsAStream) {
    if (WindowsProgram()) GTEST_SKIP() << "a FIFO of Linux is no named pipe of Windows";
    GenerateKey("K.cpr");
    const Bytes plain = RandomBytes(300000, 74);  // several blocks
    Write("plain", plain);
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // Sends `bytes` into the FIFO in two pieces with a pause, once a reader has it open.
    const auto writer = [&](const Bytes& bytes) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int fd = ::open(PathOf("pipe").c_str(), O_WRONLY);
        if (fd < 0) ::_exit(2);
        const std::size_t half = bytes.size() / 2;
        if (::write(fd, bytes.data(), half) != static_cast<ssize_t>(half)) ::_exit(3);
        ::usleep(50000);
        const std::size_t rest = bytes.size() - half;
        if (::write(fd, bytes.data() + half, rest) != static_cast<ssize_t>(rest)) ::_exit(3);
        ::_exit(::close(fd) == 0 ? 0 : 4);
    };
    const auto writerEnded = [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const std::vector<std::string> fixed = {"encrypt", "-k", "K.cpr", "--positions",
                                            "1,2,3,4,5,6,7,8"};
    const auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    ASSERT_EQ(Run(with(fixed, {"-o", "from-file", "plain"})).status, 0);
    pid_t pid = writer(plain);
    Result r = Run(with(fixed, {"--stdout", "pipe"}));
    EXPECT_TRUE(writerEnded(pid));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = ReadText(OutFile());
    EXPECT_EQ(Bytes(out.begin(), out.end()), Read("from-file"));

    pid = writer(Read("from-file"));
    r = Run({"decrypt", "-k", "K.cpr", "-o", "back", "pipe"});
    EXPECT_TRUE(writerEnded(pid));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("back"), plain);

    locale_ = {{"LANG", "C"}};
    r = Run({"encrypt", "-k", "K.cpr", "pipe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    struct stat info {};
    ASSERT_EQ(::lstat(PathOf("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Commands that only look at a file refuse a FIFO at once instead of waiting for a writer that
// never comes (which-key and the decryptions read the file's start before anything else).
TEST_F(CliTest, AFifoIsRefusedAtOnceByCommandsThatLookAtTheFile) {
    if (WindowsProgram()) GTEST_SKIP() << "a FIFO of Linux is no named pipe of Windows";
    GenerateKey("K.cpr");
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    const std::string program = ProgramUnderTest();
    for (const std::string call :
         {"which-key -K . pipe", "decrypt -K . pipe", "decrypt -k K.cpr pipe", "probe -l pipe"}) {
        SCOPED_TRACE(call);
        // A call that waits is stopped by timeout, whose status (124) is no refusal's.
        const std::string line = "cd '" + work_.string() + "' && LANG=C XDG_STATE_HOME='" +
                                 (base_ / "state").string() + "' timeout 20 " + program + " " +
                                 call + " > /dev/null 2> '" + ErrFile().string() + "'";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const auto lines = Lines(ReadText(ErrFile()));
        ASSERT_EQ(lines.size(), 1u) << ReadText(ErrFile());
        EXPECT_NE(lines[0].find("pipe: is not a regular file"), std::string::npos) << lines[0];
    }
}

// Standard output that fails is named in the run's language: the file layer's own name for
// it is German.
TEST_F(CliTest, AFailingStandardOutputIsNamedInTheRunsLanguage) {
    if (WindowsProgram()) GTEST_SKIP() << "/dev/full is a device of Linux";
    GenerateKey("K.cpr");
    Write("a.txt", RandomBytes(1000, 75));
    std::string program = ProgramUnderTest();
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? "German" : "English");
        const std::string line =
            "cd '" + work_.string() + "' && LANG=" + (german ? "de_DE.UTF-8" : "C") +
            " XDG_STATE_HOME='" + (base_ / "state").string() + "' " + program +
            " encrypt -k K.cpr --stdout a.txt > /dev/full 2> '" + ErrFile().string() + "'";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const auto lines = Lines(ReadText(ErrFile()));
        ASSERT_EQ(lines.size(), 1u) << ReadText(ErrFile());
        const std::string expected =
            german ? "tresolin-cli: a.txt: Schreiben fehlgeschlagen: Standardausgabe: Auf dem "
                     "Gerät ist kein Speicherplatz mehr verfügbar"
                   : "tresolin-cli: a.txt: standard output: ";
        EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
        if (!german) {
            EXPECT_EQ(lines[0].find("Standardausgabe"), std::string::npos) << lines[0];
        }
    }
}

}  // namespace
