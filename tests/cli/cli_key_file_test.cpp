// Black-box runs of the built tresolin-cli: genkey and copykey: key files written whole, never
// replaced unasked.

#include "CliFixture.h"

namespace {

using namespace cli_test;

TEST_F(CliTest, GenkeyWritesAnEncryptedKeyThatWorks) {
    const Result r = Run({"genkey", "new.cpr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
    const Bytes key = Read("new.cpr");
    ASSERT_EQ(key.size(), kKeyFileSize);
    EXPECT_TRUE(std::all_of(key.begin() + 2048, key.begin() + 32768,
                            [](std::uint8_t b) { return b == 0xA2; }));
    EXPECT_TRUE(std::all_of(key.begin() + 34816, key.begin() + 65532,
                            [](std::uint8_t b) { return b == 0xA2; }));
    EXPECT_EQ(fs::status(PathOf("new.cpr")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const Bytes plain = RandomBytes(4321, 14);
    Write("a.txt", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "new.cpr", "a.txt"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "new.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), plain);
}

TEST_F(CliTest, GenkeyKeepsTheNameAsGiven) {
    ASSERT_EQ(Run({"genkey", "mykey"}).status, 0);
    EXPECT_EQ(Listing(), std::set<std::string>{"mykey"});
    EXPECT_EQ(fs::file_size(PathOf("mykey")), kKeyFileSize);
}

struct ExistingOutputCase {
    const char* name;
    std::vector<std::string> args;  // without --force
};
void PrintTo(const ExistingOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class ExistingOutputTest : public CliTest,
                           public ::testing::WithParamInterface<ExistingOutputCase> {};

// A key file may hold the only key to a user's files: it is replaced only with --force.
TEST_P(ExistingOutputTest, ReplacedOnlyWithForce) {
    GenerateKey("in.cpr");
    const Bytes old = RandomBytes(123, 15);
    Write("out.cpr", old);

    Result r = Run(GetParam().args);
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "out.cpr", "--force");
    EXPECT_EQ(Read("out.cpr"), old);
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.cpr", "out.cpr"}));

    std::vector<std::string> forced = GetParam().args;
    forced.insert(forced.begin() + 1, "--force");
    r = Run(forced);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(Read("out.cpr").size(), kKeyFileSize);
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.cpr", "out.cpr"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingOutputTest,
                         ::testing::Values(ExistingOutputCase{"Genkey", {"genkey", "out.cpr"}},
                                           ExistingOutputCase{"Copykey",
                                                              {"copykey", "in.cpr", "out.cpr"}}),
                         [](const ::testing::TestParamInfo<ExistingOutputCase>& info) {
                             return std::string(info.param.name);
                         });

// A folder or a device is never replaced, --force or not, so the refusal does not offer
// --force; the file worked on and the folder stay as they were.
TEST_F(CliTest, OutputThatIsAFolderOrADeviceIsRefusedWithoutOfferingForce) {
    GenerateKey("in.cpr");
    const Bytes plain = RandomBytes(300, 18);
    Write("file.bin", plain);
    fs::create_directory(PathOf("a-folder"));
    const std::string device = WindowsProgram() ? "NUL" : "/dev/null";
    struct Case {
        std::vector<std::string> args;  // --force goes in after the command
        std::string reportedName;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"genkey", "a-folder"}, "a-folder", "ist ein Ordner, keine Datei; nichts geschrieben"},
        {{"copykey", "in.cpr", "a-folder"},
         "a-folder",
         "ist ein Ordner, keine Datei; nichts geschrieben"},
        {{"genkey", device}, device, "ist ein Gerät, keine Datei; nichts geschrieben"},
        {{"encrypt", "-k", "in.cpr", "-o", "a-folder", "file.bin"},
         "file.bin",
         "-o a-folder: ist ein Ordner, keine Datei; nichts geschrieben"},
        {{"decrypt", "-k", "in.cpr", "-o", device, "file.bin"},
         "file.bin",
         "-o " + device + ": ist ein Gerät, keine Datei; nichts geschrieben (--stdout"},
    };
    for (const Case& c : cases) {
        for (const bool force : {false, true}) {
            std::vector<std::string> args = c.args;
            if (force) args.insert(args.begin() + 1, "--force");
            SCOPED_TRACE(::testing::PrintToString(args));
            const Result r = Run(args);
            EXPECT_EQ(r.status, 1);
            ExpectOneErrorLine(r, c.reportedName, c.message);
            EXPECT_EQ(r.err.find("--force"), std::string::npos) << r.err;
            EXPECT_EQ(Read("file.bin"), plain);
            EXPECT_EQ(Listing(), (std::set<std::string>{"a-folder", "file.bin", "in.cpr"}));
            EXPECT_TRUE(fs::is_empty(PathOf("a-folder")));
        }
    }
    if (!WindowsProgram()) {
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// A key file whose name differs only in letter case counts as existing and is named; with
// --force the key goes under the name given, and the other file stays.
TEST_F(CliTest, CaseVariantOfTheOutputIsNamedAndKept) {
    const Bytes old = RandomBytes(77, 17);
    Write("OUT.CPR", old);

    Result r = Run({"genkey", "out.cpr"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "OUT.CPR", "--force");
    EXPECT_EQ(Listing(), std::set<std::string>{"OUT.CPR"});

    r = Run({"genkey", "--force", "out.cpr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("out.cpr").size(), kKeyFileSize);
    EXPECT_EQ(Read("OUT.CPR"), old);
}

// The component asks before it saves a name N when N.cpr exists; the answer is --force.
TEST_F(CliTest, GenkeyAnswersTheReplacementQuestionWithForce) {
    const Bytes sibling = RandomBytes(50, 16);
    Write("k.cpr", sibling);

    Result r = Run({"genkey", "k"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "k", "ACHTUNG die folgende Datei exsistiert bereits.");
    EXPECT_NE(r.err.find("Soll Sie ersetzt werden?"), std::string::npos);
    EXPECT_EQ(Listing(), std::set<std::string>{"k.cpr"});

    r = Run({"genkey", "--force", "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(PathOf("k")), kKeyFileSize);
    EXPECT_EQ(Read("k.cpr"), sibling);
}

TEST_F(CliTest, KeyFileOutputFailures) {
    GenerateKey("in.cpr");
    struct Case {
        std::vector<std::string> args;
        const char* reportedName;
        const char* message;
    };
    const std::vector<Case> cases = {
        // An encrypted key is never written to drive A.
        {{"genkey", "A:new.cpr"}, "A:new.cpr", kDriveRuleLine},
        {{"copykey", "in.cpr", "A:new.cpr"}, "A:new.cpr", kDriveRuleLine},
        {{"genkey", "no-folder/new.cpr"}, "no-folder/new.cpr", "nicht gefunden"},
        {{"copykey", "missing.cpr", "new.cpr"}, "missing.cpr", "die Schlüsseldatei gibt es nicht"},
        {{"copykey", "a-folder", "new.cpr"}, "a-folder", ""},
    };
    fs::create_directory(PathOf("a-folder"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, c.reportedName, c.message);
        EXPECT_EQ(Listing(), (std::set<std::string>{"a-folder", "in.cpr"}));
    }
}

TEST_F(CliTest, CopykeyReproducesAnEncryptedKeyFile) {
    GenerateKey("in.cpr");
    const Result r = Run({"copykey", "in.cpr", "out.cpr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(Read("out.cpr"), Read("in.cpr"));
}

// A plain key copied to an encrypted key file is the same key: what one encrypts, the other
// decrypts.
TEST_F(CliTest, CopykeyEncryptsAPlainKeyFile) {
    const Bytes plainKey = PlainKeyFile(17);
    Write("plain.cpr", plainKey);
    ASSERT_EQ(Run({"copykey", "--plain-key", "plain.cpr", "enc.cpr"}).status, 0);

    const Bytes encKey = Read("enc.cpr");
    ASSERT_EQ(encKey.size(), kKeyFileSize);
    // Tables encrypted, filler and trailer as they were.
    EXPECT_FALSE(std::equal(plainKey.begin(), plainKey.begin() + 2048, encKey.begin()));
    EXPECT_FALSE(
        std::equal(plainKey.begin() + 32768, plainKey.begin() + 34816, encKey.begin() + 32768));
    EXPECT_TRUE(
        std::equal(plainKey.begin() + 2048, plainKey.begin() + 32768, encKey.begin() + 2048));
    EXPECT_TRUE(std::equal(plainKey.begin() + 34816, plainKey.end(), encKey.begin() + 34816));

    const Bytes data = RandomBytes(70000, 18);
    Write("a.txt", data);
    ASSERT_EQ(Run({"encrypt", "-k", "enc.cpr", "a.txt"}).status, 0);
    EXPECT_NE(Read("a.txt"), data);
    const Result r = Run({"decrypt", "--plain-key", "-k", "plain.cpr", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.txt"), data);
}

// copykey reads a damaged key as the window does, says so, and saves it whole.
TEST_F(CliTest, CopykeyLoadsACutKeyFileAndSaysSo) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    Write("cut.cpr", Bytes(key.begin(), key.begin() + 30000));

    const Result r = Run({"copykey", "cut.cpr", "whole.cpr"});

    EXPECT_EQ(r.status, 0) << r.err;
    ExpectOneErrorLine(r, "cut.cpr", "30000 Bytes statt 65540");
    const Bytes whole = Read("whole.cpr");
    ASSERT_EQ(whole.size(), kKeyFileSize);
    // The stored tables (column by column) keep the bytes the file had.
    EXPECT_TRUE(std::equal(key.begin(), key.begin() + 2048, whole.begin()));
    EXPECT_EQ(Read("cut.cpr").size(), 30000u);
}

// A key read with the wrong storage-key setting is another key: it never takes the place of a
// key file, least of all of the one it was read from. A new file is still written (with the
// warning), and --unchecked-key replaces all the same.
TEST_F(CliTest, CopykeyNeverReplacesAKeyFileWithAWronglyReadKey) {
    GenerateKey("key.cpr");
    GenerateKey("other.cpr");
    const Bytes key = Read("key.cpr");
    const Bytes other = Read("other.cpr");

    const Result self = Run({"copykey", "--force", "--plain-key", "key.cpr", "key.cpr"});
    EXPECT_EQ(self.status, 1);
    ExpectOneErrorLine(self, "key.cpr", "selbst; nichts geschrieben");
    // The same file, also when neither setting would read it wrongly.
    EXPECT_EQ(Run({"copykey", "--force", "key.cpr", "key.cpr"}).status, 1);
    EXPECT_EQ(Read("key.cpr"), key);

    const Result over = Run({"copykey", "--force", "--plain-key", "key.cpr", "other.cpr"});
    EXPECT_EQ(over.status, 1);
    ExpectOneErrorLine(over, "key.cpr", "other.cpr nicht ersetzt (--unchecked-key");
    EXPECT_EQ(Read("other.cpr"), other);

    const Result fresh = Run({"copykey", "--plain-key", "key.cpr", "new.cpr"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    ExpectOneErrorLine(fresh, "key.cpr", "Warnung: enthält keinen erzeugten Schlüssel");
    EXPECT_EQ(Read("new.cpr").size(), kKeyFileSize);

    const Result forced =
        Run({"copykey", "--force", "--plain-key", "--unchecked-key", "key.cpr", "other.cpr"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(Read("other.cpr"), other);
    EXPECT_EQ(Read("key.cpr"), key);
}

}  // namespace
