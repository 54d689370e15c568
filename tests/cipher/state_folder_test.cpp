// The state folder (rescue copies, decryption records) is the user's own or it is not used:
// a folder another user made or may write is refused, a link in it or in its place is never
// followed, the records survive every failing step and many runs at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "System.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/RescueKeys.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/io/StateFolder.h"

namespace tresolin {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileOps;
using Call = FaultyFileOps::Call;

constexpr unsigned kNobody = 65534;

records::DecryptionRecord Sample(const std::string& file) {
    records::DecryptionRecord record;
    record.file = file;
    record.keyFile = "/keys/KEY20261215.cpr";
    record.header = {'C', 'P', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    record.encryptedSize = 12 + 6 * 250 + 3;
    record.keyDigest = 0x0123456789abcdefu;
    record.writtenDigest = 0xfedcba9876543210u;
    return record;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", scratch.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    fs::path Rescue() const { return fs::path(scratch.Path()) / "tresolin" / "rescue"; }
    fs::path Records() const { return Rescue() / "decryptions.tsv"; }
    testing::ScratchFolder scratch;
};

TEST(DecryptionRecordLineTest, DigestsComeBackAndLinesWithoutThemStillRead) {
    records::DecryptionRecord record = Sample("/a/b");
    auto back = records::RecordOf(records::LineOf(record));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->keyDigest, record.keyDigest);
    EXPECT_EQ(back->writtenDigest, record.writtenDigest);
    // A key file that could not be read has no digest; the written one stays.
    record.keyDigest.reset();
    back = records::RecordOf(records::LineOf(record));
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->keyDigest.has_value());
    EXPECT_EQ(back->writtenDigest, record.writtenDigest);
    // Written before the digests were kept.
    record.writtenDigest.reset();
    const std::string old = records::LineOf(record);
    EXPECT_EQ(std::count(old.begin(), old.end(), '\t'), 6);
    back = records::RecordOf(old);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->writtenDigest.has_value());
    EXPECT_FALSE(records::RecordOf(old + "\tzz\t0123456789abcdef").has_value());
}

#ifndef _WIN32
// A folder of the state that is not the user's own: each case prepares one, with links to
// a file of the user's that an attacker wants written, and the file stays untouched.
struct ForeignCase {
    const char* name;
    bool needsRoot;
    void (*prepare)(const fs::path& state, const fs::path& victim);
};
void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

void PlantLinks(const fs::path& rescue, const fs::path& victim) {
    for (const char* name : {"decryptions.tsv", "decryptions.tsv.new", "decryptions.lock"}) {
        fs::create_symlink(victim, rescue / name);
    }
}

void ChownAll(const fs::path& top) {
    ASSERT_EQ(::lchown(top.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
}

class ForeignStateFolderTest : public StateFolderTest,
                               public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignStateFolderTest, IsRefusedAndNothingOutsideIsTouched) {
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    const fs::path victim = fs::path(scratch.Path()) / "victim";
    { std::ofstream(victim) << "root's own\n"; }
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = ReadText(victim);
    const fs::path state = fs::path(scratch.Path()) / "state";
    fs::create_directory(state);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    GetParam().prepare(state, victim);

    try {
        records::Append(Sample("/a/one"));
        ADD_FAILURE() << "a record went into a folder that is not the user's own";
    } catch (const io::IoError& error) {
        EXPECT_NE(error.Path().find(state.string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(rescue::SaveCopy({}, 0, "20261215", std::vector<std::uint8_t>(10, 1)),
                 io::IoError);
    EXPECT_TRUE(rescue::Copies().empty());
    EXPECT_TRUE(records::LatestRecords().empty());
    EXPECT_EQ(ReadText(victim), before);
    EXPECT_EQ(fs::symlink_status(victim).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignStateFolderTest,
    ::testing::Values(
        // Root with another user's XDG_STATE_HOME, as su without "-" passes it.
        ForeignCase{"AnotherUsersFolder", true,
                    [](const fs::path& state, const fs::path& victim) {
                        fs::create_directories(state / "tresolin" / "rescue");
                        PlantLinks(state / "tresolin" / "rescue", victim);
                        ChownAll(state);
                    }},
        // Made beforehand by another user inside the user's own base.
        ForeignCase{"MadeBeforehandByAnotherUser", true,
                    [](const fs::path& state, const fs::path& victim) {
                        fs::create_directories(state / "tresolin" / "rescue");
                        PlantLinks(state / "tresolin" / "rescue", victim);
                        ChownAll(state / "tresolin");
                    }},
        // The user's own, but anybody may write in it (and plant there).
        ForeignCase{"WritableByOthers", false,
                    [](const fs::path& state, const fs::path& victim) {
                        fs::create_directories(state / "tresolin" / "rescue");
                        PlantLinks(state / "tresolin" / "rescue", victim);
                        fs::permissions(state / "tresolin", fs::perms::all);
                    }},
        // The folder's place taken by a link to another folder.
        ForeignCase{"RescueIsALink", false,
                    [](const fs::path& state, const fs::path& victim) {
                        fs::create_directories(state / "tresolin");
                        fs::create_directory(state / "elsewhere");
                        PlantLinks(state / "elsewhere", victim);
                        fs::create_directory_symlink(state / "elsewhere",
                                                     state / "tresolin" / "rescue");
                    }}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// Even in the user's own folder, a link is no records file: it is never written through.
TEST_F(StateFolderTest, ALinkInTheFolderIsNeverFollowed) {
    fs::create_directories(Rescue());
    const fs::path victim = fs::path(scratch.Path()) / "victim";
    { std::ofstream(victim) << "untouched\n"; }
    fs::create_symlink(victim, Records());
    EXPECT_THROW(records::Append(Sample("/a/one")), io::IoError);
    EXPECT_EQ(ReadText(victim), "untouched\n");
}

// The other side: a folder that root prepared is not the user's, and the user's run says
// whose it is.
TEST_F(StateFolderTest, AsAnotherUserRootsFolderIsRefusedNamingItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    fs::create_directories(Rescue());
    fs::permissions(scratch.Path(), fs::perms::all);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
        try {
            records::Append(Sample("/a/one"));
        } catch (const io::IoError& error) {
            const bool named = error.Reason() == io::IoReason::ForeignFolder &&
                               error.Detail().find("root") != std::string::npos;
            ::_exit(named ? 0 : 2);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(Records()));
}

// Four runs appending at once while the records pass their bound: the trim of one keeps what
// the others appended, since every append and trim is under one lock across processes.
TEST_F(StateFolderTest, RunsAppendingAtOnceNearTheBoundLoseNoRecord) {
    fs::create_directories(Rescue());
    {
        std::ofstream out(Records(), std::ios::binary);
        const std::string line = records::LineOf(Sample("/a/filler")) + '\n';
        for (std::uint64_t written = 0; written + line.size() <= 2 * records::kKeptBytes;
             written += line.size()) {
            out << line;
        }
    }
    constexpr int kRuns = 4;
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                for (int i = 0; i < kEach; ++i) {
                    records::Append(
                        Sample("/run" + std::to_string(run) + "/f" + std::to_string(i)));
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto latest = records::LatestRecords();
    int kept = 0;
    for (int run = 0; run < kRuns; ++run) {
        for (int i = 0; i < kEach; ++i) {
            kept += latest.count("/run" + std::to_string(run) + "/f" + std::to_string(i)) > 0;
        }
    }
    EXPECT_EQ(kept, kRuns * kEach);
    EXPECT_LE(fs::file_size(Records()), 2 * records::kKeptBytes);
}
#endif

// Each step of writing a record failing once: the record is refused (and the decryption with
// it), or, where only the trim failed, kept; the records are never left damaged or beside a
// half-written new file.
struct RecordFault {
    const char* name;
    Call call;
    int nth;
    bool overBound;  // the records past their bound, so the append trims them
    bool refused;    // Append throws: the decryption does not go on
    bool kept;       // the line is in the records
    bool trimmed;    // the older records are gone
};
void PrintTo(const RecordFault& c, std::ostream* os) {
    *os << c.name;
}

class RecordFaultTest : public StateFolderTest,
                        public ::testing::WithParamInterface<RecordFault> {};

TEST_P(RecordFaultTest, LeavesTheRecordsWhole) {
    const RecordFault& c = GetParam();
    if (c.name != std::string("FolderNotMade")) records::Append(Sample("/a/first"));
    if (c.overBound) {
        std::ofstream out(Records(), std::ios::binary | std::ios::app);
        const std::string line = records::LineOf(Sample("/a/filler")) + '\n';
        for (std::uint64_t written = 0; written <= 2 * records::kKeptBytes;
             written += line.size()) {
            out << line;
        }
    }
    FaultyFileOps faulty;
    faulty.FailAt(c.call, c.nth, EIO);
    {
        io::ScopedSystem scope(faulty);
        if (c.refused) {
            EXPECT_THROW(records::Append(Sample("/a/last")), io::IoError);
        } else {
            EXPECT_NO_THROW(records::Append(Sample("/a/last")));
        }
    }
    EXPECT_GE(faulty.Count(c.call), c.nth) << "the fault was not met";
    EXPECT_EQ(records::LatestFor("/a/last").has_value(), c.kept);
    if (c.name != std::string("FolderNotMade")) {
        EXPECT_EQ(records::LatestFor("/a/first").has_value(), !c.trimmed);
    }
    EXPECT_FALSE(fs::exists(Rescue() / "decryptions.tsv.new"));
    // The next record goes where it belongs.
    records::Append(Sample("/a/after"));
    EXPECT_TRUE(records::LatestFor("/a/after").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordFaultTest,
    ::testing::Values(
        RecordFault{"FolderNotMade", Call::MakeFolder, 1, false, true, false, false},
        RecordFault{"FolderNotOpened", Call::OpenFolder, 2, false, true, false, false},
        RecordFault{"LockNotOpened", Call::OpenEntry, 1, false, true, false, false},
        RecordFault{"LockNotTaken", Call::LockWaiting, 1, false, true, false, false},
        RecordFault{"RecordsNotOpened", Call::OpenEntry, 2, false, true, false, false},
        RecordFault{"LineNotWritten", Call::Write, 1, false, true, false, false},
        // Written but not known to be on disk: the run is refused; undo would refuse
        // the file, which is not what the line says its decryption wrote.
        RecordFault{"LineNotSynced", Call::Fsync, 1, false, true, true, false},
        // The trim is housekeeping: the record is on disk before it starts.
        RecordFault{"TrimNotRead", Call::OpenEntry, 3, true, false, true, false},
        RecordFault{"ShorterNotMade", Call::OpenEntry, 4, true, false, true, false},
        RecordFault{"ShorterNotWritten", Call::Write, 2, true, false, true, false},
        RecordFault{"ShorterNotSynced", Call::Fsync, 1, true, false, true, false},
        // The line's own sync comes after the trim, outside the lock.
        RecordFault{"LineNotSyncedAfterTheTrim", Call::Fsync, 2, true, true, true, true},
        RecordFault{"ShorterNotRenamed", Call::RenameEntry, 1, true, false, true, false},
        RecordFault{"RenameNotSynced", Call::SyncHeldFolder, 1, true, false, true, true}),
    [](const ::testing::TestParamInfo<RecordFault>& info) { return std::string(info.param.name); });

// A rescue copy is never written over another, and a failing step leaves no copy and no
// half-written file.
TEST_F(StateFolderTest, RescueCopiesNeverReplaceOneAnotherAndFailWhole) {
    const std::vector<std::uint8_t> bytes(65540, 0x5a);
    const std::string first = rescue::SaveCopy({}, 7, "20261215", bytes);
    const std::string second = rescue::SaveCopy({}, 7, "20261215", bytes);
    EXPECT_NE(first, second);
    const std::vector<std::string> copies = rescue::Copies();
    EXPECT_EQ(std::set<std::string>(copies.begin(), copies.end()),
              (std::set<std::string>{first, second}));
    for (const Call call : {Call::OpenEntry, Call::Write, Call::Fsync, Call::RenameEntry}) {
        FaultyFileOps faulty;
        faulty.FailAt(call, 1, EIO);
        io::ScopedSystem scope(faulty);
        EXPECT_THROW(rescue::SaveCopy({}, 8, "20261215", bytes), io::IoError);
    }
    EXPECT_EQ(rescue::Copies().size(), 2u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Rescue())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace tresolin
