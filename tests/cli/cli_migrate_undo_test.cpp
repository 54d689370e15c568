// Legacy files moved to age in place by migrate, black-box: what age opens is the exact
// plaintext, undo gives the exact legacy bytes back, a key that does not fit changes nothing,
// and a run killed at any moment leaves each file legacy or the complete age file.

#include "AgeCliFixture.h"

namespace cli_test {
namespace {

class MigrationRoundTripTest : public AgeCliTest,
                               public ::testing::WithParamInterface<HeaderKind> {};

// Empty (the header alone), not a multiple of four (the extended encoding's short tail), and
// four age chunks with one byte in the last.
TEST_P(MigrationRoundTripTest, AgeOpensThePlaintextAndUndoGivesTheLegacyBytesBack) {
    REQUIRE_AGE();
    const HeaderKind& kind = GetParam();
    GenerateKey("KEY20261215.cpr");
    const std::string ours = OurIdentity("ours.txt");
    const std::string theirs = AgesIdentity("theirs.txt");
    for (const std::size_t size : {std::size_t{0}, std::size_t{5003}, 3 * kChunk + 1}) {
        SCOPED_TRACE(size);
        const Bytes plain = RandomBytes(size, static_cast<unsigned>(size) + 40);
        const Bytes legacy = LegacyFile("brief.bin", plain, "KEY20261215.cpr", kind);
        GiveAway(PathOf("brief.bin"), 0640);
        const std::set<std::string> names = Listing();

        const Result m = Run({"migrate", "-k", "KEY20261215.cpr", "--recipient", ours,
                              "--recipient", theirs, "brief.bin"});
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_TRUE(m.err.empty()) << m.err;
        EXPECT_EQ(ReadText(PathOf("brief.bin")).rfind("age-encryption.org/v1\n", 0), 0u);
        EXPECT_TRUE(AgeOpens("brief.bin", "theirs.txt", plain));
        EXPECT_EQ(Listing(), names);
        ExpectGivenAway(PathOf("brief.bin"), 0640);
        const Result probe = Run({"probe", "brief.bin"});
        EXPECT_EQ(probe.out, "5\tbrief.bin\n");

        const Result u = Run({"undo", "--identity", "ours.txt", "brief.bin"});
        ASSERT_EQ(u.status, 0) << u.err;
        EXPECT_TRUE(Read("brief.bin") == legacy) << "undo gave other bytes than the legacy file";
        ExpectGivenAway(PathOf("brief.bin"), 0640);
        EXPECT_EQ(Listing(), names);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MigrationRoundTripTest, ::testing::ValuesIn(HeaderKinds()),
                         HeaderKindName);

// The age file opens in place here too, and armour and a recipients file go with migrate.
TEST_F(AgeCliTest, MigrateToRecipientsFileAndArmourOpensInPlaceHere) {
    REQUIRE_AGE();
    GenerateKey("KEY20261215.cpr");
    const std::string team =
        "# the team\n" + OurIdentity("ours.txt") + "\n\n" + AgesIdentity("theirs.txt") + "\n";
    Write("team.txt", Bytes(team.begin(), team.end()));
    const Bytes plain = KnownTypeFile("txt");
    LegacyFile("brief.txt", plain, "KEY20261215.cpr", HeaderKinds()[2]);
    const Result m = Run({"migrate", "-k", "KEY20261215.cpr", "--recipients-file", "team.txt",
                          "--armor", "brief.txt"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(ReadText(PathOf("brief.txt")).rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
    EXPECT_TRUE(AgeOpens("brief.txt", "ours.txt", plain));
    EXPECT_TRUE(AgeOpens("brief.txt", "theirs.txt", plain));
    const Result d = Run({"decrypt", "--identity", "ours.txt", "brief.txt"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(Read("brief.txt"), plain);
}

// A passphrase from a file, for scripts: age asks for it on a terminal and opens the file;
// decrypt and undo here read it from the same file.
TEST_F(AgeCliTest, MigrateWithAPassphraseOpensInAgeAndUndoes) {
    REQUIRE_AGE();
    GenerateKey("KEY20261215.cpr");
    const std::string passphrase = "alte Dateien in ein neues Format";
    Write("pass", Bytes(passphrase.begin(), passphrase.end()));
    ASSERT_EQ(::chmod(PathOf("pass").c_str(), 0600), 0);
    const Bytes plain = RandomBytes(kChunk + 7, 31);
    const Bytes legacy = LegacyFile("brief.bin", plain, "KEY20261215.cpr", HeaderKinds()[0]);

    const Result m =
        Run({"migrate", "-k", "KEY20261215.cpr", "--passphrase-file", "pass", "brief.bin"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err.find(passphrase), std::string::npos);
    const Result l = Run({"probe", "-l", "brief.bin"});
    EXPECT_EQ(l.out, "5\t-\tscrypt\tbrief.bin\n");
    ASSERT_EQ(RunAnsweringPassphrases(work_, {"age", "-d", "-o", "out", "brief.bin"}, passphrase),
              0);
    EXPECT_EQ(Read("out"), plain);
    const Result s = Run({"decrypt", "--passphrase-file", "pass", "--stdout", "brief.bin"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(RawOut(), plain);

    const Result u = Run({"undo", "--passphrase-file", "pass", "brief.bin"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_TRUE(Read("brief.bin") == legacy);
}

// undo opens the age file to take a migration back: without an identity, or with one that does
// not open it, it is refused and the age file stays as it is.
TEST_F(AgeCliTest, UndoOfAMigrationNeedsWhatOpensTheAgeFile) {
    GenerateKey("KEY20261215.cpr");
    const std::string ours = OurIdentity("ours.txt");
    OurIdentity("stranger.txt");
    const Bytes legacy =
        LegacyFile("brief.bin", RandomBytes(4000, 9), "KEY20261215.cpr", HeaderKinds()[1]);
    ASSERT_EQ(Run({"migrate", "-k", "KEY20261215.cpr", "--recipient", ours, "brief.bin"}).status,
              0);
    for (const std::vector<std::string>& undo :
         {std::vector<std::string>{"undo", "brief.bin"},
          std::vector<std::string>{"undo", "--identity", "stranger.txt", "brief.bin"}}) {
        SCOPED_TRACE(undo.size());
        const FileState before = StateOf(PathOf("brief.bin"));
        const Result r = Run(undo);
        EXPECT_EQ(r.status, 1) << r.err;
        ExpectOneErrorLine(r, "brief.bin", "nichts geändert");
        ExpectUnchanged(before, PathOf("brief.bin"));
    }
    ASSERT_EQ(Run({"undo", "--identity", "ours.txt", "brief.bin"}).status, 0);
    EXPECT_TRUE(Read("brief.bin") == legacy);
}

// A legacy key that does not fit would be sealed into an authenticated file of noise: each is
// refused as decrypt refuses it, and the file stays exactly as it was.
TEST_F(AgeCliTest, MigrateRefusesAKeyThatDoesNotFitAndChangesNothing) {
    const std::string ours = OurIdentity("ours.txt");
    GenerateKey("KEY20261201.cpr");
    GenerateKey("other.cpr");
    // The same key under another date name: nothing but the header's date tells.
    fs::copy_file(PathOf("KEY20261201.cpr"), PathOf("KEY20261215.cpr"));
    const Bytes plain = KnownTypeFile("txt");
    LegacyFile("dated.txt", plain, "KEY20261201.cpr", HeaderKinds()[2]);
    LegacyFile("short.txt", plain, "KEY20261201.cpr", HeaderKinds()[1]);
    Write("plain.txt", plain);
    Write("noise.cpr", RandomBytes(kKeyFileSize, 5));
    ASSERT_EQ(Run({"encrypt", "--recipient", ours, "-o", "already.age", "plain.txt"}).status, 0);

    struct Case {
        const char* file;
        std::vector<std::string> keyOptions;
        const char* fragment;
    };
    std::vector<Case> cases = {
        {"dated.txt", {"-k", "KEY20261215.cpr"}, "20261201"},
        // A generated key read without its storage-key encryption, and a file that is no key.
        {"short.txt", {"-k", "KEY20261201.cpr", "--plain-key"}, ""},
        {"short.txt", {"-k", "noise.cpr"}, ""},
        {"short.txt", {"-k", "missing.cpr"}, ""},
        // Nothing to migrate: no legacy header, or an age file already.
        {"plain.txt", {"-k", "KEY20261201.cpr"}, ""},
        {"already.age", {"-k", "KEY20261201.cpr"}, ""},
    };
    if (!WindowsProgram()) {  // --check needs libmagic
        cases.push_back({"short.txt", {"-k", "other.cpr", "--check"}, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.keyOptions[1]);
        const FileState before = StateOf(PathOf(c.file));
        const std::set<std::string> names = Listing();
        std::vector<std::string> args = {"migrate"};
        args.insert(args.end(), c.keyOptions.begin(), c.keyOptions.end());
        args.insert(args.end(), {"--recipient", ours, c.file});
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.fragment), std::string::npos) << lines.back();
        ExpectUnchanged(before, PathOf(c.file));
        EXPECT_EQ(Listing(), names);
    }
}

// -K takes the key the folder names for certain (a 36-byte header's date); a file whose key
// is not there stays legacy, and the others are done.
TEST_F(AgeCliTest, MigrateWithAKeyFolderUsesTheKeyOfEachFile) {
    REQUIRE_AGE();
    const std::string theirs = AgesIdentity("theirs.txt");
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261201.cpr");
    GenerateKey("keys/KEY20261215.cpr");
    GenerateKey("KEY20261230.cpr");
    const Bytes a = RandomBytes(9000, 1);
    const Bytes b = RandomBytes(80000, 2);
    LegacyFile("a.bin", a, "keys/KEY20261201.cpr", HeaderKinds()[2]);
    LegacyFile("b.bin", b, "keys/KEY20261215.cpr", HeaderKinds()[3]);
    LegacyFile("c.bin", a, "KEY20261230.cpr", HeaderKinds()[2]);
    const FileState c = StateOf(PathOf("c.bin"));

    const Result r =
        Run({"migrate", "-K", "keys", "--recipient", theirs, "a.bin", "b.bin", "c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tresolin-cli: c.bin: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("a.bin"), std::string::npos) << r.err;
    EXPECT_TRUE(AgeOpens("a.bin", "theirs.txt", a));
    EXPECT_TRUE(AgeOpens("b.bin", "theirs.txt", b));
    ExpectUnchanged(c, PathOf("c.bin"));
}

// -r migrates every legacy file of a tree, each header kind, and never the key file in it.
TEST_F(AgeCliTest, MigrateRecursiveMovesATreeAndLeavesItsKeyFile) {
    REQUIRE_AGE();
    const std::string theirs = AgesIdentity("theirs.txt");
    fs::create_directories(PathOf("tree/sub/deeper"));
    GenerateKey("tree/KEY20261215.cpr");
    const Bytes key = Read("tree/KEY20261215.cpr");
    const std::vector<std::string> files = {"tree/a.bin", "tree/sub/b.bin", "tree/sub/c.bin",
                                            "tree/sub/deeper/d.bin"};
    std::map<std::string, Bytes> plain;
    for (std::size_t i = 0; i < files.size(); ++i) {
        plain[files[i]] = RandomBytes(20000 + 333 * i, 60 + static_cast<unsigned>(i));
        LegacyFile(files[i], plain[files[i]], "tree/KEY20261215.cpr", HeaderKinds()[i]);
    }
    const Result r =
        Run({"migrate", "-r", "-k", "tree/KEY20261215.cpr", "--recipient", theirs, "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& file : files) {
        EXPECT_TRUE(AgeOpens(file, "theirs.txt", plain[file])) << file;
    }
    EXPECT_TRUE(Read("tree/KEY20261215.cpr") == key) << "the key file was changed";
}

// Killed at any moment of a batch, each file is the legacy file or the complete age file,
// never anything else, and undo takes back every migration that finished.
class KilledMigrationTest : public AgeCliTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KilledMigrationTest, EachFileIsLegacyOrTheWholeAgeFile) {
    REQUIRE_AGE();
    GenerateKey("key.cpr");
    const std::string theirs = AgesIdentity("theirs.txt");
    std::vector<std::string> names;
    std::map<std::string, Bytes> plain;
    std::map<std::string, Bytes> legacy;
    for (unsigned i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        plain[name] = RandomBytes(150000, 900 + i);
        names.push_back(name);
    }
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    for (const std::string& name : names) Write(name, plain[name]);
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(Run(args).status, 0);
    for (const std::string& name : names) legacy[name] = Read(name);

    args = {"migrate", "-q", "-k", "key.cpr", "--recipient", theirs};
    args.insert(args.end(), names.begin(), names.end());
    std::mt19937 random(GetParam());
    const pid_t pid = Start(args);
    for (int i = 0; i < 60000 && Read("f0.bin") == legacy["f0.bin"]; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A batch of this size takes some tens of milliseconds here.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
    ::kill(pid, SIGKILL);
    const Result r = Finish(pid);
    ASSERT_TRUE(EndedBySignal(r.status, SIGKILL))
        << r.status << ": the batch ended before the signal; make it longer";

    std::vector<std::string> migrated;
    for (const std::string& name : names) {
        if (Read(name) == legacy[name]) continue;
        ASSERT_TRUE(AgeOpens(name, "theirs.txt", plain[name]))
            << name << " is neither the legacy file nor the age file of its plaintext";
        migrated.push_back(name);
    }
    ASSERT_FALSE(migrated.empty());
    std::vector<std::string> undo = {"undo", "--identity", "theirs.txt"};
    undo.insert(undo.end(), migrated.begin(), migrated.end());
    const Result back = Run(undo);
    EXPECT_EQ(back.status, 0) << back.err;
    for (const std::string& name : migrated) {
        EXPECT_TRUE(Read(name) == legacy[name]) << name;
    }
    // Where a new file cannot be unnamed (Windows, exFAT) the kill leaves its marked name, ours
    // to clean; nothing else may be left.
    const Result cleaned = Run({"clean", "."});
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({"key.cpr", "theirs.txt", "theirs.txt.pub"});
    EXPECT_EQ(Listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledMigrationTest, ::testing::Values(1u, 2u, 3u));

// The README's pipeline for an age copy beside a legacy file, as it is written there: with the
// right key the copy opens to the plaintext; with a key that is refused, no age file is left
// (a refused decryption writes nothing, and the encryption would keep an age file of
// nothing); an age file that was there before is kept.
TEST_F(AgeCliTest, TheReadmePipelineLeavesNoWrongAgeFile) {
    if (WindowsProgram()) GTEST_SKIP() << "a Linux shell's pipeline, with --check";
    const std::string readme = ReadText(fs::path(TRESOLIN_SOURCE_DIR) / "README.md");
    const std::size_t section = readme.find("An age copy beside the legacy file");
    ASSERT_NE(section, std::string::npos);
    const std::size_t begin = readme.find("```sh\n", section) + 6;
    const std::size_t end = readme.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    std::string script = readme.substr(begin, end - begin);
    const auto replaceAll = [&script](const std::string& from, const std::string& to) {
        for (auto at = script.find(from); at != std::string::npos;
             at = script.find(from, at + to.size())) {
            script.replace(at, from.size(), to);
        }
    };
    const std::string ours = OurIdentity("ours.txt");
    replaceAll("tresolin-cli ", Program() + " ");
    replaceAll("age1...", ours);
    replaceAll("~/age-key.txt", "ours.txt");
    Write("pipeline.sh", Bytes(script.begin(), script.end()));

    GenerateKey("KEY20261215.cpr");
    GenerateKey("right.cpr");
    const Bytes plain = KnownTypeFile("txt");
    // Encrypted with another key: KEY20261215.cpr, which the pipeline names, is the wrong one.
    const Bytes legacy = LegacyFile("brief.txt", plain, "right.cpr", HeaderKinds()[0]);
    Shell("bash pipeline.sh > /dev/null");
    EXPECT_FALSE(fs::exists(PathOf("brief.txt.age"))) << "an age file of a refused decryption";
    EXPECT_TRUE(Read("brief.txt") == legacy);

    fs::copy_file(PathOf("right.cpr"), PathOf("KEY20261215.cpr"),
                  fs::copy_options::overwrite_existing);
    Shell("bash pipeline.sh > /dev/null");
    ASSERT_TRUE(fs::exists(PathOf("brief.txt.age")));
    const Result opened = Run({"decrypt", "--identity", "ours.txt", "--stdout", "brief.txt.age"});
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(RawOut() == plain);

    const Bytes copy = Read("brief.txt.age");
    Shell("bash pipeline.sh > /dev/null");
    EXPECT_TRUE(Read("brief.txt.age") == copy)
        << "the pipeline replaced an age file it did not make";
    EXPECT_TRUE(Read("brief.txt") == legacy);
}

}  // namespace
}  // namespace cli_test
