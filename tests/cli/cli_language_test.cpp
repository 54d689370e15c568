// Black-box runs of the built tresolin-cli: the common mistakes, each answered in one language
// (English outside German locales, German inside them), naming the file and its role, with the
// exit status a script can rely on.

#include "CliFixture.h"

namespace {

using namespace cli_test;

// Words only one of the two languages uses in these lines.
bool LooksGerman(const std::string& text) {
    // Matching is case-sensitive and by UTF-8 bytes, so one umlaut anywhere is enough. "Option "
    // has a capital and a trailing space: the English "options go after the command" does not hit
    // it.
    for (const char* word : {"ä", "ö", "ü", "Ä", "Ö", "Ü", "ß", "nicht", "kein", "Datei",
                             "fehlgeschlagen", "Aufruf", "Befehl", "Option ", "gibt es"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    // False only means that none of the listed words occurs; it does not prove the text is
    // English. The tests therefore also look for an expected phrase.
    return false;
}

// The counterpart for German runs; a word added here must not occur in any German line the cases
// produce, file names included.
bool LooksEnglish(const std::string& text) {
    // The spaces around the short words keep them from matching inside longer ones, and the
    // lower-case "option" passes over the German "Optionen".
    for (const char* word : {" the ", "does not", " not ", "cannot", "Usage:", "unknown",
                             "did you mean", "option", "nothing", " is "}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

// One wrong call with its expected answer in both languages; each row runs twice, once per locale.
struct MistakeCase {
    const char* name;
    std::vector<std::string> args;
    // In these cases 1 means a file, folder or key file stopped the work, and 2 a wrong call or an
    // unusable storage key.
    int status;
    const char* file;     // the file the line names; "" for none
    const char* english;  // the role or remedy, in each language
    const char* german;
    // Not implied by status 2: the two storage key cases end with 2 but print a single line.
    bool usageLine;  // a wrong call: the usage line follows
    // Last and defaulted, so that a row can leave it out; only the case that takes the storage key
    // from the environment sets it.
    std::optional<std::string> storageKeyEnv = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of its bytes.
void PrintTo(const MistakeCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter pairs a case with a flag that is true for German, so the 13 cases give 26 tests.
class MistakeTest : public CliTest,
                    public ::testing::WithParamInterface<std::tuple<MistakeCase, bool>> {};

TEST_P(MistakeTest, OneLanguageTheFileTheRoleAndTheStatus) {
    const auto& [c, german] = GetParam();
    // Every case gets the same files, whether it uses them or not. KeyFileQuestion depends on this
    // key: "genkey k" meets the existing k.cpr.
    GenerateKey("k.cpr");
    const Bytes plain = RandomBytes(1000, 3);
    Write("brief.txt", plain);
    Write("short.bin", Bytes(100, 7));
    fs::create_directory(PathOf("sub"));
    locale_ = {{"LANG", german ? "de_DE.UTF-8" : "C"}};

    const Result r = Run(c.args, c.storageKeyEnv);

    EXPECT_EQ(r.status, c.status) << r.err;
    // Diagnostics belong on standard error alone, so a script reading standard output gets nothing
    // from a failed call.
    EXPECT_TRUE(r.out.empty()) << r.out;
    const auto lines = Lines(r.err);
    // Fatal, because lines[0] is read next. The exact count also catches a second message or a
    // usage line where none belongs.
    ASSERT_EQ(lines.size(), c.usageLine ? 2u : 1u) << r.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("tresolin-cli: ", 0), 0u) << lines[0];
    // For a wrong call this is the offending word, such as "encrpyt" or "-k", rather than a file.
    EXPECT_NE(lines[0].find(c.file), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(german ? c.german : c.english), std::string::npos) << lines[0];
    if (german) {
        // The whole error output is searched, so a usage line left in the other language fails
        // too.
        EXPECT_FALSE(LooksEnglish(r.err)) << r.err;
    } else {
        EXPECT_FALSE(LooksGerman(r.err)) << r.err;
    }
    // No mistake may alter the input, including those where the call got as far as naming
    // brief.txt.
    EXPECT_EQ(Read("brief.txt"), plain);
}

// A correct call in itself: in the case using it, only the storage key from the environment is
// wrong.
const std::vector<std::string> kEncryptBrief = {"encrypt", "-k", "k.cpr", "brief.txt"};

INSTANTIATE_TEST_SUITE_P(
    Cases, MistakeTest,
    ::testing::Combine(
        ::testing::Values(
            MistakeCase{"MissingFile",
                        {"encrypt", "-k", "k.cpr", "gone.txt"},
                        1,
                        "gone.txt",
                        "does not exist",
                        "nicht gefunden",
                        false},
            MistakeCase{"ProbeOfAMissingFile",
                        {"probe", "gone.txt"},
                        1,
                        "gone.txt",
                        "does not exist",
                        "nicht gefunden",
                        false},
            MistakeCase{"MissingKeyFile",
                        {"encrypt", "-k", "gone.cpr", "brief.txt"},
                        1,
                        "gone.cpr",
                        "the key file does not exist",
                        "die Schlüsseldatei gibt es nicht",
                        false},
            MistakeCase{"MissingStorageKey",
                        {"encrypt", "--storage-key", "gone.bin", "-k", "k.cpr", "brief.txt"},
                        2,
                        "gone.bin",
                        "storage key",
                        "Speicherschlüssel",
                        false},
            MistakeCase{"ShortStorageKeyFromEnvironment", kEncryptBrief, 2, "short.bin",
                        "storage key", "Speicherschlüssel", false, "short.bin"},
            MistakeCase{"FolderWithoutRecursive",
                        {"encrypt", "-k", "k.cpr", "sub"},
                        1,
                        "sub",
                        "folder",
                        "Ordner",
                        false},
            MistakeCase{"OptionBeforeTheCommand",
                        {"-k", "k.cpr", "encrypt", "brief.txt"},
                        2,
                        "-k",
                        "options go after the command",
                        "Optionen stehen nach dem Befehl",
                        true},
            MistakeCase{"MisspeltCommand",
                        {"encrpyt", "-k", "k.cpr", "brief.txt"},
                        2,
                        "encrpyt",
                        "did you mean encrypt?",
                        "meinten Sie encrypt?",
                        true},
            MistakeCase{"MisspeltOption",
                        {"encrypt", "--recursiv", "-k", "k.cpr", "brief.txt"},
                        2,
                        "--recursiv",
                        "did you mean --recursive?",
                        "meinten Sie --recursive?",
                        true},
            MistakeCase{"DecryptionOfAPlainFile",
                        {"decrypt", "-k", "k.cpr", "brief.txt"},
                        1,
                        "brief.txt",
                        "is not an encrypted file",
                        "Keine verschlüsselte Datei",
                        false},
            // The component's own question and box, worded by the reason it notes.
            MistakeCase{"KeyFileQuestion",
                        {"genkey", "k"},
                        1,
                        "k: ",
                        "k.cpr exists already; replace it? No: nothing written",
                        "ACHTUNG die folgende Datei exsistiert bereits.",
                        false},
            MistakeCase{"KeyFileOnDriveA",
                        {"encrypt", "-k", "A:k.cpr", "brief.txt"},
                        1,
                        "A:k.cpr",
                        "may only be kept on a floppy disk (drive A:)",
                        kDriveRuleLine,
                        false},
            MistakeCase{"StorageKeyTwice",
                        {"encrypt", "--storage-key", "a.bin", "--storage-key", "b.bin", "-k",
                         "k.cpr", "brief.txt"},
                        2,
                        "--storage-key",
                        "more than once",
                        "mehrfach",
                        true}),
        ::testing::Bool()),
    [](const auto& info) {
        // The names must be unique and free of punctuation; the first row gives MissingFileGerman
        // and MissingFileEnglish.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "German" : "English");
    });

// An option without effect that a script may give for every key version is said, in the run's
// language, and the run goes on.
TEST_F(CliTest, KeyDateThatNoHeaderCarriesIsWarnedAbout) {
    GenerateKey("k.cpr");
    for (const bool german : {false, true}) {
        // Encryption replaces the file in place, so without a fresh plaintext the second pass
        // would encrypt the first one's result and the size check would fail.
        Write("brief.txt", RandomBytes(1000, 5));
        locale_ = {{"LANG", german ? "de_DE.UTF-8" : "C"}};
        const Result r = Run({"encrypt", "--key-date", "20261215", "-k", "k.cpr", "brief.txt"});
        // A warning must not turn into a failure status, or scripts that always pass the option
        // would stop.
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(german ? "Warnung: --key-date bleibt" : "warning: --key-date has no"),
                  std::string::npos)
            << r.err;
        // The short header of version 100, without a date: byte 20 is a body byte, which a
        // probe reads as the date's end mark whenever it happens to be 0xFF.
        const Bytes encrypted = Read("brief.txt");
        // A dated header takes 36 bytes instead of 12, so the size alone shows that no date was
        // written. Fatal, as the bytes are indexed below.
        ASSERT_EQ(encrypted.size(), 12 + BodySize(1000, true));
        EXPECT_EQ(std::string(encrypted.begin(), encrypted.begin() + 3), "CPM");
        // Offset 11 is the header's last byte: 3 for the mark, 8 at offsets 3 to 10, then this
        // one, 12 in all.
        EXPECT_EQ(encrypted[11], 0xFF);
    }
}

}  // namespace
