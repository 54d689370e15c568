// A legacy file encrypted again with another key by rekey, black-box: the new key opens it,
// its header keeps its kind and mode with new positions, undo gives the file under the old key
// back to the byte, and a key that does not fit changes nothing.

#include "AgeCliFixture.h"

namespace cli_test {
namespace {

class RekeyRoundTripTest : public AgeCliTest, public ::testing::WithParamInterface<HeaderKind> {};

TEST_P(RekeyRoundTripTest, TheNewKeyOpensItAndUndoGivesTheFileUnderTheOldKeyBack) {
    const HeaderKind& kind = GetParam();
    GenerateKey("KEY20261201.cpr");
    GenerateKey("KEY20261215.cpr");
    for (const std::size_t size : {std::size_t{0}, std::size_t{70001}}) {
        SCOPED_TRACE(size);
        const Bytes plain = RandomBytes(size, static_cast<unsigned>(size) + 3);
        const Bytes old = LegacyFile("brief.bin", plain, "KEY20261201.cpr", kind);
        GiveAway(PathOf("brief.bin"), 0604);
        const std::set<std::string> names = Listing();

        const Result r =
            Run({"rekey", "-k", "KEY20261201.cpr", "--new-key", "KEY20261215.cpr", "brief.bin"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        const Bytes rekeyed = Read("brief.bin");
        ASSERT_EQ(rekeyed.size(), old.size());
        EXPECT_EQ(std::string(rekeyed.begin(), rekeyed.begin() + 3), std::string("CP") + kind.mode);
        EXPECT_NE(Bytes(rekeyed.begin() + 3, rekeyed.begin() + 11),
                  Bytes(old.begin() + 3, old.begin() + 11))
            << "the same key positions again";
        if (kind.headerSize == 36) {
            // The header names the key that now opens the file.
            EXPECT_EQ(std::string(rekeyed.begin() + 12, rekeyed.begin() + 20), "20261215");
            EXPECT_EQ(rekeyed[20], 0xFF);
        }
        EXPECT_EQ(Listing(), names);
        ExpectGivenAway(PathOf("brief.bin"), 0604);
        const Result opened = Run({"decrypt", "-k", "KEY20261215.cpr", "--stdout", "brief.bin"});
        ASSERT_EQ(opened.status, 0) << opened.err;
        EXPECT_TRUE(RawOut() == plain) << "the new key opens it to other bytes";

        const Result u = Run({"undo", "brief.bin"});
        ASSERT_EQ(u.status, 0) << u.err;
        EXPECT_TRUE(Read("brief.bin") == old) << "undo gave other bytes than the old file";
        ExpectGivenAway(PathOf("brief.bin"), 0604);
        EXPECT_EQ(Listing(), names);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RekeyRoundTripTest, ::testing::ValuesIn(HeaderKinds()),
                         HeaderKindName);

// Each key that does not fit, the old one or the new one, is refused and the file stays as it
// was.
TEST_F(AgeCliTest, RekeyRefusesAKeyThatDoesNotFitAndChangesNothing) {
    GenerateKey("KEY20261201.cpr");
    GenerateKey("new.cpr");
    fs::copy_file(PathOf("KEY20261201.cpr"), PathOf("KEY20261230.cpr"));
    const Bytes plain = KnownTypeFile("txt");
    LegacyFile("dated.txt", plain, "KEY20261201.cpr", HeaderKinds()[3]);
    LegacyFile("short.txt", plain, "KEY20261201.cpr", HeaderKinds()[0]);
    Write("plain.txt", plain);
    Write("noise.cpr", RandomBytes(kKeyFileSize, 8));

    struct Case {
        const char* file;
        const char* oldKey;
        const char* newKey;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {"dated.txt", "KEY20261230.cpr", "new.cpr", "20261201"},
        {"short.txt", "noise.cpr", "new.cpr", "noise.cpr"},
        {"short.txt", "KEY20261201.cpr", "noise.cpr", "noise.cpr"},
        {"short.txt", "KEY20261201.cpr", "missing.cpr", "missing.cpr"},
        {"short.txt", "missing.cpr", "new.cpr", "missing.cpr"},
        {"plain.txt", "KEY20261201.cpr", "new.cpr", "plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.oldKey + " " + c.newKey);
        const FileState before = StateOf(PathOf(c.file));
        const std::set<std::string> names = Listing();
        const Result r = Run({"rekey", "-k", c.oldKey, "--new-key", c.newKey, c.file});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        ExpectUnchanged(before, PathOf(c.file));
        EXPECT_EQ(Listing(), names);
    }
}

// -r rekeys a tree of every header kind and skips the key files in it, the old and the new.
TEST_F(AgeCliTest, RekeyRecursiveLeavesTheKeyFilesOfTheTree) {
    fs::create_directories(PathOf("tree/sub"));
    GenerateKey("tree/KEY20261201.cpr");
    GenerateKey("tree/sub/KEY20261215.cpr");
    const Bytes oldKey = Read("tree/KEY20261201.cpr");
    const Bytes newKey = Read("tree/sub/KEY20261215.cpr");
    const std::vector<std::string> files = {"tree/a.bin", "tree/b.bin", "tree/sub/c.bin",
                                            "tree/sub/d.bin"};
    std::map<std::string, Bytes> plain;
    for (std::size_t i = 0; i < files.size(); ++i) {
        plain[files[i]] = RandomBytes(3000 + 77 * i, 20 + static_cast<unsigned>(i));
        LegacyFile(files[i], plain[files[i]], "tree/KEY20261201.cpr", HeaderKinds()[i]);
    }
    const Result r = Run({"rekey", "-r", "-k", "tree/KEY20261201.cpr", "--new-key",
                          "tree/sub/KEY20261215.cpr", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Read("tree/KEY20261201.cpr") == oldKey);
    EXPECT_TRUE(Read("tree/sub/KEY20261215.cpr") == newKey);
    for (const std::string& file : files) {
        const Result d = Run({"decrypt", "-k", "tree/sub/KEY20261215.cpr", "--stdout", file});
        EXPECT_EQ(d.status, 0) << file << ": " << d.err;
        EXPECT_TRUE(RawOut() == plain[file]) << file;
    }
}

}  // namespace
}  // namespace cli_test
