// migrate, black-box: a legacy file of every header kind becomes, in place, the age file of its
// plaintext (which age opens), recorded with the header it lost; the legacy key is checked as a
// decryption checks it, and every refusal leaves the file as it was.

#include "CliFixture.h"

namespace cli_test {
namespace {

bool HaveAge() {
    return std::system("command -v age >/dev/null 2>&1") == 0;
}

struct MigrateCase {
    const char* name;
    std::vector<std::string> encryptOptions;
};
void PrintTo(const MigrateCase& c, std::ostream* os) {
    *os << c.name;
}

class MigrateTest : public CliTest, public ::testing::WithParamInterface<MigrateCase> {
protected:
    // A recipient of an identity made here.
    std::string Identity(const std::string& name) {
        EXPECT_EQ(Run({"age-keygen", "-o", name}).status, 0);
        const Result y = Run({"age-keygen", "-y", name});
        EXPECT_EQ(y.status, 0) << y.err;
        return Lines(y.out).empty() ? std::string() : Lines(y.out).front();
    }
    // The last line of the decryption records of this case.
    std::string LastRecord() {
        const auto lines =
            Lines(ReadText(base_ / "state" / "tresolin" / "rescue" / "decryptions.tsv"));
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_P(MigrateTest, TheLegacyFileBecomesTheAgeFileOfItsPlaintext) {
    GenerateKey("KEY20261215.cpr");
    const std::string recipient = Identity("id.txt");
    const Bytes plain = RandomBytes(3 * 65536 + 17, 81);
    Write("brief.txt", plain);
    std::vector<std::string> encrypt = {"encrypt", "-k", "KEY20261215.cpr"};
    encrypt.insert(encrypt.end(), GetParam().encryptOptions.begin(),
                   GetParam().encryptOptions.end());
    encrypt.push_back("brief.txt");
    ASSERT_EQ(Run(encrypt).status, 0);
    const Bytes legacy = Read("brief.txt");
    if (!WindowsProgram()) fs::permissions(PathOf("brief.txt"), fs::perms(0640));

    const Result r =
        Run({"migrate", "-k", "KEY20261215.cpr", "--recipient", recipient, "-v", "brief.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err),
              std::vector<std::string>{"tresolin-cli: brief.txt: nach age überführt"});
    const Bytes migrated = Read("brief.txt");
    EXPECT_EQ(std::string(migrated.begin(), migrated.begin() + 22), "age-encryption.org/v1\n");
    if (!WindowsProgram()) {
        EXPECT_EQ(fs::status(PathOf("brief.txt")).permissions() & fs::perms::all, fs::perms(0640));
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"KEY20261215.cpr", "brief.txt", "id.txt"}));
    // The header it lost is recorded, marked as a migration (the Windows program keeps its
    // records in its own state folder; undo below reads them there).
    if (!WindowsProgram()) {
        const std::string record = LastRecord();
        std::string headerHex;
        static constexpr char kDigits[] = "0123456789abcdef";
        // records, time, size, then the header in hex.
        const std::size_t recorded =
            record.find('\t', record.find('\t', record.find('\t') + 1) + 1);
        ASSERT_NE(recorded, std::string::npos) << record;
        const std::string hex =
            record.substr(recorded + 1, record.find('\t', recorded + 1) - recorded - 1);
        ASSERT_TRUE(hex.size() == 24 || hex.size() == 72) << record;
        for (std::size_t i = 0; i < hex.size() / 2; ++i) {
            headerHex += kDigits[legacy[i] >> 4];
            headerHex += kDigits[legacy[i] & 15];
        }
        EXPECT_EQ(hex, headerHex);
        EXPECT_TRUE(record.ends_with("\tmigrated")) << record;
    }

    // It opens to the plaintext, here and in age.
    const Result d = Run({"decrypt", "--identity", "id.txt", "-o", "out", "brief.txt"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(Read("out"), plain);
    if (HaveAge()) {
        const std::string command =
            "cd '" + work_.string() + "' && age -d -i id.txt -o from-age brief.txt";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(Read("from-age"), plain);
    }

    // undo needs what opens the age file, and then gives the legacy file back to the byte.
    const Result without = Run({"undo", "brief.txt"});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("--identity"), std::string::npos) << without.err;
    EXPECT_EQ(Read("brief.txt"), migrated);
    const Result undo = Run({"undo", "--identity", "id.txt", "brief.txt"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Read("brief.txt"), legacy);
    const Result right = Run({"decrypt", "-k", "KEY20261215.cpr", "-o", "again", "brief.txt"});
    ASSERT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(Read("again"), plain);
}

// undo takes back only the age file the migration wrote: another one under the name (made for
// the same identity, of the same plaintext) is refused and left alone.
TEST_F(CliTest, UndoOfAMigrationRefusesAnotherAgeFile) {
    GenerateKey("KEY20261215.cpr");
    EXPECT_EQ(Run({"age-keygen", "-o", "id.txt"}).status, 0);
    const std::string recipient = Lines(Run({"age-keygen", "-y", "id.txt"}).out).front();
    const Bytes plain = RandomBytes(5000, 3);
    Write("f", plain);
    Write("p", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "f"}).status, 0);
    ASSERT_EQ(Run({"migrate", "-k", "KEY20261215.cpr", "--recipient", recipient, "f"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "--recipient", recipient, "-o", "other.age", "p"}).status, 0);
    fs::rename(PathOf("other.age"), PathOf("f"));
    const Bytes other = Read("f");
    const Result r = Run({"undo", "--identity", "id.txt", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nichts geändert"), std::string::npos) << r.err;
    EXPECT_EQ(Read("f"), other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MigrateTest,
    ::testing::Values(MigrateCase{"ExtendedShortHeader", {}},
                      MigrateCase{"ModeAShortHeader",
                                  {"--no-extended", "--positions", "0,255,1,254,2,253,3,252"}},
                      MigrateCase{"ExtendedDatedHeader", {"--key-version", "120"}},
                      MigrateCase{"ModeADatedHeader", {"--key-version", "111", "--no-extended"}}),
    [](const ::testing::TestParamInfo<MigrateCase>& info) { return std::string(info.param.name); });

// rekey: the file under the new key, its header of the same length and mode with new positions;
// undo gives it back under the old key to the byte.
TEST_P(MigrateTest, RekeyEncryptsWithTheNewKeyAndUndoGivesTheOldFileBack) {
    GenerateKey("KEY20261215.cpr");
    GenerateKey("KEY20270101.cpr");
    const Bytes plain = RandomBytes(2 * 65548 + 9, 83);
    Write("brief.txt", plain);
    std::vector<std::string> encrypt = {"encrypt", "-k", "KEY20261215.cpr"};
    encrypt.insert(encrypt.end(), GetParam().encryptOptions.begin(),
                   GetParam().encryptOptions.end());
    encrypt.push_back("brief.txt");
    ASSERT_EQ(Run(encrypt).status, 0);
    const Bytes legacy = Read("brief.txt");

    const Result r =
        Run({"rekey", "-k", "KEY20261215.cpr", "--new-key", "KEY20270101.cpr", "brief.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes rekeyed = Read("brief.txt");
    EXPECT_EQ(rekeyed.size(), legacy.size());
    EXPECT_EQ(Bytes(rekeyed.begin(), rekeyed.begin() + 3),
              Bytes(legacy.begin(), legacy.begin() + 3));
    EXPECT_NE(Bytes(rekeyed.begin() + 3, rekeyed.begin() + 11),
              Bytes(legacy.begin() + 3, legacy.begin() + 11));
    const Result d = Run({"decrypt", "-k", "KEY20270101.cpr", "-o", "out", "brief.txt"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(Read("out"), plain);

    const Result undo = Run({"undo", "brief.txt"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Read("brief.txt"), legacy);
}

// migrate -K and rekey -K, with -r: each file with the key of the folder that its header's date
// names; a file no key is named for is refused with decrypt -K's line and left alone; undo gives
// each changed file back to the byte.
TEST_F(CliTest, MigrateAndRekeyChooseEachFilesKeyFromTheFolder) {
    fs::create_directory(PathOf("keys"));
    fs::create_directory(PathOf("docs"));
    GenerateKey("keys/KEY20261215.cpr");
    GenerateKey("keys/KEY20270101.cpr");
    GenerateKey("KEY20250505.cpr");  // outside the folder
    GenerateKey("KEY20280101.cpr");  // the new key of rekey
    EXPECT_EQ(Run({"age-keygen", "-o", "id.txt"}).status, 0);
    const Result y = Run({"age-keygen", "-y", "id.txt"});
    ASSERT_EQ(y.status, 0) << y.err;
    const std::string recipient = Lines(y.out).front();
    struct File {
        const char* name;
        const char* key;
    };
    const std::vector<File> files = {{"docs/a", "keys/KEY20261215.cpr"},
                                     {"docs/b", "keys/KEY20270101.cpr"},
                                     {"docs/c", "KEY20250505.cpr"}};
    const std::vector<std::vector<std::string>> calls = {
        {"migrate", "-K", "keys", "--recipient", recipient, "-r", "docs"},
        {"rekey", "-K", "keys", "--new-key", "KEY20280101.cpr", "-r", "docs"}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.front());
        std::map<std::string, Bytes> plain, legacy;
        int seed = 90;
        for (const File& f : files) {
            plain[f.name] = RandomBytes(70000, seed++);
            Write(f.name, plain[f.name]);
            ASSERT_EQ(Run({"encrypt", "-k", f.key, "--key-version", "120", f.name}).status, 0);
            legacy[f.name] = Read(f.name);
        }

        const Result r = Run(call);
        EXPECT_EQ(r.status, 1) << r.err;
        // The Windows build, without a content judge, warns that it chooses by date only.
        std::vector<std::string> lines;
        for (const std::string& line : Lines(r.err)) {
            if (line.find("libmagic") == std::string::npos) lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("c: kein Schlüssel aus keys öffnet die Datei sicher ("),
                  std::string::npos)
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with("); nichts wurde geändert")) << lines[0];
        EXPECT_EQ(Read("docs/c"), legacy["docs/c"]);

        const bool migrate = call.front() == "migrate";
        for (const char* name : {"docs/a", "docs/b"}) {
            SCOPED_TRACE(name);
            const Result d = migrate ? Run({"decrypt", "--identity", "id.txt", "-o", "out", name})
                                     : Run({"decrypt", "-k", "KEY20280101.cpr", "-o", "out", name});
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_EQ(Read("out"), plain[name]);
            fs::remove(PathOf("out"));
            const Result undo =
                migrate ? Run({"undo", "--identity", "id.txt", name}) : Run({"undo", name});
            ASSERT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(Read(name), legacy[name]);
        }
    }
    // -k and -K together are refused before anything is read.
    for (const auto& call : calls) {
        std::vector<std::string> both = call;
        both.insert(both.begin() + 1, {"-k", "KEY20250505.cpr"});
        const Result r = Run(both);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("-k und -K schließen sich aus"), std::string::npos) << r.err;
    }
}

// A wrong legacy key would be sealed into an authenticated file of noise (or, rekeyed, into
// noise under a good key): a key of another date
// than the header's, a key without a generated key's structure, and a file that is no legacy
// file are refused, each with its line, and nothing changes.
TEST_F(CliTest, MigrateRefusesWhatItCannotMoveAndChangesNothing) {
    GenerateKey("KEY20261215.cpr");
    ASSERT_EQ(Run({"genkey", "KEY20250101.cpr"}).status, 0);
    Write("noise.cpr", Bytes(kKeyFileSize, 7));
    EXPECT_EQ(Run({"age-keygen", "-o", "id.txt"}).status, 0);
    const Result y = Run({"age-keygen", "-y", "id.txt"});
    const std::string recipient = Lines(y.out).front();
    Write("dated", RandomBytes(1000, 1));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120", "dated"}).status, 0);
    Write("text", RandomBytes(1000, 2));
    ASSERT_EQ(Run({"encrypt", "--recipient", recipient, "-o", "a.age", "text"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* fragment;
    };
    const std::vector<Case> cases = {
        {{"-k", "KEY20250101.cpr", "dated"}, "20261215"},
        {{"-k", "KEY20250101.cpr", "--new-key", "KEY20261215.cpr", "dated"}, "20261215"},
        {{"-k", "KEY20261215.cpr", "--new-key", "KEY20250101.cpr", "text"},
         "Keine verschlüsselte Datei"},
        {{"-k", "noise.cpr", "--plain-key", "dated"}, "erzeugten Schlüssel"},
        {{"-k", "KEY20261215.cpr", "text"}, "Keine verschlüsselte Datei"},
        {{"-k", "KEY20261215.cpr", "a.age"}, "Keine verschlüsselte Datei"},
    };
    for (const Case& c : cases) {
        const bool rekey = std::find(c.args.begin(), c.args.end(), "--new-key") != c.args.end();
        std::vector<std::string> args =
            rekey ? std::vector<std::string>{"rekey"}
                  : std::vector<std::string>{"migrate", "--recipient", recipient};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = Listing();
        const Bytes bytes = Read(c.args.back());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << c.args.back() << ": " << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        EXPECT_EQ(Read(c.args.back()), bytes) << c.args.back();
        EXPECT_EQ(Listing(), before);
    }
}

}  // namespace
}  // namespace cli_test
