// The command line's batch path run in-process under a recording file layer: many files in
// flight on worker threads, and still every new file is synced, and not written again, before
// it takes its file's name; a failing sync stays with the one file it hit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Batch.h"
#include "CommandLine.h"
#include "Commands.h"
#include "System.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"

namespace tresolin::testing {
namespace {

namespace fs = std::filesystem;

// Records, in the order the threads make them, the calls that decide when a new file is
// durable, and fails the nth sync of the whole process when asked to.
class RecordingOps : public io::System {
public:
    struct Event {
        enum Kind { Create, Write, Fsync, Name, Rename, Close, OpenFolder, Report } kind;
        int fd;
        // Create: where; Name: the name given; Rename: the new name; OpenFolder: the folder;
        // Report: the text written to the error stream
        std::string path;
        std::string from;  // Rename: the old name
    };

    int failFsyncAt = 0;  // 0: none fails; counts the syncs of new files only

    io::Handle Open(const std::string& path, io::File::Access access, Opening opening) override {
        const io::Handle handle = System::Open(path, access, opening);
        struct stat info {};
        if (handle >= 0 && ::fstat(static_cast<int>(handle), &info) == 0 && S_ISDIR(info.st_mode)) {
            Note({Event::OpenFolder, static_cast<int>(handle), path, ""});
        }
        return handle;
    }
    io::Handle CreateNew(const std::string& path) override {
        return Created(System::CreateNew(path), path);
    }
    io::Handle CreateUnnamed(const std::string& folder) override {
        return Created(System::CreateUnnamed(folder), "");
    }
    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        Note({Event::Write, static_cast<int>(file), "", ""});
        return System::Write(file, buffer, count);
    }
    bool Sync(io::Handle file) override {
        const int fd = static_cast<int>(file);
        bool newFile;
        {
            const std::lock_guard lock(mutex_);
            newFile = created_.count(fd) > 0;
        }
        if (newFile && failFsyncAt != 0 && ++fsyncs_ == failFsyncAt) {
            errno = EIO;
            return false;
        }
        Note({Event::Fsync, fd, "", ""});
        return System::Sync(file);
    }
    bool LinkUnnamed(io::Handle file, const std::string& path) override {
        const bool done = System::LinkUnnamed(file, path);
        if (done) Note({Event::Name, static_cast<int>(file), path, ""});
        return done;
    }
    bool Rename(const std::string& from, const std::string& to) override {
        const bool done = System::Rename(from, to);
        if (done) Note({Event::Rename, -1, to, from});
        return done;
    }
    // Where the new file takes its name in exchange for its own.
    bool ExchangeNames(const std::string& a, const std::string& b) override {
        const bool done = System::ExchangeNames(a, b);
        if (done) Note({Event::Rename, -1, b, a});
        return done;
    }
    bool Close(io::Handle file) override {
        const int fd = static_cast<int>(file);
        Note({Event::Close, fd, "", ""});
        {
            const std::lock_guard lock(mutex_);
            created_.erase(fd);
        }
        return System::Close(file);
    }

    std::vector<Event> Events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    void Note(Event event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

private:
    io::Handle Created(io::Handle handle, const std::string& path) {
        if (handle >= 0) {
            Note({Event::Create, static_cast<int>(handle), path, ""});
            const std::lock_guard lock(mutex_);
            created_.insert(static_cast<int>(handle));
        }
        return handle;
    }
    std::mutex mutex_;
    std::vector<Event> events_;
    std::set<int> created_;
    std::atomic<int> fsyncs_{0};
};

// For every rename onto one of `targets`: the file renamed was synced after its last write,
// while it was still open under that descriptor. Returns the targets that were replaced.
std::set<std::string> CheckSyncedBeforeRename(const std::vector<RecordingOps::Event>& events,
                                              const std::set<std::string>& targets) {
    using Event = RecordingOps::Event;
    std::set<std::string> replaced;
    for (std::size_t r = 0; r < events.size(); ++r) {
        if (events[r].kind != Event::Rename || !targets.count(events[r].path)) continue;
        // The descriptor that wrote the renamed file: the one that named it or created it
        // under its name, the latest before the rename.
        int fd = -1;
        std::size_t opened = 0;
        std::size_t named = 0;
        for (std::size_t i = r; i-- > 0;) {
            const Event& e = events[i];
            if ((e.kind == Event::Name || e.kind == Event::Create) && e.path == events[r].from) {
                fd = e.fd;
                if (e.kind == Event::Create) opened = i;
                named = i;
                break;
            }
        }
        EXPECT_GE(fd, 0) << "no new file written for " << events[r].path;
        if (fd < 0) continue;
        if (opened == 0) {
            // Unnamed: it was created before it was named. The descriptor may be closed and
            // its number reused by another file between the naming and the rename.
            for (std::size_t i = named; i-- > 0;) {
                if (events[i].kind == Event::Create && events[i].fd == fd) {
                    opened = i;
                    break;
                }
            }
        }
        std::size_t lastWrite = opened;
        std::size_t lastSync = 0;
        bool closed = false;
        for (std::size_t i = opened + 1; i < r && !closed; ++i) {
            if (events[i].fd != fd) continue;
            if (events[i].kind == Event::Write) lastWrite = i;
            if (events[i].kind == Event::Fsync) lastSync = i;
            if (events[i].kind == Event::Close) closed = true;
        }
        EXPECT_GT(lastSync, lastWrite)
            << events[r].path << " was renamed before its data was synced";
        replaced.insert(events[r].path);
    }
    return replaced;
}

// An error stream that notes what is written to it among the file layer's calls.
class ReportingBuffer : public std::stringbuf {
public:
    explicit ReportingBuffer(RecordingOps& ops) : ops_(ops) {}

protected:
    int sync() override {
        if (!str().empty()) ops_.Note({RecordingOps::Event::Report, -1, str(), ""});
        str({});
        return 0;
    }

private:
    RecordingOps& ops_;
};

class BatchSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        cli::Options genkey;
        genkey.command = cli::Command::GenKey;
        genkey.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
        genkey.quiet = true;
        genkey.files = {key_};
        std::ostringstream out, err;
        ASSERT_EQ(cli::RunCommand(genkey, out, err), cli::kExitOk) << err.str();
        for (int i = 0; i < 40; ++i) {
            const std::string path = dir_ / ("f" + std::to_string(i) + ".bin");
            plain_[path] = PatternBytes(30000 + 1000 * static_cast<std::size_t>(i), 10 + i);
            WriteFileBytes(path, plain_[path], 0640);
        }
    }

    int Encrypt(io::System& ops, std::string& errors) {
        std::ostringstream err;
        const int status = Encrypt(ops, err, false);
        errors = err.str();
        return status;
    }

    int Encrypt(io::System& ops, std::ostream& err, bool verbose) {
        cli::Options encrypt;
        encrypt.command = cli::Command::Encrypt;
        encrypt.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
        encrypt.keyFile = key_;
        encrypt.quiet = !verbose;
        encrypt.verbose = verbose;
        for (const auto& [path, bytes] : plain_) encrypt.files.push_back(path);
        std::ostringstream out;
        io::ScopedSystem scope(ops);
        return cli::RunCommand(encrypt, out, err);
    }

    std::set<std::string> Targets() const {
        std::set<std::string> targets;
        for (const auto& [path, bytes] : plain_) targets.insert(path);
        return targets;
    }

    ScratchFolder dir_;
    std::string key_ = dir_ / "KEY.cpr";
    std::map<std::string, Bytes> plain_;
};

TEST_F(BatchSeamTest, EveryFileIsSyncedBeforeItTakesItsName) {
    RecordingOps ops;
    std::string errors;
    ASSERT_EQ(Encrypt(ops, errors), cli::kExitOk) << errors;

    EXPECT_EQ(CheckSyncedBeforeRename(ops.Events(), Targets()), Targets());
    for (const auto& [path, bytes] : plain_) {
        const Bytes now = ReadFileBytes(path);
        ASSERT_GE(now.size(), 3u);
        EXPECT_EQ(std::string(now.begin(), now.begin() + 3), "CPM") << path;
    }
}

// Each file's run syncs its new file: the 13th such sync of the batch hits one file in the
// middle of it while others are in flight.
TEST_F(BatchSeamTest, AFailedSyncStaysWithItsFile) {
    RecordingOps ops;
    ops.failFsyncAt = 13;
    std::string errors;
    EXPECT_EQ(Encrypt(ops, errors), cli::kExitFailed);

    std::vector<std::string> unchanged;
    for (const auto& [path, bytes] : plain_) {
        if (ReadFileBytes(path) == bytes) unchanged.push_back(path);
    }
    ASSERT_EQ(unchanged.size(), 1u) << errors;
    std::istringstream lines(errors);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(unchanged.front()), std::string::npos) << line;
    EXPECT_FALSE(std::getline(lines, line)) << errors;
    std::set<std::string> others = Targets();
    others.erase(unchanged.front());
    EXPECT_EQ(CheckSyncedBeforeRename(ops.Events(), Targets()), others);
    std::set<std::string> names = dir_.Names();
    names.erase("KEY.cpr");
    EXPECT_EQ(names.size(), plain_.size()) << "a new file was left behind";
}

// The folder syncs are left to the thread that reports: a file is reported done only after
// its rename, and then a sync of its folder, have happened.
TEST_F(BatchSeamTest, AFileIsReportedDoneOnlyOnceItsFolderIsSynced) {
    RecordingOps ops;
    ReportingBuffer buffer(ops);
    std::ostream err(&buffer);
    ASSERT_EQ(Encrypt(ops, err, true), cli::kExitOk);

    using Event = RecordingOps::Event;
    const std::vector<Event> events = ops.Events();
    std::set<int> folderFds;
    for (const auto& [path, bytes] : plain_) {
        SCOPED_TRACE(path);
        std::size_t renamed = events.size();
        std::size_t folderSynced = events.size();
        std::size_t reported = events.size();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            if (e.kind == Event::OpenFolder && e.path == dir_.Path()) folderFds.insert(e.fd);
            if (e.kind == Event::Close) folderFds.erase(e.fd);
            if (e.kind == Event::Rename && e.path == path) renamed = i;
            if (e.kind == Event::Fsync && renamed < i && folderSynced == events.size() &&
                folderFds.count(e.fd)) {
                folderSynced = i;
            }
            if (e.kind == Event::Report && e.path.find(path + ":") != std::string::npos) {
                reported = i;
            }
        }
        ASSERT_LT(renamed, events.size()) << "not replaced";
        ASSERT_LT(reported, events.size()) << "not reported";
        EXPECT_LT(folderSynced, reported) << "reported before its folder was synced";
    }
}

// --- The file a run holds is the file that was listed ---

// Does `change` once, just before the file layer opens `path` for a run (read and write: the
// run's hold on its source), as another program could at that moment.
class ChangeBeforeHoldOps : public io::System {
public:
    ChangeBeforeHoldOps(std::string path, std::function<void()> change)
        : path_(std::move(path)), change_(std::move(change)) {}
    io::Handle Open(const std::string& path, io::File::Access access, Opening opening) override {
        if (change_ && access == io::File::Access::ReadWrite && path_ == path) {
            std::exchange(change_, nullptr)();
        }
        return System::Open(path, access, opening);
    }
    bool Changed() const { return !change_; }

private:
    std::string path_;
    std::function<void()> change_;
};

class HeldSourceTest : public BatchSeamTest {
protected:
    int Run(cli::Command command, std::vector<std::string> files, io::System& ops,
            bool recursive = false) {
        cli::Options options;
        options.command = command;
        options.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
        options.keyFile = key_;
        options.quiet = !verbose_;
        options.verbose = verbose_;
        options.recursive = recursive;
        options.files = std::move(files);
        std::ostringstream out;
        io::ScopedSystem scope(ops);
        return cli::RunCommand(options, out, err_);
    }
    std::ostringstream err_;
    bool verbose_ = false;
};

// -r lists tree/z/f.txt; before its run holds it, tree/z becomes a link to a folder outside
// (as root: mv tree/z tree/z.old; ln -s /etc tree/z). The run opens the file of the same name
// there, sees that it is not the file listed and changes nothing.
TEST_F(HeldSourceTest, AFolderSwappedForALinkAfterTheWalkIsNotFollowed) {
    const std::string tree = dir_ / "tree";
    const std::string outside = dir_ / "outside";
    fs::create_directories(tree + "/z");
    fs::create_directories(outside);
    WriteFileBytes(tree + "/z/f.txt", PatternBytes(5000, 1));
    WriteFileBytes(outside + "/f.txt", PatternBytes(6000, 2));
    ChangeBeforeHoldOps swap(tree + "/z/f.txt", [&] {
        fs::rename(tree + "/z", tree + "/z.old");
        fs::create_directory_symlink(outside, tree + "/z");
    });
    EXPECT_EQ(Run(cli::Command::Encrypt, {tree}, swap, true), cli::kExitFailed) << err_.str();
    EXPECT_TRUE(swap.Changed());
    EXPECT_NE(err_.str().find(tree + "/z/f.txt"), std::string::npos) << err_.str();
    EXPECT_EQ(ReadFileBytes(outside + "/f.txt"), PatternBytes(6000, 2));
    EXPECT_EQ(ReadFileBytes(tree + "/z.old/f.txt"), PatternBytes(5000, 1));
    EXPECT_EQ(ScratchFolder::NamesIn(outside), (std::set<std::string>{"f.txt"}));
}

// The same swap while the walk is at the folder: just before it enters tree/z, or once it
// holds tree/z and is about to list it. Entered, a link in its place is refused (exit 1, the
// folder named); held, the walk lists the folder it holds, whose files the runs then find
// elsewhere and refuse. Either way nothing outside the tree and nothing in tree/z changes,
// and the file beside tree/z is done.
class SwapDuringWalkOps : public io::System {
public:
    enum class At { Entering, Listing };
    SwapDuringWalkOps(At at, std::string folder, std::function<void()> swap)
        : at_(at), folder_(std::move(folder)), swap_(std::move(swap)) {}
    io::Handle OpenFolder(io::Handle parent, const std::string& path) override {
        if (at_ == At::Entering) SwapAt(path);
        return System::OpenFolder(parent, path);
    }
    bool ListHeldFolder(io::Handle folder, const std::string& path,
                        std::vector<std::string>& names) override {
        if (at_ == At::Listing) SwapAt(path);
        return System::ListHeldFolder(folder, path, names);
    }
    bool Swapped() const { return !swap_; }

private:
    void SwapAt(const std::string& path) {
        if (swap_ && path == folder_) std::exchange(swap_, nullptr)();
    }
    At at_;
    std::string folder_;
    std::function<void()> swap_;
};

TEST_F(HeldSourceTest, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    for (const auto at : {SwapDuringWalkOps::At::Entering, SwapDuringWalkOps::At::Listing}) {
        SCOPED_TRACE(at == SwapDuringWalkOps::At::Entering ? "entering" : "listing");
        const std::string tree = dir_ / "tree";
        const std::string outside = dir_ / "outside";
        fs::remove_all(tree);
        fs::remove_all(outside);
        fs::create_directories(tree + "/z");
        fs::create_directories(outside);
        WriteFileBytes(tree + "/a.txt", PatternBytes(4000, 3));
        WriteFileBytes(tree + "/z/f.txt", PatternBytes(5000, 1));
        WriteFileBytes(outside + "/f.txt", PatternBytes(6000, 2));
        SwapDuringWalkOps swap(at, tree + "/z", [&] {
            fs::rename(tree + "/z", tree + "/z.old");
            fs::create_directory_symlink(outside, tree + "/z");
        });
        err_.str({});
        EXPECT_EQ(Run(cli::Command::Encrypt, {tree}, swap, true), cli::kExitFailed) << err_.str();
        EXPECT_TRUE(swap.Swapped());
        EXPECT_NE(err_.str().find(tree + "/z"), std::string::npos) << err_.str();
        EXPECT_EQ(ReadFileBytes(outside + "/f.txt"), PatternBytes(6000, 2));
        EXPECT_EQ(ReadFileBytes(tree + "/z.old/f.txt"), PatternBytes(5000, 1));
        EXPECT_NE(ReadFileBytes(tree + "/a.txt"), PatternBytes(4000, 3));
        EXPECT_EQ(ScratchFolder::NamesIn(outside), (std::set<std::string>{"f.txt"}));
        EXPECT_EQ(ScratchFolder::NamesIn(tree + "/z.old"), (std::set<std::string>{"f.txt"}));
    }
}

// A folder of the tree that cannot be listed (the listing fails, through the file layer's
// table) is an error for that folder: the run ends with exit 1 and names it, the files of
// the folders that could be listed are done, and nothing in the failed one is touched.
TEST_F(HeldSourceTest, AFolderThatCannotBeListedIsAnErrorNotAnEmptyFolder) {
    const std::string tree = dir_ / "tree";
    fs::create_directories(tree + "/a");
    fs::create_directories(tree + "/b");
    WriteFileBytes(tree + "/a/f.txt", PatternBytes(3000, 1));
    WriteFileBytes(tree + "/b/g.txt", PatternBytes(3000, 2));
    // The tree first, then its folders in sorted order: the third listing is tree/b.
    FaultyFileOps faulty;
    faulty.listingsUnder = tree;
    faulty.FailAt(FaultyFileOps::Call::ListFolder, 3, EIO);
    EXPECT_EQ(Run(cli::Command::Encrypt, {tree}, faulty, true), cli::kExitFailed) << err_.str();
    EXPECT_GE(faulty.Count(FaultyFileOps::Call::ListFolder), 3);
    EXPECT_NE(err_.str().find(tree + "/b"), std::string::npos) << err_.str();
    EXPECT_NE(ReadFileBytes(tree + "/a/f.txt"), PatternBytes(3000, 1));
    EXPECT_EQ(ReadFileBytes(tree + "/b/g.txt"), PatternBytes(3000, 2));
    EXPECT_EQ(ScratchFolder::NamesIn(tree + "/b"), (std::set<std::string>{"g.txt"}));
}

// The same folder listed fine for the survey and failing when the walk that hands the files
// to the lanes lists it again (tree, tree/a, tree/b, then tree, tree/a, tree/b): named once,
// in its place among the files, and nothing in it touched.
TEST_F(HeldSourceTest, AFolderThatFailsOnlyForTheSecondWalkIsAnErrorToo) {
    const std::string tree = dir_ / "tree";
    fs::create_directories(tree + "/a");
    fs::create_directories(tree + "/b");
    WriteFileBytes(tree + "/a/f.txt", PatternBytes(3000, 1));
    WriteFileBytes(tree + "/b/g.txt", PatternBytes(3000, 2));
    WriteFileBytes(tree + "/c.txt", PatternBytes(3000, 3));
    FaultyFileOps faulty;
    faulty.listingsUnder = tree;
    faulty.FailAt(FaultyFileOps::Call::ListFolder, 6, EIO);
    verbose_ = true;
    EXPECT_EQ(Run(cli::Command::Encrypt, {tree}, faulty, true), cli::kExitFailed) << err_.str();
    verbose_ = false;
    EXPECT_GE(faulty.Count(FaultyFileOps::Call::ListFolder), 6);
    std::vector<std::string> lines;
    std::istringstream text(err_.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << err_.str();
    EXPECT_NE(lines[0].find(tree + "/a/f.txt"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(tree + "/b"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("g.txt"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(tree + "/c.txt"), std::string::npos) << lines[2];
    EXPECT_NE(ReadFileBytes(tree + "/a/f.txt"), PatternBytes(3000, 1));
    EXPECT_EQ(ReadFileBytes(tree + "/b/g.txt"), PatternBytes(3000, 2));
    EXPECT_NE(ReadFileBytes(tree + "/c.txt"), PatternBytes(3000, 3));
    EXPECT_EQ(ScratchFolder::NamesIn(tree + "/b"), (std::set<std::string>{"g.txt"}));
}

// Two encryptions of one file at the same moment: the second one's check for an encrypted
// file must read what the first one left, after it holds the file, or the file would be
// encrypted twice (and need two decryptions nobody knows of).
TEST_F(HeldSourceTest, AFileEncryptedMeanwhileIsNotEncryptedAgain) {
    const std::string path = dir_ / "g.txt";
    const std::string other = dir_ / "other-run.txt";
    WriteFileBytes(path, PatternBytes(7000, 3));
    WriteFileBytes(other, PatternBytes(7000, 3));
    io::System plainOps;
    ASSERT_EQ(Run(cli::Command::Encrypt, {other}, plainOps), cli::kExitOk) << err_.str();
    const Bytes once = ReadFileBytes(other);
    ChangeBeforeHoldOps firstRun(path, [&] { fs::rename(other, path); });
    EXPECT_EQ(Run(cli::Command::Encrypt, {path}, firstRun), cli::kExitFailed) << err_.str();
    EXPECT_TRUE(firstRun.Changed());
    EXPECT_EQ(ReadFileBytes(path), once);
    ASSERT_EQ(Run(cli::Command::Decrypt, {path}, plainOps), cli::kExitOk) << err_.str();
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(7000, 3));
}

// A reading run (-o) whose source cannot be opened, or fails to be read in its middle (through
// the file layer's table): exit 1, the source named and as it was, and no output file, neither
// whole nor in part.
TEST_F(HeldSourceTest, AReadingRunThatFailsLeavesNoOutput) {
    const std::string source = dir_ / "gross.bin";
    const std::string output = dir_ / "gross.out";
    const Bytes plain = PatternBytes(3 * 65548 + 100, 4);
    WriteFileBytes(source, plain);
    const std::set<std::string> before = dir_.Names();
    for (const auto call : {FaultyFileOps::Call::OpenReading, FaultyFileOps::Call::ReadAt}) {
        SCOPED_TRACE(static_cast<int>(call));
        const bool opening = call == FaultyFileOps::Call::OpenReading;
        FaultyFileOps faulty;
        faulty.FailAt(call, opening ? 1 : 2, EIO);  // reading: the second block
        cli::Options options;
        options.command = cli::Command::Encrypt;
        options.storageKeyFile = TRESOLIN_STORAGE_KEY_FILE;
        options.keyFile = key_;
        options.quiet = true;
        options.outputFile = output;
        options.files = {source};
        std::ostringstream out;
        err_.str({});
        io::ScopedSystem scope(faulty);
        EXPECT_EQ(cli::RunCommand(options, out, err_), cli::kExitFailed) << err_.str();
        EXPECT_GE(faulty.Count(call), opening ? 1 : 2);
        EXPECT_NE(err_.str().find(source), std::string::npos) << err_.str();
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(ReadFileBytes(source), plain);
        EXPECT_EQ(dir_.Names(), before);
    }
}

// --- Fewer lanes where threads run out ---

// A user at the limit of processes gets fewer threads than lanes, or none: the batch then runs
// on the threads it has (or on the calling one), every item done once and reported in order,
// instead of the process aborting. Run in a child that is user nobody with a limit of 1 (no
// thread at all) or 2 processes (one thread); root is above any such limit.
TEST(BatchLanesTest, RunsWithTheThreadsThereAre) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user with a process limit";
    for (const rlim_t limit : {rlim_t{1}, rlim_t{2}}) {
        SCOPED_TRACE(limit);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit processes{limit, limit};
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 ||
                ::setrlimit(RLIMIT_NPROC, &processes) != 0) {
                ::_exit(3);
            }
            constexpr std::size_t kItems = 7;
            std::vector<int> worked(kItems, 0);
            std::vector<std::size_t> reported;
            std::mutex mutex;
            cli::RunInLanes(
                kItems, 4,
                [&](std::size_t, std::size_t item) {
                    const std::lock_guard lock(mutex);
                    ++worked[item];
                    cli::ItemOutcome outcome;
                    outcome.done = true;
                    return outcome;
                },
                [&](std::size_t item, const cli::ItemOutcome& outcome) {
                    if (outcome.done) reported.push_back(item);
                });
            std::vector<std::size_t> inOrder(kItems);
            for (std::size_t i = 0; i < kItems; ++i) inOrder[i] = i;
            const bool once =
                std::all_of(worked.begin(), worked.end(), [](int n) { return n == 1; });
            ::_exit(once && reported == inOrder ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace tresolin::testing
