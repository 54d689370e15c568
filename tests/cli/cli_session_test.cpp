// Black-box runs of the built tresolin-cli: What every command meets first: the storage key, and on
// Windows the wildcards cmd leaves to the program.

#include "CliFixture.h"

namespace {

using namespace cli_test;

// cmd hands wildcards to the program: the Windows build expands them itself, sorted, in the
// last part of a name only, letter case ignored, names outside ASCII intact; a pattern that
// matches nothing is named as such, and the other files are worked on. (A POSIX shell has
// expanded them before the program runs.)
TEST_F(CliTest, WindowsProgramExpandsWildcards) {
    if (!WindowsProgram()) GTEST_SKIP() << "the shell expands them here";
    const Bytes encrypted = {'C', 'P', 'A', 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    Write("b.bin", encrypted);
    Write("A.BIN", RandomBytes(20, 1));
    Write("Übersicht ä€.bin", encrypted);
    Write("c.binary", RandomBytes(20, 2));
    Write("notiz.txt", RandomBytes(20, 3));
    fs::create_directory(PathOf("unter"));
    Write("unter/d.bin", encrypted);

    const Result r = Run({"probe", "*.bin", "unter\\?.bin", "*.nix"});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0\tA.BIN\n1\tb.bin\n1\tÜbersicht ä€.bin\n1\tunter\\d.bin\n");
    ExpectOneErrorLine(r, "*.nix", "keine Datei passt zu diesem Muster");

    // "*.*" is every name, with an extension or without.
    Write("unter/LIESMICH", RandomBytes(20, 5));
    const Result all = Run({"probe", "unter\\*.*"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "1\tunter\\d.bin\n0\tunter\\LIESMICH\n");
}

// The Windows build has no file type judge (libmagic): which-key and decrypt -K say so, and
// choose only a key that the 36-byte header's date names; --check is refused.
TEST_F(CliTest, WindowsProgramChoosesKeysByTheHeaderDateOnly) {
    if (!WindowsProgram()) GTEST_SKIP() << "which-key is tested with the judge here";
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261215.cpr");
    const Bytes plain = RandomBytes(100, 4);
    Write("dated.bin", plain);
    Write("undated.bin", plain);
    ASSERT_EQ(
        Run({"encrypt", "-k", "keys/KEY20261215.cpr", "--key-version", "120", "dated.bin"}).status,
        0);
    ASSERT_EQ(Run({"encrypt", "-k", "keys/KEY20261215.cpr", "undated.bin"}).status, 0);
    const Bytes undated = Read("undated.bin");

    Result r = Run({"which-key", "-K", "keys", "dated.bin", "undated.bin"});
    EXPECT_EQ(r.status, 1) << r.err;  // no key is named for undated.bin
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("KEY20261215.cpr\t"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("-\t", 0), 0u) << lines[1];
    EXPECT_NE(r.err.find("libmagic"), std::string::npos) << r.err;

    r = Run({"decrypt", "-K", "keys", "dated.bin", "undated.bin"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Read("dated.bin"), plain);
    EXPECT_EQ(Read("undated.bin"), undated);

    r = Run({"decrypt", "--check", "-k", "keys/KEY20261215.cpr", "undated.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("libmagic"), std::string::npos) << r.err;
    EXPECT_EQ(Read("undated.bin"), undated);
}

// Key files are written and read with the storage key given by option or environment.
TEST_F(CliTest, StorageKeyFromOptionOrEnvironment) {
    Write("plain.cpr", PlainKeyFile(21));
    Write("other.key", RandomBytes(1028, 19));
    const std::string otherKey = PathOf("other.key").string();

    Result r = Run({"copykey", "--plain-key", "plain.cpr", "default.cpr"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"copykey", "--storage-key", "other.key", "--plain-key", "plain.cpr", "option.cpr"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"copykey", "--plain-key", "plain.cpr", "env.cpr"}, otherKey);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("option.cpr"), Read("env.cpr"));
    EXPECT_NE(Read("option.cpr"), Read("default.cpr"));

    // The same key under two storage keys: encrypted with one file, decrypted with the other.
    const Bytes data = RandomBytes(1000, 20);
    Write("a.txt", data);
    ASSERT_EQ(Run({"encrypt", "-k", "default.cpr", "a.txt"}).status, 0);
    EXPECT_NE(Read("a.txt"), data);
    r = Run({"decrypt", "--storage-key", "other.key", "-k", "option.cpr", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.txt"), data);
}

}  // namespace
