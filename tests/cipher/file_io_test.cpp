// The file layer: errors that name what failed, and the one way a user's file is replaced.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "FileIO.h"
#include "PosixFileOps.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"

namespace tresolin::testing {
namespace {

using io::File;
using io::IoError;
using io::ReplacementFile;
using Call = FaultyFileOps::Call;

TEST(IoErrorTest, NamesOperationPathAndReasonInOneGermanLine) {
    const IoError e(EIO, "Lesen", "/x/y");
    EXPECT_STREQ(e.what(), "Lesen fehlgeschlagen: /x/y: Eingabe-/Ausgabefehler");
    EXPECT_EQ(e.code().value(), EIO);
    EXPECT_EQ(e.Operation(), "Lesen");
    EXPECT_EQ(e.Path(), "/x/y");
    const IoError own(EINVAL, "Ersetzen", "/a", "Keine gewöhnliche Datei");
    EXPECT_STREQ(own.what(), "Ersetzen fehlgeschlagen: /a: Keine gewöhnliche Datei");
}

TEST(FileTest, OpenMissingFileThrowsWithSystemCode) {
    ScratchFolder dir;
    try {
        File::OpenExisting(dir / "fehlt.txt", File::Access::ReadOnly);
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(e.Path(), dir / "fehlt.txt");
        EXPECT_EQ(std::string(e.what()), "Öffnen fehlgeschlagen: " + (dir / "fehlt.txt") +
                                             ": Datei oder Verzeichnis nicht gefunden");
    }
}

TEST(FileTest, RefusesFolderAndFifoWithoutBlocking) {
    ScratchFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (auto access : {File::Access::ReadOnly, File::Access::ReadWrite}) {
        EXPECT_THROW(File::OpenExisting(dir.Path(), access), IoError);
        EXPECT_THROW(File::OpenExisting(dir / "fifo", access), IoError);
    }
}

// Reads that return fewer bytes than asked (pipes, network file systems) are completed.
class DribblingOps : public io::FileOps {
public:
    ssize_t Read(int fd, void* buffer, std::size_t count) override {
        return FileOps::Read(fd, buffer, count > 3 ? 3 : count);
    }
};

TEST(FileTest, ReadCompletesPartialReadsAndStopsAtEnd) {
    ScratchFolder dir;
    const Bytes content = PatternBytes(1000);
    WriteFileBytes(dir / "a", content);
    DribblingOps dribbling;
    io::ScopedFileOps scope(dribbling);
    File f = File::OpenExisting(dir / "a", File::Access::ReadOnly);
    Bytes got(1200, 0);
    EXPECT_EQ(f.Read(got.data(), 700), 700u);
    EXPECT_EQ(f.Read(got.data() + 700, 500), 300u);
    got.resize(1000);
    EXPECT_EQ(got, content);
    EXPECT_EQ(f.Position(), 1000u);
    EXPECT_EQ(f.Size(), 1000u);
}

// Where the file system allows it the new file has no name until it is complete, so a crash
// leaves nothing; elsewhere it has its own exclusive name beside the target. Either way it is
// owner-only while written.
TEST(ReplacementFileTest, CommitReplacesWithNewBytesAndOldPermissions) {
    for (const bool unnamedAllowed : {true, false}) {
        SCOPED_TRACE(unnamedAllowed);
        ScratchFolder dir;
        const std::string target = dir / "Brief.txt";
        WriteFileBytes(target, PatternBytes(100, 1), 0640);
        const Bytes fresh = PatternBytes(5000, 2);
        FaultyFileOps ops;
        ops.noUnnamedFiles = !unnamedAllowed;
        io::ScopedFileOps scope(ops);
        {
            ReplacementFile r(target, {});
            EXPECT_EQ(r.Unnamed(), unnamedAllowed);
            if (unnamedAllowed) {
                EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
            } else {
                EXPECT_EQ(r.TempPath(), dir / "Brief.TMP");
                EXPECT_EQ(ModeOf(r.TempPath()), 0600u);
            }
            r.WriteAll(fresh.data(), fresh.size());
            r.Commit();
        }
        EXPECT_EQ(ReadFileBytes(target), fresh);
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
    }
}

TEST(ReplacementFileTest, NewTargetGetsNewFileModeAndForceModeOverridesOld) {
    ScratchFolder dir;
    {
        ReplacementFile r(dir / "neu.cpr", {.preferredName = {}, .newFileMode = 0600});
        r.Commit();
    }
    EXPECT_EQ(ModeOf(dir / "neu.cpr"), 0600u);
    WriteFileBytes(dir / "alt.cpr", {1, 2}, 0644);
    {
        ReplacementFile r(dir / "alt.cpr",
                          {.preferredName = {}, .newFileMode = 0600, .forceMode = true});
        r.Commit();
    }
    EXPECT_EQ(ModeOf(dir / "alt.cpr"), 0600u);
    EXPECT_TRUE(ReadFileBytes(dir / "alt.cpr").empty());
}

TEST(ReplacementFileTest, KeepsOwnerWhenRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ScratchFolder dir;
    const std::string target = dir / "fremd.txt";
    WriteFileBytes(target, {1});
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    ::chmod(target.c_str(), 02750);  // set-gid must survive the change of owner
    {
        ReplacementFile r(target, {});
        r.WriteAll("x", 1);
        r.Commit();
    }
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 07777, 02750u);
}

TEST(ReplacementFileTest, DestroyedWithoutCommitLeavesTargetAlone) {
    ScratchFolder dir;
    const std::string target = dir / "a.txt";
    const Bytes old = PatternBytes(300);
    WriteFileBytes(target, old, 0604);
    {
        ReplacementFile r(target, {});
        r.WriteAll("neu", 3);
    }
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(ModeOf(target), 0604u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.txt"});
}

// Where the new file goes for a preferred name: only a free name in the target's own folder
// that is not the target itself; anything else gets a free variant beside the target, and no
// existing file or link is touched.
TEST(ReplacementFileTest, PreferredNameIsUsedOnlyWhenFreeAndBesideTarget) {
    ScratchFolder dir;
    ScratchFolder other;
    ASSERT_EQ(::mkdir((dir / "Daten.alt").c_str(), 0755), 0);
    const std::string target = dir / "Daten.alt/Brief";
    WriteFileBytes(target, {7, 7});
    WriteFileBytes(dir / "Daten.alt/besetzt.TMP", {9}, 0644);
    ASSERT_EQ(::symlink((other / "ziel").c_str(), (dir / "Daten.alt/link.TMP").c_str()), 0);

    struct Case {
        std::string preferred;
        std::string expectedName;
    };
    const Case cases[] = {
        {dir / "Daten.alt/frei.TMP", "frei.TMP"},
        {dir / "Daten.alt/../Daten.alt/frei.TMP", "frei.TMP"},
        {dir / "Daten.TMP", "Brief.TMP"},  // the parent folder: derived from the target
        {target, "Brief~1"},               // the target itself
        {dir / "Daten.alt/besetzt.TMP", "besetzt~1.TMP"},
        {dir / "Daten.alt/link.TMP", "link~1.TMP"},
        {"TMP", "Brief.TMP"},  // a bare name lies in the current folder
        {"", "Brief.TMP"},
    };
    // Named when it is created, or (unnamed) when it is committed: the same rule.
    for (const bool unnamedAllowed : {true, false}) {
        FaultyFileOps ops;
        ops.noUnnamedFiles = !unnamedAllowed;
        io::ScopedFileOps scope(ops);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.preferred);
            ReplacementFile r(target, {.preferredName = c.preferred});
            if (unnamedAllowed) {
                // Failing the rename leaves the name it was given for the report.
                ops.FailAt(Call::Rename, ops.Count(Call::Rename) + 1, EIO);
                EXPECT_THROW(r.Commit(), IoError);
            }
            EXPECT_EQ(r.TempPath(), dir / ("Daten.alt/" + c.expectedName));
        }
    }
    EXPECT_EQ(ReadFileBytes(dir / "Daten.alt/besetzt.TMP"), Bytes{9});
    EXPECT_TRUE(ScratchFolder::NamesIn(other.Path()).empty());
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Daten.alt"});
    EXPECT_EQ(ScratchFolder::NamesIn(dir / "Daten.alt"),
              (std::set<std::string>{"Brief", "besetzt.TMP", "link.TMP"}));
}

TEST(ReplacementFileTest, SymbolicLinkIsFollowedAndStays) {
    ScratchFolder dir;
    ASSERT_EQ(::mkdir((dir / "echt").c_str(), 0755), 0);
    WriteFileBytes(dir / "echt/datei.bin", {1, 2, 3}, 0640);
    ASSERT_EQ(::symlink("echt/datei.bin", (dir / "verweis").c_str()), 0);
    {
        ReplacementFile r(dir / "verweis", {});
        EXPECT_EQ(r.Target(), dir / "echt/datei.bin");
        r.WriteAll("neu", 3);
        r.Commit();
    }
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "verweis").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFileBytes(dir / "echt/datei.bin"), (Bytes{'n', 'e', 'u'}));
    EXPECT_EQ(ModeOf(dir / "echt/datei.bin"), 0640u);
    EXPECT_EQ(ScratchFolder::NamesIn(dir / "echt"), std::set<std::string>{"datei.bin"});
}

TEST(ReplacementFileTest, RefusesHardLinksFoldersAndSpecialFiles) {
    ScratchFolder dir;
    WriteFileBytes(dir / "a", {1, 2, 3});
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "ordner").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("a", (dir / "zu-a").c_str()), 0);

    const struct {
        std::string path;
        int code;
    } cases[] = {{dir / "a", EMLINK},
                 {dir / "zu-a", EMLINK},
                 {dir / "ordner", EISDIR},
                 {dir / "fifo", EINVAL},
                 {"/dev/null", EINVAL}};
    const auto before = dir.Names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ReplacementFile r(c.path, {});
            FAIL() << "not refused";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos);
        }
    }
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(dir / "a"), (Bytes{1, 2, 3}));
}

struct FaultCase {
    const char* name;
    Call call;
    int nth;
    int error;  // 0: the write is short
    int expectedCode;
};

class ReplacementFaultTest
    : public ::testing::TestWithParam<std::tuple<FaultCase, bool /*unnamed allowed*/>> {};

// Whatever fails on the way, the old file keeps its bytes and permission bits and the folder
// holds nothing new, with an unnamed new file and with a named one.
TEST_P(ReplacementFaultTest, TargetUnchangedAndNoLeftover) {
    const auto& [c, unnamedAllowed] = GetParam();
    if (c.call == Call::Link && !unnamedAllowed) GTEST_SKIP() << "only unnamed files are linked";
    ScratchFolder dir;
    const std::string target = dir / "Akte.dat";
    const Bytes old = PatternBytes(4096, 3);
    WriteFileBytes(target, old, 0640);

    FaultyFileOps faulty;
    faulty.noUnnamedFiles = !unnamedAllowed;
    if (c.error == 0) {
        faulty.ShortWriteAt(c.nth);
    } else {
        faulty.FailAt(c.call, c.nth, c.error);
    }
    {
        io::ScopedFileOps scope(faulty);
        try {
            ReplacementFile r(target, {});
            const Bytes fresh = PatternBytes(3000, 4);
            r.WriteAll(fresh.data(), 1000);
            r.WriteAll(fresh.data() + 1000, 2000);
            r.Commit();
            FAIL() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), c.expectedCode);
        }
    }
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Akte.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplacementFaultTest,
    ::testing::Combine(::testing::Values(FaultCase{"CreateDenied", Call::Create, 1, EACCES, EACCES},
                                         FaultCase{"ShortWrite", Call::Write, 2, 0, ENOSPC},
                                         FaultCase{"DiskFull", Call::Write, 1, ENOSPC, ENOSPC},
                                         FaultCase{"Chmod", Call::Fchmod, 1, EPERM, EPERM},
                                         FaultCase{"Fsync", Call::Fsync, 1, EIO, EIO},
                                         FaultCase{"Close", Call::Close, 1, EIO, EIO},
                                         FaultCase{"Link", Call::Link, 1, EIO, EIO},
                                         FaultCase{"Rename", Call::Rename, 1, EXDEV, EXDEV}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Unnamed" : "Named");
    });

}  // namespace
}  // namespace tresolin::testing
