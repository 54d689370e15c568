// Black-box runs of the built tresolin-cli: which-key and decrypt -K: which key of a folder opens
// which file, and the keys never used.

#include "CliFixture.h"

namespace {

using namespace cli_test;

struct StatTimes {
    std::int64_t mtime;
    std::int64_t ctime;
    bool operator==(const StatTimes&) const = default;
};

TEST_F(CliTest, WhichKeyNamesTheKeyOfEachFileAndDecryptRestoresThose) {
    fs::create_directory(PathOf("keys"));
    for (const char* key : {"keys/KEY20240101.cpr", "keys/key20250202.CPR", "keys/KEY20260303.cpr",
                            "elsewhere.cpr"}) {
        GenerateKey(key);
    }
    struct Archived {
        std::string name;
        std::string key;
        std::string version;
        std::string expectedKey;  // "-" when the folder holds no key for it
        std::string how;          // the start of how it was found
    };
    const std::vector<Archived> archive = {
        {"bild.png", "keys/KEY20240101.cpr", "111", "keys/KEY20240101.cpr", "Datum"},
        {"bericht.pdf", "keys/key20250202.CPR", "100", "keys/key20250202.CPR", "Inhalt: PDF"},
        {"paket.zip", "keys/KEY20260303.cpr", "100", "keys/KEY20260303.cpr", "Inhalt: Zip"},
        {"brief.txt", "keys/KEY20240101.cpr", "100", "keys/KEY20240101.cpr", "Inhalt: ASCII text"},
        {"fremd.txt", "elsewhere.cpr", "100", "-", "unsicher"},
    };
    std::map<std::string, Bytes> plain;
    for (const Archived& a : archive) {
        plain[a.name] = KnownTypeFile(a.name.substr(a.name.size() - 3));
        Write(a.name, plain[a.name]);
        ASSERT_EQ(Run({"encrypt", "-k", a.key, "--key-version", a.version, a.name}).status, 0);
    }
    std::map<std::string, Bytes> encrypted;
    std::map<std::string, StatTimes> times;
    for (const Archived& a : archive) {
        encrypted[a.name] = Read(a.name);
        struct stat info {};
        ASSERT_EQ(::stat(PathOf(a.name).c_str(), &info), 0);
        times[a.name] = {info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                         info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
    }
    const auto before = Listing();
    std::vector<std::string> which = {"which-key", "-K", "keys"};
    for (const Archived& a : archive) which.push_back(a.name);

    const Result r = Run(which);

    // One file that no key opens: said on standard error too, and the call ends with 1.
    ASSERT_EQ(r.status, 1) << r.err;
    ExpectOneErrorLine(r, "fremd.txt", "kein Schlüssel aus keys öffnet die Datei sicher");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), archive.size()) << r.out;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        const Archived& a = archive[i];
        const auto tab = lines[i].find('\t');
        const auto lastTab = lines[i].rfind('\t');
        ASSERT_NE(tab, lastTab) << lines[i];
        EXPECT_EQ(lines[i].substr(0, tab), a.expectedKey) << lines[i];
        EXPECT_EQ(lines[i].substr(tab + 1).rfind(a.how, 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lastTab + 1), a.name) << lines[i];
    }
    // Nothing was written: no file, no byte, no time.
    EXPECT_EQ(Listing(), before);
    for (const Archived& a : archive) {
        EXPECT_EQ(Read(a.name), encrypted[a.name]) << a.name;
        struct stat info {};
        ASSERT_EQ(::stat(PathOf(a.name).c_str(), &info), 0);
        EXPECT_EQ((StatTimes{info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                             info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec}),
                  times[a.name])
            << a.name;
    }

    std::vector<std::string> decrypt = {"decrypt", "-K", "keys"};
    for (const Archived& a : archive) decrypt.push_back(a.name);
    const Result d = Run(decrypt);
    EXPECT_EQ(d.status, 1);
    ExpectOneErrorLine(d, "fremd.txt", "nichts wurde geändert");
    for (const Archived& a : archive) {
        EXPECT_EQ(Read(a.name), a.expectedKey == "-" ? encrypted[a.name] : plain[a.name]) << a.name;
    }
}

// Latin-1 text: libmagic calls it "ISO-8859 text", a guess it also makes for bytes of other
// kinds, so it must never name a key.
Bytes Latin1Text() {
    std::string text;
    for (int i = 0; i < 80; ++i) {
        text +=
            "Gr\xfc\xdf"
            "e aus M\xfcnchen, \xc4rger \xfc"
            "ber \xd6l, Zeile " +
            std::to_string(i) + ".\n";
    }
    return Bytes(text.begin(), text.end());
}

// Makes `name` an encrypted file that the right key opens to noise and `wrongKey` to Latin-1
// text: what a wrong key can give by chance, made on purpose. Positions and mode are fixed so
// that the two encryptions give the same bytes.
class WrongKeyTest : public CliTest {
protected:
    // Returns the right plain bytes (noise to libmagic).
    Bytes MakeFileThatAWrongKeyReadsAsText(const std::string& name, const std::string& rightKey,
                                           const std::string& wrongKey,
                                           const std::string& version) {
        const std::vector<std::string> fixed = {"--positions", "7,11,13,17,19,23,29,31",
                                                "--no-extended", "--key-version", version};
        Write(name, Latin1Text());
        std::vector<std::string> args = {"encrypt", "-k", wrongKey};
        args.insert(args.end(), fixed.begin(), fixed.end());
        // Versions 111 and 120 write the key date into the header.
        if (version != "100") args.insert(args.end(), {"--key-date", "20261201"});
        args.push_back(name);
        EXPECT_EQ(Run(args).status, 0);
        const Result opened = Run({"decrypt", "-k", rightKey, "--other-key-date", name});
        EXPECT_EQ(opened.status, 0) << opened.err;
        const Bytes plain = Read(name);
        args = {"encrypt", "-k", rightKey};
        args.insert(args.end(), fixed.begin(), fixed.end());
        args.push_back(name);
        EXPECT_EQ(Run(args).status, 0);
        // Decrypted with the wrong key it is the text again.
        const Result wrong = Run({"decrypt", "-k", wrongKey, "--other-key-date", "--stdout", name});
        const Bytes text = Latin1Text();
        EXPECT_EQ(wrong.out, std::string(text.begin(), text.end()));
        return plain;
    }
};

// The date in a 36-byte header names the key's day. A key file of another date is not used,
// neither by -k (unless --other-key-date) nor by -K, even when its output passes for text.
TEST_F(WrongKeyTest, AKeyOfAnotherDateIsNotUsed) {
    fs::create_directory(PathOf("keys"));
    GenerateKey("KEY20261201.cpr");
    GenerateKey("keys/KEY20261215.cpr");
    const Bytes plain = MakeFileThatAWrongKeyReadsAsText("brief.dat", "KEY20261201.cpr",
                                                         "keys/KEY20261215.cpr", "111");
    const Bytes encrypted = Read("brief.dat");
    ASSERT_EQ(std::string(encrypted.begin() + 12, encrypted.begin() + 20), "20261201");

    Result r = Run({"decrypt", "-k", "keys/KEY20261215.cpr", "brief.dat"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "brief.dat", "20261201");
    EXPECT_NE(r.err.find("20261215"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--other-key-date"), std::string::npos) << r.err;
    EXPECT_EQ(Read("brief.dat"), encrypted);

    if (!WindowsProgram()) {  // -K needs libmagic
        r = Run({"which-key", "-K", "keys", "brief.dat"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.rfind("-\tunsicher", 0), 0u) << r.out;
        r = Run({"decrypt", "-K", "keys", "brief.dat"});
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "brief.dat", "nichts wurde geändert");
        EXPECT_EQ(Read("brief.dat"), encrypted);

        // The right key, once it is there, is named by the date and opens the file.
        fs::copy_file(PathOf("KEY20261201.cpr"), PathOf("keys/KEY20261201.cpr"));
        r = Run({"decrypt", "-K", "keys", "brief.dat"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Read("brief.dat"), plain);
    } else {
        ASSERT_EQ(Run({"decrypt", "-k", "KEY20261201.cpr", "brief.dat"}).status, 0);
        EXPECT_EQ(Read("brief.dat"), plain);
    }

    // The same key under another date name opens it when the user says so.
    fs::copy_file(PathOf("KEY20261201.cpr"), PathOf("KEY20261215.cpr"));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261201.cpr", "--key-version", "120", "brief.dat"}).status,
              0);
    r = Run({"decrypt", "-k", "KEY20261215.cpr", "--other-key-date", "brief.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("brief.dat"), plain);
}

// Without a date (12-byte header), a wrong key whose output libmagic guesses to be Latin-1
// text is no key: -K names none and changes nothing.
TEST_F(WrongKeyTest, AWeakVerdictNamesNoKey) {
    if (WindowsProgram()) GTEST_SKIP() << "the Windows build has no libmagic";
    fs::create_directory(PathOf("keys"));
    GenerateKey("right.cpr");
    GenerateKey("keys/other.cpr");
    MakeFileThatAWrongKeyReadsAsText("brief.dat", "right.cpr", "keys/other.cpr", "100");
    const Bytes encrypted = Read("brief.dat");

    Result r = Run({"which-key", "-K", "keys", "brief.dat"});
    EXPECT_EQ(r.status, 1) << r.err;
    ExpectOneErrorLine(r, "brief.dat", "kein Schlüssel aus keys öffnet die Datei sicher (unsicher");
    EXPECT_EQ(r.out, "-\tunsicher: kein Schlüssel ergibt einen bekannten Dateityp\tbrief.dat\n");
    r = Run({"decrypt", "-K", "keys", "brief.dat"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "brief.dat", "nichts wurde geändert");
    EXPECT_EQ(Read("brief.dat"), encrypted);
    // --check judges the same way.
    r = Run({"decrypt", "-k", "keys/other.cpr", "--check", "brief.dat"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "brief.dat", "--check");
    EXPECT_EQ(Read("brief.dat"), encrypted);
}

// A rescue copy that the window wrote is found by which-key -K and decrypt -K.
TEST_F(CliTest, KeyDirFindsTheWindowsRescueCopies) {
    if (WindowsProgram()) GTEST_SKIP() << "the Windows build has no libmagic";
    const fs::path rescue = base_ / "state" / "tresolin" / "rescue";
    fs::create_directories(rescue);
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261201.cpr");
    GenerateKey("rescued.cpr");
    fs::copy_file(PathOf("rescued.cpr"), rescue / "20261216-101500-000-KEY20261216.CPR");
    const Bytes plain = KnownTypeFile("pdf");
    Write("a.pdf", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "rescued.cpr", "a.pdf"}).status, 0);

    Result r = Run({"which-key", "-K", "keys", "a.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind((rescue / "20261216-101500-000-KEY20261216.CPR").string() + "\t", 0), 0u)
        << r.out;
    r = Run({"decrypt", "-K", "keys", "a.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.pdf"), plain);
}

// -r walks the folders among the FILEs for probe and which-key too, and -v names the key that
// decrypt -K chose for each file.
TEST_F(CliTest, ProbeAndWhichKeyWalkFoldersAndVerboseNamesTheChosenKey) {
    fs::create_directories(PathOf("keys"));
    fs::create_directories(PathOf("tree/sub"));
    GenerateKey("keys/KEY20261215.cpr");
    const Bytes plain = KnownTypeFile("txt");
    Write("tree/a.txt", plain);
    Write("tree/sub/b.txt", plain);
    ASSERT_EQ(
        Run({"encrypt", "-k", "keys/KEY20261215.cpr", "--key-version", "120", "tree/sub/b.txt"})
            .status,
        0);

    Result r = Run({"probe", "-r", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"0\t" + ProgramPath("tree/a.txt"),
                                                      "4\t" + ProgramPath("tree/sub/b.txt")}));
    EXPECT_TRUE(r.err.empty()) << r.err;

    if (WindowsProgram()) GTEST_SKIP() << "which-key by content needs libmagic";
    r = Run({"which-key", "-r", "-K", "keys", "tree"});
    EXPECT_EQ(r.status, 1) << r.err;  // no key opens the plain a.txt
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("-\t", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\ttree/a.txt")) << lines[0];
    EXPECT_NE(lines[1].find("KEY20261215.cpr\t"), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("\ttree/sub/b.txt")) << lines[1];

    r = Run({"decrypt", "-v", "-K", "keys", "tree/sub/b.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("tresolin-cli: tree/sub/b.txt: entschlüsselt mit ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("KEY20261215.cpr"), std::string::npos) << r.err;
    EXPECT_EQ(Read("tree/sub/b.txt"), plain);
}

}  // namespace
