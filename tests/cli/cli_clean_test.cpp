// clean: what stopped runs left (their marked new files) is removed from the folders given,
// with -r from the folders inside too, never through a link and never a file of the user; a
// file that a run still holds stays.

#include "CliFixture.h"

namespace {

using namespace cli_test;

class CleanTest : public CliTest {
protected:
    std::set<std::string> NamesIn(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(CleanTest, RemovesOnlyWhatStoppedRunsLeft) {
    const std::string left = ".~tresolin.Brief.txt.TMP";
    fs::create_directories(PathOf("stick/fotos/2026"));
    fs::create_directories(PathOf("elsewhere"));
    for (const std::string folder : {"stick", "stick/fotos/2026", "elsewhere"}) {
        Write(folder + "/" + left, RandomBytes(5000, 1));
        Write(folder + "/Brief.txt", RandomBytes(300, 2));
        Write(folder + "/Brief.TMP", RandomBytes(30, 3));  // the user's own
    }
    Write("stick/.~tresolin.Brief.txt~3.TMP", RandomBytes(10, 4));
    fs::create_directory(PathOf("stick/.~tresolin.ordner.TMP"));  // a folder is no leftover
    fs::create_directory_symlink("../elsewhere", PathOf("stick/verweis"));

    const Result flat = Run({"clean", "-v", "stick"});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(NamesIn("stick"), (std::set<std::string>{"Brief.TMP", "Brief.txt", "fotos",
                                                       ".~tresolin.ordner.TMP", "verweis"}));
    EXPECT_EQ(Lines(flat.err).size(), 2u) << flat.err;
    EXPECT_NE(flat.err.find(ProgramPath("stick/" + left) + ": "), std::string::npos) << flat.err;
    EXPECT_TRUE(fs::exists(PathOf("stick/fotos/2026/" + left)));

    const Result deep = Run({"clean", "-r", "stick"});
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_TRUE(deep.err.empty()) << deep.err;
    EXPECT_EQ(NamesIn("stick/fotos/2026"), (std::set<std::string>{"Brief.TMP", "Brief.txt"}));
    // Not through the link to a folder outside.
    EXPECT_EQ(NamesIn("elsewhere"), (std::set<std::string>{"Brief.TMP", "Brief.txt", left}));
    EXPECT_EQ(Read("stick/Brief.txt"), RandomBytes(300, 2));
    EXPECT_EQ(Read("stick/Brief.TMP"), RandomBytes(30, 3));
}

// A run at work holds its new file (a lock here, as a run takes it): the file stays, and -v
// says why.
TEST_F(CleanTest, LeavesAFileThatARunHolds) {
    if (WindowsProgram()) GTEST_SKIP() << "a run there holds its file by sharing, not by a lock";
    const std::string left = ".~tresolin.gross.bin.TMP";
    Write(left, RandomBytes(5000, 1));
    const int held = ::open(PathOf(left).c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
    const Result r = Run({"clean", "-v", "."});
    ::close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(left + ": "), std::string::npos) << r.err;
    EXPECT_EQ(Read(left), RandomBytes(5000, 1));
    EXPECT_EQ(Run({"clean", "."}).status, 0);
    EXPECT_FALSE(fs::exists(PathOf(left)));
}

TEST_F(CleanTest, AFolderThatIsNoneIsAnErrorAndTheOthersAreCleaned) {
    Write("Brief.txt", RandomBytes(30, 1));
    fs::create_directory(PathOf("stick"));
    Write("stick/.~tresolin.a.TMP", RandomBytes(30, 2));
    const Result r = Run({"clean", "Brief.txt", "nichts", "stick"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
    EXPECT_NE(r.err.find("Brief.txt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nichts: "), std::string::npos) << r.err;
    EXPECT_TRUE(NamesIn("stick").empty());
    EXPECT_EQ(Read("Brief.txt"), RandomBytes(30, 1));
    EXPECT_EQ(Run({"clean"}).status, 2);
}

// A run removes what stopped runs left beside its files, but never a file it was asked to work
// on, whatever its name: named as it is, in other letter case, or through a link.
TEST_F(CleanTest, AFileOfTheCallIsNeverTakenForALeftover) {
    GenerateKey("key.cpr");
    const Bytes mine = RandomBytes(4000, 7);
    const Bytes linked = RandomBytes(5000, 8);
    fs::create_directories(PathOf("a"));
    fs::create_directories(PathOf("b"));
    Write("a/.~tresolin.brief.TMP", mine);
    Write("b/.~tresolin.alt.TMP", linked);
    std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"a/.~tresolin.brief.TMP"}, "a/.~tresolin.brief.TMP"},
        {{"a/.~TRESOLIN.BRIEF.tmp"}, "a/.~tresolin.brief.TMP"},  // a name in other case
    };
    if (!WindowsProgram()) {
        fs::create_symlink(".~tresolin.alt.TMP", PathOf("b/brief.txt"));
        cases.push_back({{"b/brief.txt"}, "b/.~tresolin.alt.TMP"});
    }
    for (const auto& [files, worked] : cases) {
        SCOPED_TRACE(files.front());
        // The other case names no file where letter case counts.
        if (files.front().find("TRESOLIN") != std::string::npos && !fs::exists(PathOf(files[0]))) {
            continue;
        }
        std::vector<std::string> args = {"encrypt", "-v", "-k", "key.cpr"};
        args.insert(args.end(), files.begin(), files.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(PathOf(worked)));
        const Bytes& plain = worked.starts_with("a/") ? mine : linked;
        EXPECT_EQ(Read(worked).size(), 12 + BodySize(plain.size(), true));
        EXPECT_EQ(Run({"decrypt", "-k", "key.cpr", worked}).status, 0);
        EXPECT_EQ(Read(worked), plain);
    }
}

// -r meets what stopped runs left inside the tree: it is removed, never worked on as a file of
// the user's (encrypted, it could not be told from one any more), also in a folder that holds
// nothing else.
TEST_F(CleanTest, RecursiveRunRemovesLeftoversInsteadOfWorkingOnThem) {
    GenerateKey("key.cpr");
    const std::string left = ".~tresolin.Brief.txt.TMP";
    fs::create_directories(PathOf("tree/a"));
    fs::create_directories(PathOf("tree/b"));
    const Bytes plain = RandomBytes(3000, 11);
    Write("tree/a/Brief.txt", plain);
    Write("tree/a/" + left, RandomBytes(3000, 12));
    Write("tree/b/" + left, RandomBytes(3000, 13));
    for (const char* command : {"encrypt", "decrypt"}) {
        SCOPED_TRACE(command);
        const Result r = Run({command, "-r", "-k", "key.cpr", "tree"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(NamesIn("tree/a"), (std::set<std::string>{"Brief.txt"}));
        EXPECT_TRUE(NamesIn("tree/b").empty());
        Write("tree/a/" + left, RandomBytes(3000, 12));
        Write("tree/b/" + left, RandomBytes(3000, 13));
    }
    EXPECT_EQ(Read("tree/a/Brief.txt"), plain);
}

}  // namespace
