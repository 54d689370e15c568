// The file layer: errors that name what failed, and the one way a user's file is replaced.

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "System.h"
#include "TempNames.h"
#include "support/ExFatVolume.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {
namespace {

using io::File;
using io::HeldFile;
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
class DribblingOps : public io::System {
public:
    std::int64_t Read(io::Handle file, void* buffer, std::size_t count) override {
        return System::Read(file, buffer, count > 3 ? 3 : count);
    }
};

TEST(FileTest, ReadCompletesPartialReadsAndStopsAtEnd) {
    ScratchFolder dir;
    const Bytes content = PatternBytes(1000);
    WriteFileBytes(dir / "a", content);
    DribblingOps dribbling;
    io::ScopedSystem scope(dribbling);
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
        io::ScopedSystem scope(ops);
        {
            ReplacementFile r(target, {});
            EXPECT_EQ(r.Unnamed(), unnamedAllowed);
            if (unnamedAllowed) {
                EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
            } else {
                EXPECT_EQ(r.TempPath(), dir / ".~tresolin.Brief.txt.TMP");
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

// A target whose name cannot be looked at (the look fails for another reason than "nothing
// there") is not taken for a new file: nothing is created and nothing replaced, where
// otherwise the new file would take its name without anything of it being held or checked.
TEST(ReplacementFileTest, ATargetThatCannotBeLookedAtIsNotTakenForANewFile) {
    ScratchFolder dir;
    const std::string target = dir / "a.txt";
    const Bytes old = PatternBytes(300);
    WriteFileBytes(target, old, 0604);
    FaultyFileOps ops;
    // The first look resolves links; the second decides whether the target exists.
    ops.FailAt(Call::Lstat, 2, EACCES);
    {
        io::ScopedSystem scope(ops);
        try {
            ReplacementFile r(target, {});
            r.WriteAll("neu", 3);
            r.Commit();
            FAIL() << "replaced without looking at it";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EACCES) << e.what();
        }
    }
    EXPECT_EQ(ops.Count(Call::Lstat), 2);
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.txt"});
}

// The name a new file has before it takes its target's: marked as ours and named after the
// target, a free variant where that is taken (by a file or a link, neither touched), whatever
// name the caller preferred; the same whether it is named when created or (unnamed) when
// committed.
TEST(ReplacementFileTest, NewFileNameIsMarkedFreeAndBesideTarget) {
    ScratchFolder dir;
    ScratchFolder other;
    ASSERT_EQ(::mkdir((dir / "Daten.alt").c_str(), 0755), 0);
    const std::string target = dir / "Daten.alt/Brief";
    WriteFileBytes(target, {7, 7});
    WriteFileBytes(dir / "Daten.alt/.~tresolin.Brief.TMP", {9}, 0644);
    ASSERT_EQ(
        ::symlink((other / "ziel").c_str(), (dir / "Daten.alt/.~tresolin.Brief~1.TMP").c_str()), 0);
    for (const bool unnamedAllowed : {true, false}) {
        FaultyFileOps ops;
        ops.noUnnamedFiles = !unnamedAllowed;
        io::ScopedSystem scope(ops);
        for (const std::string& preferred : {std::string{}, dir / "Daten.alt/frei.TMP"}) {
            SCOPED_TRACE(preferred);
            ReplacementFile r(target, {.preferredName = preferred});
            if (unnamedAllowed) {
                // Failing the rename leaves the name it was given for the report.
                ops.FailAt(Call::Rename, ops.Count(Call::Rename) + 1, EIO);
                EXPECT_THROW(r.Commit(), IoError);
            }
            EXPECT_EQ(r.TempPath(), dir / "Daten.alt/.~tresolin.Brief~2.TMP");
        }
    }
    EXPECT_EQ(ReadFileBytes(dir / "Daten.alt/.~tresolin.Brief.TMP"), Bytes{9});
    EXPECT_TRUE(ScratchFolder::NamesIn(other.Path()).empty());
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Daten.alt"});
    EXPECT_EQ(ScratchFolder::NamesIn(dir / "Daten.alt"),
              (std::set<std::string>{"Brief", ".~tresolin.Brief.TMP", ".~tresolin.Brief~1.TMP"}));
}

// Stops a run at its rename: says so on a pipe, then waits to be killed.
class RenameNeverComesOps : public FaultyFileOps {
public:
    explicit RenameNeverComesOps(int ready) : ready_(ready) {
        noUnnamedFiles = true;
        noExchange = true;
    }
    bool Rename(const std::string&, const std::string&) override {
        [[maybe_unused]] const auto said = ::write(ready_, "r", 1);
        for (;;) ::pause();
    }

private:
    int ready_;
};

// A run killed between naming its new file and the rename leaves that file, marked, with all
// it wrote. While the run lives a look at the folder leaves the file alone (the run holds it);
// once the run is killed the look removes it, and nothing else: not the target, not a user's
// file under the old rule's name. On a folder without unnamed files, and on exFAT where one can
// be mounted.
TEST(ReplacementFileTest, AKilledRunsNewFileIsRemovedOnceNoRunHoldsIt) {
    ScratchFolder scratch;
    ExFatVolume exfat(scratch.Path());
    std::vector<std::string> folders = {scratch / "named"};
    if (exfat.Mounted()) {
        folders.push_back(exfat.Path() + "/work");
    } else {
        std::cout << "exFAT left out: " << exfat.Why() << "\n";
    }
    const Bytes old = PatternBytes(2000, 1);
    const Bytes fresh = PatternBytes(70000, 2);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        const std::string target = folder + "/Brief.txt";
        const std::string left = folder + "/.~tresolin.Brief.txt.TMP";
        WriteFileBytes(target, old, 0640);
        WriteFileBytes(folder + "/Brief.TMP", {5});
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RenameNeverComesOps ops(ready[1]);
            io::ScopedSystem scope(ops);
            try {
                ReplacementFile r(target, {});
                r.WriteAll(fresh.data(), fresh.size());
                r.Commit();
            } catch (...) {
            }
            ::_exit(1);  // never here: killed at the rename
        }
        ::close(ready[1]);
        char said = 0;
        const bool atRename = ::read(ready[0], &said, 1) == 1;
        ::close(ready[0]);
        const io::Leftovers whileHeld = io::RemoveLeftovers(folder);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(atRename);
        EXPECT_TRUE(whileHeld.removed.empty());
        EXPECT_TRUE(whileHeld.notRemoved.empty());
        EXPECT_EQ(ReadFileBytes(left), fresh);
        EXPECT_EQ(ScratchFolder::NamesIn(folder),
                  (std::set<std::string>{"Brief.txt", "Brief.TMP", ".~tresolin.Brief.txt.TMP"}));

        const io::Leftovers afterKill = io::RemoveLeftovers(folder);
        EXPECT_EQ(afterKill.removed, std::vector<std::string>{left});
        EXPECT_TRUE(afterKill.notRemoved.empty());
        EXPECT_EQ(ScratchFolder::NamesIn(folder),
                  (std::set<std::string>{"Brief.txt", "Brief.TMP"}));
        EXPECT_EQ(ReadFileBytes(target), old);
        EXPECT_EQ(ReadFileBytes(folder + "/Brief.TMP"), Bytes{5});
    }
}

// A target name of the longest length a file system takes (255 bytes, here also with
// characters of several bytes at the cut) is replaced from its folder and from elsewhere, named
// or unnamed: the new file's name is shortened, stays marked, and two such names that differ
// only at their end get new files of different names.
TEST(ReplacementFileTest, LongestTargetNamesAreReplaced) {
    const std::string umlauts = std::string(97, 'a') + [] {
        std::string s;
        for (int i = 0; i < 76; ++i) s += "\xc3\xa4";  // ä, cut in its middle
        return s;
    }() + "xy.txt";
    const std::string plain = std::string(250, 'b') + "1.txt";
    const std::string bare(255, 'c');  // no extension to take the place of
    for (const std::string& name : {umlauts, plain, bare, std::string(250, 'b') + "2.txt"}) {
        EXPECT_EQ(name.size(), 255u);
        const std::string marked = io::MarkedTempName(name);
        EXPECT_LE(marked.size() + io::kVariantRoom, 255u) << marked;
        EXPECT_TRUE(io::IsMarkedTempName(marked));
        // Cut where a character starts: the rest of the name is valid UTF-8.
        EXPECT_NE(static_cast<unsigned char>(marked[marked.find('#') - 1]) & 0xC0, 0xC0u);
    }
    EXPECT_NE(io::MarkedTempName(plain), io::MarkedTempName(std::string(250, 'b') + "2.txt"));
    for (const bool unnamedAllowed : {true, false}) {
        SCOPED_TRACE(unnamedAllowed);
        ScratchFolder dir;
        FaultyFileOps ops;
        ops.noUnnamedFiles = !unnamedAllowed;
        io::ScopedSystem scope(ops);
        for (const std::string& name : {umlauts, plain, bare}) {
            const std::string target = dir / name;
            WriteFileBytes(target, {1, 2, 3}, 0640);
            const Bytes fresh = PatternBytes(3000, 4);
            ReplacementFile r(target, {});
            r.WriteAll(fresh.data(), fresh.size());
            r.Commit();
            EXPECT_EQ(ReadFileBytes(target), fresh);
            EXPECT_EQ(ModeOf(target), 0640u);
        }
        EXPECT_EQ(dir.Names(), (std::set<std::string>{umlauts, plain, bare}));
    }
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

// A link that cannot be read is neither taken for the file it names nor replaced itself:
// nothing changes, and the error is the system's.
TEST(ReplacementFileTest, ALinkThatCannotBeReadReplacesNothing) {
    ScratchFolder dir;
    WriteFileBytes(dir / "datei.bin", {1, 2, 3}, 0640);
    ASSERT_EQ(::symlink("datei.bin", (dir / "verweis").c_str()), 0);
    FaultyFileOps ops;
    ops.FailAt(Call::ReadLink, 1, EIO);
    {
        io::ScopedSystem scope(ops);
        try {
            ReplacementFile r(dir / "verweis", {});
            r.WriteAll("neu", 3);
            r.Commit();
            FAIL() << "replaced without reading the link";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EIO) << e.what();
        }
    }
    EXPECT_EQ(ops.Count(Call::ReadLink), 1);
    EXPECT_EQ(ReadFileBytes(dir / "datei.bin"), (Bytes{1, 2, 3}));
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "verweis").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"datei.bin", "verweis"}));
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
        io::IoReason reason;
    } cases[] = {{dir / "a", EMLINK, io::IoReason::SeveralLinks},
                 {dir / "zu-a", EMLINK, io::IoReason::SeveralLinks},
                 {dir / "ordner", EISDIR, io::IoReason::NotRegularFile},
                 {dir / "fifo", EINVAL, io::IoReason::NotRegularFile},
                 {"/dev/null", EINVAL, io::IoReason::NotRegularFile}};
    const auto before = dir.Names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ReplacementFile r(c.path, {});
            FAIL() << "not refused";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), c.code);
            EXPECT_EQ(e.Reason(), c.reason);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos);
        }
    }
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(dir / "a"), (Bytes{1, 2, 3}));
}

// Counts the syncs of folders; everything goes to the real system.
class FolderSyncCounter : public io::System {
public:
    int folderSyncs = 0;
    bool Sync(io::Handle file) override {
        struct stat info {};
        if (::fstat(static_cast<int>(file), &info) == 0 && S_ISDIR(info.st_mode)) ++folderSyncs;
        return System::Sync(file);
    }
};

// Replacements under a deferral leave their folder's sync to it, each folder named once
// however many files were renamed in it; what is not taken is synced when it ends. Without
// one, each replacement syncs its folder itself.
TEST(FolderSyncDeferralTest, CollectsEachFolderOnceAndSyncsWhatIsLeft) {
    ScratchFolder dir;
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    const Bytes bytes = PatternBytes(100, 1);
    const auto replace = [&](const std::string& path) {
        ReplacementFile r(path, {});
        r.WriteAll(bytes.data(), bytes.size());
        r.Commit();
    };
    FolderSyncCounter ops;
    io::ScopedSystem scope(ops);
    {
        io::FolderSyncDeferral deferral;
        replace(a + "/1");
        replace(a + "/2");
        replace(b + "/1");
        EXPECT_EQ(ops.folderSyncs, 0);
        EXPECT_EQ(deferral.Take(), (std::vector<std::string>{a, b}));
        EXPECT_TRUE(deferral.Take().empty());
        replace(a + "/3");
        EXPECT_EQ(ops.folderSyncs, 0);
    }
    EXPECT_EQ(ops.folderSyncs, 1);
    replace(b + "/2");
    EXPECT_EQ(ops.folderSyncs, 2);
    EXPECT_EQ(ReadFileBytes(a + "/3"), bytes);
}

// Descriptors of this process on a file named `name` that no longer has that name.
int OpenAfterItsName(const std::string& name) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.ends_with("/" + name + " (deleted)")) ++count;
    }
    return count;
}

// Descriptors of this process on the file `path` names.
int OpenUnder(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == path && !error) ++count;
    }
    return count;
}

// Looks at the folder right after each rename, and after each exchange of the names (the
// replaced file then under the new file's name) and removal of what the exchange left.
class RenameWatchingOps : public io::System {
public:
    explicit RenameWatchingOps(std::string folder) : folder_(std::move(folder)) {}
    int renames = 0;
    int keptOpen = 0;  // renames with the replaced file still open
    std::set<std::string> hiddenNames;
    bool Rename(const std::string& from, const std::string& to) override {
        const bool result = System::Rename(from, to);
        ++renames;
        if (OpenAfterItsName("Akte.dat") > 0) ++keptOpen;
        LookForHiddenNames();
        return result;
    }
    bool ExchangeNames(const std::string& a, const std::string& b) override {
        if (!System::ExchangeNames(a, b)) return false;
        ++renames;
        if (OpenUnder(a) > 0) ++keptOpen;
        LookForHiddenNames();
        return true;
    }
    bool Remove(const std::string& path) override {
        const bool result = System::Remove(path);
        LookForHiddenNames();
        return result;
    }

private:
    void LookForHiddenNames() {
        for (const std::string& name : ScratchFolder::NamesIn(folder_)) {
            if (name.starts_with(".fuse_hidden")) hiddenNames.insert(name);
        }
    }
    std::string folder_;
};

// On a local file system the replaced file stays open over the rename, so that its data are
// freed after it and not inside it, where the folder is locked against every other run in
// it. Through FUSE nothing may be open there: the driver would keep the old bytes under a
// hidden name until it is closed, and a crash would leave them on the medium. Both for a
// target the replacement holds itself and for a run's source that the run closes first.
TEST(ReplacementFileTest, ReplacedFileIsOpenAtTheRenameOnlyWhereThatLeavesNothing) {
    ScratchFolder scratch;
    struct statfs info {};
    ASSERT_EQ(::statfs(scratch.Path().c_str(), &info), 0);
    const bool local = info.f_type == EXT4_SUPER_MAGIC || info.f_type == TMPFS_MAGIC;
    ExFatVolume exfat(scratch.Path());
    struct Volume {
        const char* name;
        std::string folder;
        bool keptOpen;
    };
    std::vector<Volume> volumes;
    if (local) volumes.push_back({"local", scratch / "local", true});
    if (exfat.Mounted()) volumes.push_back({"exFAT", exfat.Path() + "/work", false});
    if (volumes.empty()) GTEST_SKIP() << "neither ext4 nor tmpfs here; " << exfat.Why();
    if (!exfat.Mounted()) std::cout << "exFAT left out: " << exfat.Why() << "\n";

    const Bytes fresh = PatternBytes(5000, 8);
    for (const Volume& volume : volumes) {
        SCOPED_TRACE(volume.name);
        std::filesystem::create_directory(volume.folder);
        const std::string target = volume.folder + "/Akte.dat";
        WriteFileBytes(target, PatternBytes(4096, 7), 0640);
        RenameWatchingOps ops(volume.folder);
        {
            io::ScopedSystem scope(ops);
            {
                ReplacementFile own(target, {});
                own.WriteAll(fresh.data(), fresh.size());
                own.Commit();
            }
            {
                HeldFile source = HeldFile::Open(target, File::Access::ReadWrite);
                ReplacementFile run(target, {}, &source);
                run.WriteAll(fresh.data(), 100);
                source.Close();
                run.Commit();
            }
        }
        EXPECT_EQ(ops.renames, 2);
        EXPECT_EQ(ops.keptOpen, volume.keptOpen ? 2 : 0);
        EXPECT_TRUE(ops.hiddenNames.empty()) << *ops.hiddenNames.begin();
        EXPECT_EQ(OpenAfterItsName("Akte.dat"), 0) << "still open after the run";
        EXPECT_EQ(OpenAfterItsName(".~tresolin.Akte.dat.TMP"), 0) << "still open after the run";
        EXPECT_EQ(ReadFileBytes(target), Bytes(fresh.begin(), fresh.begin() + 100));
        EXPECT_EQ(ScratchFolder::NamesIn(volume.folder), std::set<std::string>{"Akte.dat"});
    }
}

void AppendBytes(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Another program changes the file while a run is at its replacement, where the file system
// swaps the two names in one step: the run (a process of its own) is held just before the
// exchange (its last look at the names done) or just after it (the new file under the target's
// name, the replaced one under the new file's marked name), and the other program appends by
// the name or through a handle it opened before. Each change is kept: the run refuses, the
// file holds its old bytes and the append, and nothing else is left; without a change the file
// is replaced. While the run is held a look at the folder leaves the replaced file alone.
TEST(ReplacementFileTest, AChangeAtTheExchangeIsNotLost) {
    enum class Change { None, ByNameBeforeExchange, ThroughHandleAfterExchange };
    struct Case {
        const char* name;
        Change change;
        bool exchangeBackFails;  // the file then goes back by a rename over the new file
    };
    const Case cases[] = {
        {"none", Change::None, false},
        {"by name before the exchange", Change::ByNameBeforeExchange, false},
        {"through a handle after the exchange", Change::ThroughHandleAfterExchange, false},
        {"after the exchange, no exchange back", Change::ThroughHandleAfterExchange, true},
    };
    const Bytes old = PatternBytes(6000, 1);
    const Bytes fresh = PatternBytes(6100, 2);
    const Bytes appended = PatternBytes(333, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const std::string target = dir / "Akte.dat";
        const std::string marked = dir / ".~tresolin.Akte.dat.TMP";
        WriteFileBytes(target, old, 0640);
        int toParent[2];
        int toChild[2];
        ASSERT_EQ(::pipe(toParent), 0);
        ASSERT_EQ(::pipe(toChild), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Says where it is, then waits for the word to go on.
            const auto pause = [&](char where) {
                char go = 0;
                if (::write(toParent[1], &where, 1) != 1 || ::read(toChild[0], &go, 1) != 1) {
                    ::_exit(98);
                }
            };
            FaultyFileOps ops;
            ops.noUnnamedFiles = true;
            if (c.exchangeBackFails) ops.FailAt(Call::Exchange, 2, EIO);
            ops.beforeExchange = [&] {
                if (ops.Count(Call::Exchange) == 0) pause('b');
            };
            ops.afterExchange = [&] {
                if (ops.Count(Call::Exchange) == 1) pause('a');
            };
            io::ScopedSystem scope(ops);
            int status = 0;
            try {
                // As a run does: the source held, read, let go, then replaced.
                HeldFile source = HeldFile::Open(target, File::Access::ReadWrite);
                Bytes read(old.size());
                source.ReadExactly(0, read.data(), read.size());
                ReplacementFile r(target, {}, &source);
                r.WriteAll(fresh.data(), fresh.size());
                source.CheckUnchanged();
                pause('h');  // held: the other program opens it now
                source.Close();
                r.Commit();
            } catch (const IoError& e) {
                status = 10 + static_cast<int>(e.Reason());
            } catch (...) {
                status = 99;
            }
            ::_exit(status);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        const auto waitFor = [&](char where) {
            char said = 0;
            return ::read(toParent[0], &said, 1) == 1 && said == where;
        };
        const auto goOn = [&] { return ::write(toChild[1], "g", 1) == 1; };
        int other = -1;
        io::Leftovers whileExchanged;
        bool steps = waitFor('h');
        if (steps) {
            other = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            steps = other >= 0 && goOn() && waitFor('b');
        }
        if (steps && c.change == Change::ByNameBeforeExchange) {
            AppendBytes(target, appended);
        }
        steps = steps && goOn() && waitFor('a');
        if (steps) {
            whileExchanged = io::RemoveLeftovers(dir.Path());
            if (c.change == Change::ThroughHandleAfterExchange) {
                steps = ::write(other, appended.data(), appended.size()) ==
                        static_cast<ssize_t>(appended.size());
            }
            steps = steps && goOn();
        }
        if (other >= 0) ::close(other);
        ::close(toChild[1]);
        ::close(toParent[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(steps) << "the run did not stop where it was to";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_TRUE(whileExchanged.removed.empty());
        EXPECT_EQ(whileExchanged.held, std::vector<std::string>{marked});
        EXPECT_TRUE(whileExchanged.notRemoved.empty());
        if (c.change == Change::None) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(ReadFileBytes(target), fresh);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(io::IoReason::ChangedDuringRun));
            Bytes expected = old;
            expected.insert(expected.end(), appended.begin(), appended.end());
            EXPECT_EQ(ReadFileBytes(target), expected);
        }
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"Akte.dat"});
    }
}

// Where no step swaps two names (exFAT through FUSE, FAT, Windows), the new file is renamed over
// the target after the last check, as it always was; a change before that check is kept.
TEST(ReplacementFileTest, WithoutAnExchangeTheRenameFollowsTheLastCheck) {
    ScratchFolder dir;
    const std::string target = dir / "Akte.dat";
    const Bytes old = PatternBytes(3000, 1);
    const Bytes fresh = PatternBytes(3100, 2);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        WriteFileBytes(target, old, 0640);
        FaultyFileOps ops;
        ops.noExchange = true;
        io::ScopedSystem scope(ops);
        {
            HeldFile source = HeldFile::Open(target, File::Access::ReadWrite);
            ReplacementFile r(target, {}, &source);
            r.WriteAll(fresh.data(), fresh.size());
            source.Close();
            if (changed) AppendBytes(target, {9, 9});
            if (changed) {
                try {
                    r.Commit();
                    ADD_FAILURE() << "replaced";
                } catch (const IoError& e) {
                    EXPECT_EQ(e.Reason(), io::IoReason::ChangedDuringRun);
                }
            } else {
                r.Commit();
            }
        }
        EXPECT_EQ(ops.Count(Call::Rename), changed ? 0 : 1);
        EXPECT_EQ(ops.Count(Call::Exchange), 0);
        Bytes expected = changed ? old : fresh;
        if (changed) expected.insert(expected.end(), {9, 9});
        EXPECT_EQ(ReadFileBytes(target), expected);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"Akte.dat"});
    }
}

// A new file that must not replace anything keeps a file that another program puts under
// its name meanwhile, whether the system refuses the name itself (an unnamed file's link, a
// rename that does not replace) or the file layer checks just before (exFAT through FUSE).
TEST(ReplacementFileTest, MustBeNewKeepsAFileMadeMeanwhile) {
    ScratchFolder scratch;
    ExFatVolume exfat(scratch.Path());
    struct Volume {
        const char* name;
        std::string folder;
        bool unnamedAllowed;
    };
    std::vector<Volume> volumes = {{"unnamed", scratch / "unnamed", true},
                                   {"named", scratch / "named", false}};
    if (exfat.Mounted()) volumes.push_back({"exFAT", exfat.Path() + "/work", true});
    const Bytes ours = PatternBytes(3000, 1);
    const Bytes theirs = PatternBytes(700, 2);
    ReplacementFile::Options mustBeNew;
    mustBeNew.mustBeNew = true;
    for (const Volume& volume : volumes) {
        SCOPED_TRACE(volume.name);
        std::filesystem::create_directory(volume.folder);
        const std::string target = volume.folder + "/Ausgabe.bin";
        FaultyFileOps ops;
        ops.noUnnamedFiles = !volume.unnamedAllowed;
        io::ScopedSystem scope(ops);
        {
            ReplacementFile r(target, mustBeNew);
            r.WriteAll(ours.data(), ours.size());
            WriteFileBytes(target, theirs, 0644);
            try {
                r.Commit();
                FAIL() << "replaced";
            } catch (const IoError& e) {
                EXPECT_EQ(e.code().value(), EEXIST);
                EXPECT_EQ(e.Reason(), io::IoReason::MustBeNew);
            }
        }
        EXPECT_EQ(ReadFileBytes(target), theirs);
        EXPECT_EQ(ScratchFolder::NamesIn(volume.folder), std::set<std::string>{"Ausgabe.bin"});
        try {
            ReplacementFile again(target, mustBeNew);
            FAIL() << "accepted an existing target";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EEXIST);
            EXPECT_EQ(e.Reason(), io::IoReason::MustBeNew);
        }
        std::filesystem::remove(target);
        {
            ReplacementFile r(target, mustBeNew);
            r.WriteAll(ours.data(), ours.size());
            r.Commit();
        }
        EXPECT_EQ(ReadFileBytes(target), ours);
        EXPECT_EQ(ScratchFolder::NamesIn(volume.folder), std::set<std::string>{"Ausgabe.bin"});
    }
}

struct FaultCase {
    const char* name;
    Call call;
    int nth;
    int error;  // 0: the write is short
    int expectedCode;
    // Twelve pieces of 1 MiB instead of 3000 bytes: from the fifth on they are written on a
    // thread of its own, whose failures reach the caller at a later write or at the commit.
    bool large = false;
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
        io::ScopedSystem scope(faulty);
        try {
            ReplacementFile r(target, {});
            if (c.large) {
                const Bytes piece = PatternBytes(1 << 20, 4);
                for (int i = 0; i < 12; ++i) r.WriteAll(piece.data(), piece.size());
            } else {
                const Bytes fresh = PatternBytes(3000, 4);
                r.WriteAll(fresh.data(), 1000);
                r.WriteAll(fresh.data() + 1000, 2000);
            }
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
    ::testing::Combine(
        ::testing::Values(FaultCase{"CreateDenied", Call::Create, 1, EACCES, EACCES},
                          FaultCase{"ShortWrite", Call::Write, 2, 0, ENOSPC},
                          FaultCase{"DiskFull", Call::Write, 1, ENOSPC, ENOSPC},
                          FaultCase{"Chmod", Call::Fchmod, 1, EPERM, EPERM},
                          FaultCase{"Fsync", Call::Fsync, 1, EIO, EIO},
                          FaultCase{"Close", Call::Close, 1, EIO, EIO},
                          FaultCase{"Link", Call::Link, 1, EIO, EIO},
                          FaultCase{"Rename", Call::Rename, 1, EXDEV, EXDEV},
                          FaultCase{"Exchange", Call::Exchange, 1, EIO, EIO},
                          FaultCase{"LargeDiskFull", Call::Write, 7, ENOSPC, ENOSPC, true},
                          FaultCase{"LargeWrite", Call::Write, 9, EIO, EIO, true},
                          FaultCase{"LargeLastWriteShort", Call::Write, 12, 0, ENOSPC, true},
                          FaultCase{"LargeWriteback", Call::SyncRange, 1, EIO, EIO, true},
                          FaultCase{"LargeFsync", Call::Fsync, 1, EIO, EIO, true}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Unnamed" : "Named");
    });

// Records where every write ends (writes come from one thread at a time).
class WriteEnds : public io::System {
public:
    std::vector<std::uint64_t> ends;
    std::uint64_t total = 0;
    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        const std::int64_t n = System::Write(file, buffer, count);
        if (n > 0) ends.push_back(total += static_cast<std::uint64_t>(n));
        return n;
    }
};

// A large file written in blocks that fit no page boundary reaches the system, once it is
// written behind the caller, in pieces that end on 64 KiB boundaries (partial pages cost the
// system twice), and with exactly the bytes given.
TEST(ReplacementFileTest, LargeFileReachesTheSystemInAlignedPieces) {
    ScratchFolder dir;
    const std::string target = dir / "Film.bin";
    WriteFileBytes(target, PatternBytes(10, 1), 0640);
    const Bytes block = PatternBytes(65548, 2);
    WriteEnds recorder;
    {
        io::ScopedSystem scope(recorder);
        ReplacementFile r(target, {});
        r.WriteAll(block.data(), 12);
        for (int i = 0; i < 150; ++i) r.WriteAll(block.data(), block.size());
        r.Commit();
    }
    const std::uint64_t size = 12 + 150 * std::uint64_t{65548};
    ASSERT_EQ(recorder.total, size);
    EXPECT_EQ(std::filesystem::file_size(target), size);
    const Bytes written = ReadFileBytes(target);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 12, written.begin()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), written.end() - 65548));
    int aligned = 0;
    for (std::size_t i = 0; i + 1 < recorder.ends.size(); ++i) {
        // Up to the one that passes 4 MiB, writes go straight through.
        if (i == 0 || recorder.ends[i - 1] < (std::uint64_t{4} << 20)) continue;
        EXPECT_EQ(recorder.ends[i] % 65536, 0u) << "write " << i;
        ++aligned;
    }
    EXPECT_GT(aligned, 80);  // the 5.4 MiB after the first 4 MiB
}

// Where no thread can be started (a limit on processes), a large file is written on the
// caller's thread instead of failing. Run as "nobody" in a child limited to one process.
TEST(ReplacementFileTest, LargeFileIsWrittenWithoutAThreadWhereNoneCanBeStarted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    const uid_t nobody = 65534;
    ScratchFolder dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string target = dir / "Film.bin";
    WriteFileBytes(target, PatternBytes(10, 1), 0666);
    ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
    const Bytes piece = PatternBytes(1 << 20, 5);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(3);
        try {
            std::thread([] {}).join();
            ::_exit(4);  // the limit does not hold here
        } catch (const std::system_error&) {
        }
        try {
            ReplacementFile r(target, {});
            for (int i = 0; i < 8; ++i) r.WriteAll(piece.data(), piece.size());
            r.Commit();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become nobody";
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "threads are not limited here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Bytes expected;
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_EQ(ReadFileBytes(target), expected);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Film.bin"});
}

// Early writeback: a large new file is written back while it is written, and an error that
// the writeback reports fails the replacement (the final sync would not report it again); a
// system or file system without the call just leaves it all to the final sync.
struct WritebackCase {
    const char* name;
    int error;           // of the second writeback call; 0: none fails
    bool replaced;       // whether the target holds the new bytes afterwards
    int writebackCalls;  // calls made in all, counting the failed one
};
void PrintTo(const WritebackCase& c, std::ostream* os) {
    *os << c.name;
}

class WritebackTest : public ::testing::TestWithParam<WritebackCase> {};

TEST_P(WritebackTest, FollowsTheWriterAndFailsOnlyOnRealErrors) {
    const WritebackCase& c = GetParam();
    ScratchFolder dir;
    const std::string target = dir / "Film.bin";
    const Bytes old = PatternBytes(1000, 1);
    WriteFileBytes(target, old, 0640);
    const Bytes block = PatternBytes(1 << 20, 2);

    FaultyFileOps faulty;
    if (c.error != 0) faulty.FailAt(Call::SyncRange, 2, c.error);
    bool failed = false;
    {
        io::ScopedSystem scope(faulty);
        try {
            ReplacementFile r(target, {});
            for (int i = 0; i < 40; ++i) r.WriteAll(block.data(), block.size());
            r.Commit();
        } catch (const IoError& e) {
            failed = true;
            EXPECT_EQ(e.code().value(), c.error);
        }
    }
    EXPECT_EQ(failed, !c.replaced);
    EXPECT_EQ(faulty.Count(Call::SyncRange), c.writebackCalls);
    // The ranges started follow each other from the start; each wait takes the oldest range
    // not yet waited for, and leaves two started ones in flight.
    std::uint64_t startedEnd = 0;
    std::uint64_t waitedEnd = 0;
    int inFlight = 0;
    for (const auto& range : faulty.syncRanges) {
        if (range.wait) {
            EXPECT_EQ(range.offset, waitedEnd);
            waitedEnd += range.count;
            EXPECT_EQ(--inFlight, 2);
        } else {
            EXPECT_EQ(range.offset, startedEnd);
            EXPECT_GE(range.count, std::uint64_t{4} << 20);
            startedEnd += range.count;
            ++inFlight;
        }
        EXPECT_LE(waitedEnd, startedEnd);
    }
    if (c.error == 0) {
        EXPECT_EQ(startedEnd, std::uint64_t{40} << 20);
    }
    if (c.replaced) {
        EXPECT_EQ(std::filesystem::file_size(target), std::uintmax_t{40} << 20);
    } else {
        EXPECT_EQ(ReadFileBytes(target), old);
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Film.bin"});
}

// 40 MiB in 4 MiB ranges: ten ranges started, eight of them waited for (two behind).
INSTANTIATE_TEST_SUITE_P(Cases, WritebackTest,
                         ::testing::Values(WritebackCase{"AllWrittenBack", 0, true, 18},
                                           WritebackCase{"WriteError", EIO, false, 2},
                                           WritebackCase{"DiskFull", ENOSPC, false, 2},
                                           WritebackCase{"NotSupported", ENOSYS, true, 2},
                                           WritebackCase{"NotForThisFile", EINVAL, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inode flags a user set (chattr +d, +A) stay with the file; where the new file cannot take
// one, nothing is replaced.
TEST(InodeFlagsTest, KeptOrNothingIsReplaced) {
    ScratchFolder dir;
    const std::string path = dir / "sicherung.txt";
    WriteFileBytes(path, {1, 2, 3});
    const unsigned wanted = FS_NODUMP_FL | FS_NOATIME_FL;
    const auto flagsOf = [](const std::string& name) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        unsigned flags = 0;
        const bool got = io::Sys().GetFlags(fd, flags);
        ::close(fd);
        return got ? flags : ~0u;
    };
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        unsigned flags = 0;
        const bool set = io::Sys().GetFlags(fd, flags) && io::Sys().SetFlags(fd, flags | wanted);
        ::close(fd);
        if (!set) GTEST_SKIP() << "the scratch folder's file system has no inode flags";
    }
    ASSERT_EQ(flagsOf(path) & wanted, wanted);
    const auto before = dir.Names();
    {
        FaultyFileOps ops;
        ops.FailAt(Call::SetFlags, 1, EPERM);
        io::ScopedSystem scope(ops);
        try {
            ReplacementFile r(path, {});
            FAIL() << "flags dropped without a word";
        } catch (const IoError& e) {
            EXPECT_EQ(e.Reason(), io::IoReason::AttributesNotKept);
            EXPECT_NE(std::string(e.what()).find("chattr"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2, 3}));
    {
        ReplacementFile r(path, {});
        const Bytes bytes = PatternBytes(5000);
        r.WriteAll(bytes.data(), bytes.size());
        r.Commit();
    }
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(5000));
    EXPECT_EQ(flagsOf(path) & wanted, wanted);
    EXPECT_EQ(dir.Names(), before);
}

// A program that keeps the file open for writing would write on into the replaced file after
// a run, and lose all of it: the file is refused while another process has it open for
// writing, not while one only reads it, and is held normally once the writer is gone.
TEST(HeldFileTest, RefusedWhileAnotherProcessHasItOpenForWriting) {
    ScratchFolder dir;
    const std::string path = dir / "protokoll.log";
    WriteFileBytes(path, PatternBytes(100));
    for (const int mode : {O_WRONLY | O_APPEND, O_RDONLY}) {
        SCOPED_TRACE(mode == O_RDONLY ? "reader" : "writer");
        int ready[2];
        int done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(path.c_str(), mode);
            char byte = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
            if (::read(done[0], &byte, 1) < 0) ::_exit(3);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');
        bool refused = false;
        try {
            HeldFile held = HeldFile::Open(path, File::Access::ReadWrite);
        } catch (const IoError& e) {
            refused = true;
            EXPECT_EQ(e.Reason(), io::IoReason::Busy);
            EXPECT_NE(std::string(e.what()).find("wird von einem anderen Programm geschrieben"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(refused, mode != O_RDONLY);
        ASSERT_EQ(::write(done[1], "x", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
        EXPECT_NO_THROW(HeldFile::Open(path, File::Access::ReadWrite));
    }
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(100));
}

// --- what a message about a file may say: the free space there, its owner ----------------

// The space a full disk's message names is what the file system gives the caller: the same
// as the standard library finds, nothing for a folder that is not there, nothing when the
// system does not answer.
TEST(FreeSpaceTest, IsWhatTheCallerMayStillWrite) {
    ScratchFolder dir;
    const auto free = io::FreeSpace(dir.Path());
    ASSERT_TRUE(free.has_value());
    const auto expected = std::filesystem::space(dir.Path()).available;
    // Others write on this file system meanwhile: a few MiB either way.
    const std::uint64_t slack = std::uint64_t{64} << 20;
    EXPECT_LE(*free, expected + slack);
    EXPECT_GE(*free + slack, expected);
    EXPECT_FALSE(io::FreeSpace(dir / "nicht-da").has_value());
    FaultyFileOps ops;
    ops.FailAt(FaultyFileOps::Call::FreeSpace, 1, EIO);
    io::ScopedSystem scope(ops);
    EXPECT_FALSE(io::FreeSpace(dir.Path()).has_value());
}

// The owner is found by the name alone: a file of another user that the caller may not open
// (mode 0600, run as nobody) still names its owner, through links too.
TEST(OwnerOfTest, NamesTheOwnerOfAFileThatCannotBeOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    ScratchFolder dir;
    const std::string path = dir / "geheim.txt";
    WriteFileBytes(path, PatternBytes(10), 0600);
    constexpr uid_t kOwner = 54321;
    ASSERT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::symlink("geheim.txt", (dir / "verweis").c_str()), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
        // Not to be opened by this user: else the test would show nothing.
        if (::open(path.c_str(), O_RDONLY) >= 0) ::_exit(3);
        std::uint32_t owners[3] = {0, 0, 0};
        const auto a = io::OwnerOf(path);
        const auto b = io::OwnerOf(dir / "verweis");
        owners[0] = a.value_or(1);
        owners[1] = b.value_or(1);
        owners[2] = io::OwnerOf(dir / "nicht-da").has_value() ? 1 : 0;
        if (::write(result[1], owners, sizeof owners) != sizeof owners) ::_exit(2);
        ::_exit(0);
    }
    ::close(result[1]);
    std::uint32_t owners[3] = {};
    const auto got = ::read(result[0], owners, sizeof owners);
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot become nobody";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof owners));
    EXPECT_EQ(owners[0], kOwner);
    EXPECT_EQ(owners[1], kOwner);
    EXPECT_EQ(owners[2], 0u) << "a name that names nothing has no owner";
}

// --- a pipe named as the source of --stdout and -o ---------------------------------------

// A FIFO is read as its writer sends it, in pieces and after pauses, to the writer's end;
// the reader opens it before any writer is there and does not take that for its end.
TEST(ReadingStreamTest, ReadsAFifoToItsWritersEnd) {
    ScratchFolder dir;
    const std::string path = dir / "rohr";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const Bytes sent = PatternBytes(200000, 7);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::usleep(100000);  // the reader is there first
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) ::_exit(2);
        std::size_t at = 0;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{70000}, sent.size()}) {
            const std::size_t end = std::min(piece + at, sent.size());
            if (::write(fd, sent.data() + at, end - at) != static_cast<ssize_t>(end - at)) {
                ::_exit(3);
            }
            at = end;
            ::usleep(50000);
        }
        ::_exit(::close(fd) == 0 ? 0 : 4);
    }
    io::ReadingStream stream(path);
    Bytes got;
    std::uint8_t block[65536];
    for (std::size_t n; (n = stream.Read(block, sizeof block)) > 0;) {
        got.insert(got.end(), block, block + n);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, sent);
}

// Only a pipe is a stream: a regular file (a name swapped meanwhile), a folder and a device
// are refused by what was opened; a failed read is an error, never the stream's end.
TEST(ReadingStreamTest, RefusesAnythingButAPipeAndReportsAFailedRead) {
    ScratchFolder dir;
    const std::string file = dir / "datei";
    WriteFileBytes(file, PatternBytes(10));
    const auto reasonOf = [](const std::string& path) {
        try {
            io::ReadingStream stream(path);
        } catch (const IoError& e) {
            return e.Reason();
        }
        return io::IoReason::System;
    };
    EXPECT_EQ(reasonOf(file), io::IoReason::ChangedDuringRun);
    EXPECT_EQ(reasonOf(dir.Path()), io::IoReason::NotRegularFile);
    EXPECT_EQ(reasonOf("/dev/null"), io::IoReason::NotRegularFile);
    EXPECT_EQ(ReadFileBytes(file), PatternBytes(10));

    const std::string path = dir / "rohr";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        // The reader stops reading at the fault: the write may then find no reader.
        ::signal(SIGPIPE, SIG_IGN);
        ::_exit(::write(fd, "abc", 3) == 3 ? 0 : 1);
    }
    FaultyFileOps ops;
    ops.FailAt(FaultyFileOps::Call::ReadStream, 1, EIO);
    io::ScopedSystem scope(ops);
    io::ReadingStream stream(path);
    std::uint8_t block[16];
    try {
        stream.Read(block, sizeof block);
        ADD_FAILURE() << "a failed read was taken for data or the end";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code().value(), EIO);
        EXPECT_EQ(e.Path(), path);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
}

}  // namespace
}  // namespace tresolin::testing
