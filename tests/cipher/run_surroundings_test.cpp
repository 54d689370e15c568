// What happens around a run: other programs changing the file meanwhile, a second run on the
// same file or component, files of other users, attributes and ACLs, look-alike plain files
// and processes killed mid-run. Whatever happens, the user's file is never lost.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "System.h"
#include "support/ExFatVolume.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {
namespace {

using Call = FaultyFileOps::Call;

// Sets both times of a file an hour back, so that any later change shows in them whatever
// the clock's granularity.
void Backdate(const std::string& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void AppendBytes(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void OverwriteAt(const std::string& path, off_t offset, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The output of a command, or nullopt when it cannot run.
std::optional<std::string> CommandOutput(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

class SurroundingsFixture : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};
    ScratchFolder dir;
    std::mt19937 rng{11};

    void SetUp() override {
        RandomWorkKey(c, rng);
        c.SetFileoption(TFunction::MANUAL);
    }
    void Run(TBaseCryption& component, const std::string& path, bool encrypt) {
        component.SetFileoption(TFunction::MANUAL);
        component.SetFileSource(path);
        encrypt ? component.Encrypt() : component.Decrypt();
    }
    void Run(const std::string& path, bool encrypt) { Run(c, path, encrypt); }
};

// Another program changes the file while it is being encrypted or decrypted: the run fails
// with a clear error, replaces nothing, and the file is byte for byte what the other program
// left.
TEST_F(SurroundingsFixture, ChangeByAnotherProgramDuringARunIsKept) {
    const std::string path = dir / "Bericht.txt";
    // Each change, applied to the file by the other program and to a copy of its bytes.
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<void(Bytes&)> expect;
    };
    const Change changes[] = {
        {"append", [&] { AppendBytes(path, Bytes(5000, 'x')); },
         [](Bytes& b) { b.insert(b.end(), 5000, 'x'); }},
        {"rewrite", [&] { OverwriteAt(path, 0, Bytes(16, 'y')); },
         [](Bytes& b) { std::fill_n(b.begin(), 16, 'y'); }},
        {"truncate", [&] { ASSERT_EQ(::truncate(path.c_str(), 70000), 0); },
         [](Bytes& b) { b.resize(70000); }},
        {"swap",
         [&] {
             WriteFileBytes(dir / "ander.txt", Bytes(1234, 'z'));
             ASSERT_EQ(::rename((dir / "ander.txt").c_str(), path.c_str()), 0);
         },
         [](Bytes& b) { b = Bytes(1234, 'z'); }},
    };
    for (const bool encrypt : {true, false}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + (encrypt ? " encrypt" : " decrypt"));
            WriteFileBytes(path, PatternBytes(300000, 4), 0640);
            if (!encrypt) Run(path, true);
            Bytes expected = ReadFileBytes(path);
            change.expect(expected);
            Backdate(path);
            platform.onProcessMessages = [&] {
                if (platform.pumpCount == 1) change.apply();
            };
            platform.pumpCount = 0;
            try {
                Run(path, encrypt);
                ADD_FAILURE() << "the change was not noticed";
            } catch (const io::IoError& e) {
                EXPECT_EQ(e.code().value(), ESTALE);
                EXPECT_EQ(e.Reason(), io::IoReason::ChangedDuringRun);
                EXPECT_NE(std::string(e.what()).find(
                              "wurde während des Vorgangs verändert; nichts wurde ersetzt"),
                          std::string::npos)
                    << e.what();
            }
            platform.onProcessMessages = nullptr;
            EXPECT_TRUE(platform.messages.empty());
            EXPECT_EQ(dir.Names(), std::set<std::string>{"Bericht.txt"});
            EXPECT_EQ(ReadFileBytes(path), expected);
            ::unlink(path.c_str());
        }
    }
}

// exFAT keeps coarse times (and the FUSE driver, like the kernel, may show none of a change of
// the same size within its tick): a same-size overwrite during a run, with the times put back
// as they were, must still be seen. The run reads the file again before the replacement.
TEST_F(SurroundingsFixture, SameSizeOverwriteOnCoarseTimesIsKept) {
    ExFatVolume exfat(dir.Path());
    if (!exfat.Mounted()) GTEST_SKIP() << "no exFAT volume here: " << exfat.Why();
    const std::string path = exfat.Path() + "/Bericht.txt";
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        WriteFileBytes(path, PatternBytes(300000, 4));
        if (!encrypt) Run(path, true);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        Bytes expected = ReadFileBytes(path);
        std::fill_n(expected.begin() + 1000, 16, 'y');
        platform.onProcessMessages = [&] {
            if (platform.pumpCount != 1) return;
            OverwriteAt(path, 1000, Bytes(16, 'y'));
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        };
        platform.pumpCount = 0;
        platform.reasons.clear();
        platform.messages.clear();
        // Seen just before the replacement: the component shows it in its error box.
        Run(path, encrypt);
        platform.onProcessMessages = nullptr;
        ASSERT_EQ(platform.reasons.size(), 1u) << "the change was not noticed";
        EXPECT_NE(platform.reasons.front().find("während des Vorgangs verändert"),
                  std::string::npos)
            << platform.reasons.front();
        EXPECT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(ReadFileBytes(path), expected);
        EXPECT_EQ(ScratchFolder::NamesIn(exfat.Path()), std::set<std::string>{"Bericht.txt"});
        ::unlink(path.c_str());
    }
}

// A second run on the same file, from another component (or program) while the first holds
// it, fails at once and names the file; the first run finishes normally.
TEST_F(SurroundingsFixture, SecondRunOnTheSameFileIsRefused) {
    const std::string path = dir / "Akte.dat";
    const Bytes plain = PatternBytes(200000, 9);
    WriteFileBytes(path, plain);
    ScriptedPlatform otherPlatform;
    TBaseCryption other{nullptr, storage, otherPlatform};
    RandomWorkKey(other, rng);
    std::string refusal;
    platform.onProcessMessages = [&] {
        if (platform.pumpCount != 1) return;
        for (const bool encrypt : {true, false}) {
            try {
                Run(other, path, encrypt);
                ADD_FAILURE() << "second run not refused";
            } catch (const io::IoError& e) {
                EXPECT_EQ(e.code().value(), EBUSY);
                EXPECT_EQ(e.Reason(), io::IoReason::Busy);
                refusal = e.what();
            }
        }
    };
    Run(path, true);
    platform.onProcessMessages = nullptr;
    EXPECT_EQ(refusal, "Sperren fehlgeschlagen: " + path +
                           ": Die Datei wird gerade von einem anderen Vorgang bearbeitet; nichts "
                           "wurde geändert");
    EXPECT_EQ(c.ProbeFileHeader(path), 1);
    Run(path, false);
    EXPECT_EQ(ReadFileBytes(path), plain);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Akte.dat"});
}

// A run, key load or key save started from the message pump of a run of the same component
// is refused and changes nothing; the outer run completes and decrypts back.
TEST_F(SurroundingsFixture, ReentrantCallsOnTheSameComponentAreRefused) {
    const std::string path = dir / "Aussen.bin";
    const std::string inner = dir / "Innen.bin";
    const Bytes plain = PatternBytes(200000, 2);
    WriteFileBytes(path, plain);
    WriteFileBytes(inner, Bytes{1, 2, 3});
    const std::function<void()> calls[] = {
        [&] { Run(inner, true); },
        [&] { Run(inner, false); },
        [&] { c.EncryptSource(inner, "", false); },
        [&] { c.DecryptSource(inner, "", false); },
        [&] {
            platform.ChooseFile(dir / "k.cpr");
            c.SaveKey();
        },
        [&] {
            platform.ChooseFile(inner);
            c.LoadKey();
        },
    };
    const KeyBlockBytes key = c.KeyBlock();
    int refused = -1;
    platform.onProcessMessages = [&] {
        if (platform.pumpCount != 1) return;
        refused = 0;
        for (const auto& call : calls) {
            try {
                call();
            } catch (const BusyError&) {
                ++refused;
            }
        }
    };
    Run(path, true);
    platform.onProcessMessages = nullptr;
    EXPECT_EQ(refused, static_cast<int>(std::size(calls)));
    EXPECT_EQ(c.KeyBlock(), key);
    EXPECT_EQ(ReadFileBytes(inner), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"Aussen.bin", "Innen.bin"}));
    Run(path, false);
    EXPECT_EQ(ReadFileBytes(path), plain);
}

// Without root, a file of another user is refused before anything is written: its owner could
// not be kept. Made as root and run as "nobody" in a child process.
TEST_F(SurroundingsFixture, FileOfAnotherUserIsRefusedWithoutRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir / "fremd.txt";
    const Bytes plain = PatternBytes(5000, 5);
    WriteFileBytes(path, plain, 0666);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
        try {
            Run(path, true);
        } catch (const io::IoError& e) {
            const bool named =
                std::string(e.what()).find("einem anderen Benutzer") != std::string::npos;
            ::_exit(e.code().value() == EPERM && named ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(path), plain);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"fremd.txt"});
}

// Extended attributes and the ACL come through encryption and decryption unchanged, as the
// system's own tools show them, the group entry and mask included.
TEST_F(SurroundingsFixture, AttributesAndAclAreKept) {
    const std::string path = dir / "Geteilt.txt";
    WriteFileBytes(path, PatternBytes(100000, 3), 0640);
    if (::setxattr(path.c_str(), "user.notiz", "hallo", 5, 0) != 0) {
        GTEST_SKIP() << "no extended attributes here";
    }
    const std::string quoted = "'" + path + "'";
    if (!CommandOutput("setfacl -m u:nobody:r,g::r-x,m::r-- " + quoted)) {
        GTEST_SKIP() << "no ACL tools or no ACLs here";
    }
    auto show = [&] {
        return CommandOutput("getfacl -p " + quoted).value_or("?") +
               CommandOutput("getfattr -d -m - " + quoted).value_or("?");
    };
    const std::string before = show();
    ASSERT_NE(before.find("user:nobody:r--"), std::string::npos) << before;
    ASSERT_NE(before.find("user.notiz=\"hallo\""), std::string::npos) << before;
    for (const bool encrypt : {true, false}) {
        Run(path, encrypt);
        EXPECT_EQ(show(), before) << (encrypt ? "encrypted" : "decrypted");
    }
    EXPECT_EQ(ModeOf(path), 0640u);
}

// An attribute that cannot be copied is not dropped: the replacement is refused.
TEST_F(SurroundingsFixture, AttributeThatCannotBeCopiedRefusesTheReplacement) {
    const std::string path = dir / "Merkmal.txt";
    const Bytes plain = PatternBytes(1000, 3);
    WriteFileBytes(path, plain, 0640);
    if (::setxattr(path.c_str(), "user.notiz", "hallo", 5, 0) != 0) {
        GTEST_SKIP() << "no extended attributes here";
    }
    FaultyFileOps faulty;
    faulty.FailAt(Call::SetAttribute, 1, EPERM);
    {
        io::ScopedSystem scope(faulty);
        Run(path, true);
    }
    // At the end of a run a failed replacement is the component's error 4.
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(ReadFileBytes(path), plain);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Merkmal.txt"});
    io::ReplacementFile r(path, {});
    {
        io::ScopedSystem scope(faulty);
        faulty.FailAt(Call::SetAttribute, faulty.Count(Call::SetAttribute) + 1, EPERM);
        try {
            r.Commit();
            ADD_FAILURE() << "not refused";
        } catch (const io::IoError& e) {
            EXPECT_NE(std::string(e.what()).find("„user.notiz“"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadFileBytes(path), plain);
}

// A plain file that happens to start with "CP" is not a whole header: decryption refuses it
// and changes nothing.
TEST_F(SurroundingsFixture, PlainFileStartingWithCpIsNotDecrypted) {
    const std::string texts[] = {
        "CPU load 12%, memory 40%, disk 3%\n",
        "CP",
        "CPMxxxxxxxx\xFE and more text after it",
    };
    for (const TKeyVersion version : {TKeyVersion::Ver100_110, TKeyVersion::Ver111_119}) {
        c.SetKeyVersion(version);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const std::string path = dir / "cpu.txt";
            const Bytes plain(text.begin(), text.end());
            WriteFileBytes(path, plain);
            EXPECT_EQ(c.ProbeFileHeader(path), 0);
            EXPECT_THROW(Run(path, false), io::IoError);
            EXPECT_EQ(ReadFileBytes(path), plain);
            EXPECT_EQ(dir.Names(), std::set<std::string>{"cpu.txt"});
        }
    }
}

// In the stream modes decryption writes to the named file; without a name it fails instead
// of writing somewhere in the current folder.
TEST_F(SurroundingsFixture, StreamDecryptionWithoutAFileNameFails) {
    c.SetFileoption(TFunction::MANUALSTREAM);
    c.SetFileSource("");
    const std::string start = dir.Path();
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(start.c_str()), 0);
    EXPECT_THROW(c.Decrypt(), io::IoError);
    EXPECT_THROW(c.DecryptSource("", "", false), io::IoError);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(dir.Names().empty());
}

// Processes killed with SIGKILL at random blocks of encryption and decryption leave the
// source exactly as it was and nothing beside it.
TEST_F(SurroundingsFixture, KilledRunsLeaveNothingButTheSource) {
    const std::string path = dir / "gross.bin";
    WriteFileBytes(path, PatternBytes(1500000, 6), 0640);
    std::mt19937 draw(7);
    for (int round = 0; round < 6; ++round) {
        const bool encrypt = round % 2 == 0;
        const Bytes before = ReadFileBytes(path);
        const int killAt = std::uniform_int_distribution<int>(1, 20)(draw);
        SCOPED_TRACE(std::to_string(round) + " killed at block " + std::to_string(killAt));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform.pumpCount = 0;
            platform.onProcessMessages = [&] {
                if (platform.pumpCount == killAt) ::raise(SIGKILL);
            };
            try {
                Run(path, encrypt);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(ReadFileBytes(path), before);
        EXPECT_EQ(ModeOf(path), 0640u);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"gross.bin"});
        // Let the next round work on the other form of the file.
        Run(path, encrypt);
    }
}

TEST(KeyDateTest, NonAsciiNameGivesEightWindows1252Characters) {
    const struct {
        std::string name;
        std::string keyDate;
    } cases[] = {
        {"/k/Schl\xC3\xBCssel.cpr",
         "CHL\xFC"
         "SSEL"},  // ü is one byte
        {"/k/\xE2\x82\xAC"
         "uro1234.cpr",
         "\x80URO1234"},  // € has its own byte
        {"/k/\xE4\xB8\xAD\xE6\x96\x87"
         "abcdef.cpr",
         "??ABCDEF"},  // not in the code page
        {"/k/bad\xFF"
         "byte.cpr",
         "BAD?BYTE"},  // not UTF-8
        {"/k/KEY20261215.CPR", "20261215"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(keyfiles::KeyDateFromFileName(k.name), k.keyDate);
    }
}

TEST(ScheduleStateTest, RefusesValuesOutsideTheSchedulesRange) {
    ScriptedPlatform platform;
    TBaseCryption c(nullptr, PatternStorageKey(), platform);
    const std::array<std::uint8_t, 8> counters{};
    const struct {
        std::int32_t selector;
        std::int32_t stepIndex;
        bool accepted;
    } cases[] = {
        {1, -1, true},
        {1, 256, true},
        {-5, 0, true},
        {1, -2, false},
        {1, 257, false},
        {std::numeric_limits<std::int32_t>::max(), 0, false},
        {std::numeric_limits<std::int32_t>::min(), 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.selector) + " " + std::to_string(k.stepIndex));
        if (k.accepted) {
            c.SetScheduleState(counters, k.selector, k.stepIndex);
            EXPECT_EQ(c.StepIndex(), k.stepIndex);
            c.EncryptByte(0x41);  // reads inside the key
        } else {
            c.SetScheduleState(counters, 1, 0);
            EXPECT_THROW(c.SetScheduleState(counters, k.selector, k.stepIndex), std::out_of_range);
            EXPECT_EQ(c.StepIndex(), 0);
        }
    }
}

}  // namespace
}  // namespace tresolin::testing
