// age files made and opened in place, black-box: encrypt --recipient and --passphrase-file
// replace the file with an age file that age opens, decrypt --identity gives the plaintext
// back in place, with -r too, the file keeping its owner and rights; a damaged file or a
// wrong identity replaces nothing.

#include "AgeCliFixture.h"

namespace cli_test {
namespace {

// Runs the program on files in a work folder and compares bytes, names and file state before and
// after. The fixture adds a passphrase file, pass, and keeps its text for the prompts age shows on
// a terminal. The round trip goes through a table of cases at several sizes: a file is encrypted
// in place, opened by age as a second judge, then decrypted from what the first step left. The
// later tests start from files age made, walk a folder tree, and feed in damaged copies of one
// good file. The order of that damage table matters, since a batch at the end picks an entry by
// index.
struct InPlaceCase {
    const char* name;
    std::vector<std::string> encryptOptions;  // after encrypt, before the file
    std::vector<std::string> decryptOptions;
    const char* firstLine;
    std::vector<std::size_t> sizes;
};

class AgeInPlaceTest : public AgeCliTest {
protected:
    void SetUp() override {
        AgeCliTest::SetUp();
        const std::string passphrase = "in place und zurück";
        Write("pass", Bytes(passphrase.begin(), passphrase.end()));
        // The round trip expects an empty standard error, and a passphrase file that others may
        // read brings a warning there, so the rights are narrowed before a test runs.
        ASSERT_EQ(::chmod(PathOf("pass").c_str(), 0600), 0);
        passphrase_ = passphrase;
    }
    // The same text as in pass, for age, which is answered at its prompt and not from a file.
    std::string passphrase_;
};

TEST_F(AgeInPlaceTest, EncryptedInPlaceAgeOpensItAndDecryptGivesItBack) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    const std::string theirs = AgesIdentity("theirs.txt");
    // The sizes sit on the chunk borders: nothing, one byte, exactly one chunk, and one byte more,
    // which needs a second chunk. The recipient case encrypts to two keys so that age can open the
    // file with one and the program with the other.
    const std::vector<InPlaceCase> cases = {
        {"recipient",
         {"--recipient", ours, "--recipient", theirs},
         {"--identity", "ours.txt"},
         "age-encryption.org/v1",
         {0, 1, kChunk, kChunk + 1, 200000}},
        {"armour",
         {"--recipient", theirs, "--armor"},
         {"--identity", "theirs.txt"},
         "-----BEGIN AGE ENCRYPTED FILE-----",
         {0, 3 * kChunk + 5}},
        {"passphrase",
         {"--passphrase-file", "pass"},
         {"--passphrase-file", "pass"},
         "age-encryption.org/v1",
         {kChunk - 1}},
    };
    for (const InPlaceCase& c : cases) {
        for (const std::size_t size : c.sizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            const Bytes plain = RandomBytes(size, static_cast<unsigned>(size) + 17);
            Write("file.bin", plain);
            GiveAway(PathOf("file.bin"), 0640);
            // Taken after file.bin is written and before the run, so a temporary file left behind
            // by either direction shows as a difference.
            const std::set<std::string> names = Listing();
            std::vector<std::string> args = {"encrypt"};
            args.insert(args.end(), c.encryptOptions.begin(), c.encryptOptions.end());
            args.push_back("file.bin");
            const Result e = Run(args);
            ASSERT_EQ(e.status, 0) << e.err;
            EXPECT_TRUE(e.err.empty()) << e.err;
            EXPECT_EQ(Lines(ReadText(PathOf("file.bin"))).front(), c.firstLine);
            EXPECT_EQ(Listing(), names);
            ExpectGivenAway(PathOf("file.bin"), 0640);
            // The first decrypt option tells how age is asked. Both recipient tables include
            // theirs.txt, so age opens those files with it; a passphrase has to be typed at a
            // terminal.
            if (c.decryptOptions[0] == "--identity") {
                EXPECT_TRUE(AgeOpens("file.bin", "theirs.txt", plain));
            } else {
                fs::remove(PathOf("out"));
                ASSERT_EQ(RunAnsweringPassphrases(work_, {"age", "-d", "-o", "out", "file.bin"},
                                                  passphrase_),
                          0);
                // A missing out counts as empty bytes, which cannot equal the plaintext here, as
                // this case has the one size kChunk - 1. The file is removed afterwards because
                // the listing is compared with names once more below.
                EXPECT_TRUE((fs::exists(PathOf("out")) ? Read("out") : Bytes{}) == plain);
                fs::remove(PathOf("out"));
            }

            // Works on file.bin as the encryption left it. The bytes are compared inside
            // EXPECT_TRUE so that a failure does not print up to 200000 of them.
            args = {"decrypt"};
            args.insert(args.end(), c.decryptOptions.begin(), c.decryptOptions.end());
            args.push_back("file.bin");
            const Result d = Run(args);
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_TRUE(d.err.empty()) << d.err;
            EXPECT_TRUE(Read("file.bin") == plain) << "decrypted to other bytes";
            EXPECT_EQ(Listing(), names);
            ExpectGivenAway(PathOf("file.bin"), 0640);
        }
    }
}

// Files age made open in place here.
TEST_F(AgeInPlaceTest, AgesFilesDecryptInPlace) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    const Bytes plain = RandomBytes(2 * kChunk + 9, 12);
    for (const std::string armour : {"", "-a "}) {
        SCOPED_TRACE(armour);
        Write("plain", plain);
        // After the first round file.age holds plaintext. Removing it makes sure that the second
        // round decrypts what age has just written.
        fs::remove(PathOf("file.age"));
        ASSERT_EQ(Shell("age " + armour + "-r " + ours + " -o file.age plain"), 0);
        const Result d = Run({"decrypt", "--identity", "ours.txt", "file.age"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(Read("file.age") == plain);
    }
}

// -r in place both ways, over a tree.
TEST_F(AgeInPlaceTest, RecursiveInPlaceBothWays) {
    REQUIRE_AGE();
    fs::create_directories(PathOf("tree/sub"));
    const std::string ours = OurIdentity("ours.txt");
    const std::vector<std::string> files = {"tree/a.bin", "tree/sub/b.bin", "tree/sub/c.txt"};
    std::map<std::string, Bytes> plain;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The sizes come to 1000, 71000 and 141000 bytes, which is one, two and three of age's 64
        // KiB chunks, spread over two folder levels.
        plain[files[i]] = RandomBytes(1000 + 70000 * i, 50 + static_cast<unsigned>(i));
        Write(files[i], plain[files[i]]);
    }
    const Result e = Run({"encrypt", "-r", "--recipient", ours, "tree"});
    ASSERT_EQ(e.status, 0) << e.err;
    for (const std::string& file : files) {
        EXPECT_TRUE(AgeOpens(file, "ours.txt", plain[file])) << file;
    }
    const Result d = Run({"decrypt", "-r", "--identity", "ours.txt", "tree"});
    // Not an ASSERT, so the files are still compared one by one after a failed run.
    EXPECT_EQ(d.status, 0) << d.err;
    for (const std::string& file : files) EXPECT_TRUE(Read(file) == plain[file]) << file;
}

// In place nothing is replaced unless the whole file authenticated: each damage and a wrong
// identity exit 1 with a line that says which, the file as it was.
TEST_F(AgeInPlaceTest, DamagedCutOrForeignFilesAreLeftAsTheyWere) {
    REQUIRE_AGE();
    const std::string ours = OurIdentity("ours.txt");
    OurIdentity("stranger.txt");
    const Bytes plain = RandomBytes(3 * kChunk + 100, 21);
    Write("plain", plain);
    ASSERT_EQ(Shell("age -r " + ours + " -o good.age plain"), 0);
    const Bytes good = Read("good.age");
    // Offsets into good: the header's MAC line, the payload after the header, and the second
    // chunk. They place the damage below, so a MAC line that was not found has to end the test
    // first.
    const auto [macLine, payload, chunkOne] = LayoutOf(good);
    ASSERT_NE(macLine, std::string::npos);
    const auto flipped = [&](std::size_t at, std::uint8_t bit) {
        Bytes b = good;
        b[at] ^= bit;
        return b;
    };

    struct Case {
        const char* name;
        Bytes file;
        const char* identity;
        const char* fragment;
    };
    // The plaintext ends in a chunk of 100 bytes plus a 16-byte tag. Cutting 116 bytes leaves
    // three whole chunks with no final one, which is told apart as cut off; cutting 50 leaves 66
    // bytes whose tag no longer fits.
    const std::vector<Case> cases = {
        {"header-mac", flipped(macLine + 6, 0x01), "ours.txt", "beschädigter Kopf"},
        {"stanza-body", flipped(macLine - 3, 0x02), "ours.txt", ""},
        {"nonce", flipped(payload + 3, 0x01), "ours.txt", "beschädigter Inhalt"},
        {"chunk", flipped(chunkOne + 10, 0x80), "ours.txt", "beschädigter Inhalt"},
        {"last-chunk", flipped(good.size() - 1, 0x01), "ours.txt", "beschädigter Inhalt"},
        {"cut-after-a-chunk", Bytes(good.begin(), good.end() - (100 + 16)), "ours.txt",
         "abgeschnittener Inhalt"},
        {"cut-inside-a-chunk", Bytes(good.begin(), good.end() - 50), "ours.txt", "Inhalt"},
        {"header-only", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(payload)),
         "ours.txt", "Inhalt"},
        {"trailing",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "ours.txt", "beschädigter Inhalt"},
        {"stranger", good, "stranger.txt", "keine Identität passt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("file.age", c.file);
        if (!WindowsProgram()) {
            ASSERT_EQ(::chmod(PathOf("file.age").c_str(), 0640), 0);
        }
        const FileState before = StateOf(PathOf("file.age"));
        const std::set<std::string> names = Listing();
        const Result r = Run({"decrypt", "--identity", c.identity, "file.age"});
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "file.age", c.fragment);
        ExpectUnchanged(before, PathOf("file.age"));
        EXPECT_EQ(Listing(), names);
        // age agrees that the file does not open.
        EXPECT_NE(Shell(std::string("age -d -i ") + c.identity + " file.age > /dev/null"), 0);
    }

    // In a call with good files the damaged one alone is left; the others are done.
    Write("damaged.age", cases[3].file);
    // The entry cases[3], just written as damaged.age, is "chunk", counted from 0. A case put in
    // ahead of it would change what this batch tests and the message expected below.
    fs::copy_file(PathOf("good.age"), PathOf("second.age"));
    // The damaged file stands between two good ones, so second.age shows that the run goes on
    // after a failure, while the exit status still reports it.
    const Result batch =
        Run({"decrypt", "--identity", "ours.txt", "good.age", "damaged.age", "second.age"});
    EXPECT_EQ(batch.status, 1);
    ExpectOneErrorLine(batch, "damaged.age", "beschädigter Inhalt");
    EXPECT_TRUE(Read("good.age") == plain);
    EXPECT_TRUE(Read("second.age") == plain);
    EXPECT_TRUE(Read("damaged.age") == cases[3].file);
}

}  // namespace
}  // namespace cli_test
