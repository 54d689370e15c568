// Black-box runs of the built tresolin-cli: The call itself: help, version, the language of the
// texts and every wrong call.

#include "CliFixture.h"

namespace {

using namespace cli_test;

// These tests leave locale_ alone and expect German, whereas LanguageTest's empty locale_ gives
// English, so the German comes from the fixture's default. Texts are compared byte by byte,
// umlauts included; a reworded help line has to be changed here too.
TEST_F(CliTest, HelpShowsTheCommandsAndVersionThePrograms) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty());
    // The entries are searched for anywhere in the help, so their order is free, but each must
    // stand on one line with exactly these single spaces.
    for (const char* line :
         {"tresolin-cli encrypt -k SCHLÜSSELDATEI [Optionen] DATEI...",
          "tresolin-cli decrypt -k SCHLÜSSELDATEI [Optionen] DATEI...",
          "tresolin-cli decrypt -K ORDNER [Optionen] DATEI...", "tresolin-cli probe [-l] DATEI...",
          "tresolin-cli which-key -K ORDNER [Optionen] DATEI...",
          "tresolin-cli genkey [Optionen] AUSGABEDATEI",
          "tresolin-cli copykey [Optionen] EINGABEDATEI AUSGABEDATEI",
          "tresolin-cli undo [Optionen] DATEI..."}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
    // Each command's help is its own: its synopsis, its options, an example.
    for (const auto& [command, synopsis, option] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"encrypt", "tresolin-cli encrypt -k SCHLÜSSELDATEI", "--key-date"},
             {"decrypt", "tresolin-cli decrypt -k SCHLÜSSELDATEI", "--other-key-date"},
             {"probe", "tresolin-cli probe [-l] DATEI", "--long"},
             {"which-key", "tresolin-cli which-key -K ORDNER", "--key-dir"},
             {"genkey", "tresolin-cli genkey [Optionen] AUSGABEDATEI", "--key-version"},
             {"copykey", "tresolin-cli copykey [Optionen] EINGABEDATEI AUSGABEDATEI",
              "--plain-key"},
             {"undo", "tresolin-cli undo [Optionen] DATEI", "--storage-key"}}) {
        const Result own = Run({command, "--help"});
        EXPECT_EQ(own.status, 0) << own.err;
        // A command that fell back to the program's help could still contain its synopsis and its
        // option, since that help lists them too. Only being unequal to it shows that the command
        // has a text of its own.
        EXPECT_NE(own.out, help.out) << command;
        // rfind with position 0 can match only at the very start, so this is a prefix test: it
        // gives 0 when the help opens with "Aufruf: " and the synopsis, and npos when they come
        // later or not at all.
        EXPECT_EQ(own.out.rfind("Aufruf: " + synopsis, 0), 0u) << own.out;
        EXPECT_NE(own.out.find(option), std::string::npos) << own.out;
        EXPECT_NE(own.out.find("Beispiel"), std::string::npos) << own.out;
    }
    // What a script needs to know: the status after a signal, and what version 130 cannot do;
    // where the storage key is looked for. Each system's own places and ways, not the other's.
    std::vector<std::string> shown = {
        "von einer\n                           unverschlüsselten nicht zu unterscheiden"};
    std::vector<std::string> notShown;
    if (WindowsProgram()) {
        shown.insert(shown.end(), {"nach Strg+C oder Strg+Untbr 130", "%TRESOLIN_STORAGE_KEY%",
                                   "C:\\ProgramData\\Tresolin\\storage.key"});
        // The sign in front keeps the two spellings apart: "$TRESOLIN_STORAGE_KEY" is not found
        // inside "%TRESOLIN_STORAGE_KEY%", so the variable may be named in this system's way while
        // the other way still fails the test.
        notShown = {"SIGTERM", "/etc/tresolin", "$TRESOLIN_STORAGE_KEY"};
        // Windows programs show their help for /?.
        const Result slash = Run({"/?"});
        EXPECT_EQ(slash.status, 0) << slash.err;
        EXPECT_EQ(slash.out, help.out);
    } else {
        shown.insert(shown.end(), {"nach Strg+C 130, nach SIGTERM 143", "$TRESOLIN_STORAGE_KEY",
                                   "/etc/tresolin/storage.key"});
        notShown = {"ProgramData", "%TRESOLIN_STORAGE_KEY%"};
    }
    // The first text holds a line break and the indentation after it, so rewrapping that sentence
    // of the help fails here even if its words stay the same.
    for (const std::string& text : shown) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    for (const std::string& text : notShown) {
        EXPECT_EQ(help.out.find(text), std::string::npos) << text;
    }

    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, line end included. Both numbers stand again in LanguageTest,
    // once for each language, and have to change together with these.
    EXPECT_EQ(version.out, "tresolin-cli 1.0.12.20 (Komponente 1.0.3.51)\n");
}

// "help" is the help, as git help is: alone the program's, with a command that command's.
TEST_F(CliTest, HelpIsACommandToo) {
    const Result help = Run({"help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.err.empty()) << help.err;
    // The two ways of asking are compared with each other, not with a fixed text, so this test
    // keeps holding when the help is reworded.
    EXPECT_EQ(help.out, Run({"--help"}).out);
    for (const char* command :
         {"encrypt", "decrypt", "probe", "which-key", "genkey", "copykey", "clean", "undo"}) {
        const Result own = Run({"help", command});
        EXPECT_EQ(own.status, 0) << command << own.err;
        EXPECT_EQ(own.out, Run({command, "--help"}).out) << command;
        // Without this check, "help encrypt" and "encrypt --help" could both print the program's
        // help and still agree with each other.
        EXPECT_NE(own.out, help.out) << command;
    }
    EXPECT_NE(help.out.find("tresolin-cli help [BEFEHL] | --help | --version"), std::string::npos);
    // help is one of the commands the help lists, so it has a help too: the program's.
    const Result ofHelp = Run({"help", "help"});
    EXPECT_EQ(ofHelp.status, 0) << ofHelp.err;
    EXPECT_EQ(ofHelp.out, help.out);
}

// A wrong call without a command shows every command, the ones added last too.
TEST_F(CliTest, TheShortUsageLineNamesEveryCommand) {
    const Result r = Run({});
    EXPECT_EQ(r.status, 2);
    // The literals join into one string, so the commands are checked in this order with nothing
    // between them. A command added to the usage line has to be added at the same place here, or
    // the search finds nothing.
    EXPECT_NE(r.err.find("Aufruf: tresolin-cli "
                         "encrypt|decrypt|migrate|rekey|probe|which-key|genkey|copykey|age-keygen|"
                         "clean|undo ..."),
              std::string::npos)
        << r.err;
}

// -r of probe is in its help, the program's help and its usage line.
TEST_F(CliTest, ProbeNamesItsRecursiveOption) {
    // The two spaces in front and the one behind tie the match to the option's own entry; a
    // mention of -r in running text would not do.
    EXPECT_NE(Run({"probe", "--help"}).out.find("  -r, --recursive "), std::string::npos);
    EXPECT_NE(Run({"--help"}).out.find("  tresolin-cli probe [-l] -r ORDNER...\n"),
              std::string::npos);
    // Called without a file, probe is a wrong call, so its usage line is looked for in err, while
    // the two helps above are read from out.
    EXPECT_NE(Run({"probe"}).err.find("Aufruf: tresolin-cli probe [-l] [-r] DATEI..."),
              std::string::npos);
}

// The words of a man page's entry that starts with the line `heading`, up to the next one, as
// the page shows them: requests and fonts dropped, "\-" a hyphen, spaces single.
std::string ManEntry(const std::string& page, const std::string& heading) {
    // If the page cannot be opened, the first getline fails and the result is empty, the same as
    // for a heading that does not occur. ManPageTest asserts that the entries are not empty, so
    // neither case passes unnoticed.
    std::ifstream in(std::string(TRESOLIN_SOURCE_DIR) + "/packaging/man/" + page);
    std::string line;
    bool inside = false;
    std::string words;
    while (std::getline(in, line)) {
        // The whole line has to be equal, with the page's own escapes: the caller's ".B
        // \\-\\-force" is .B \-\-force in the page. The heading itself is left out of the words.
        if (line == heading) {
            inside = true;
            continue;
        }
        // This has to come before the test for the end: the .TP that introduces the wanted entry
        // stands ahead of its heading and would otherwise end the search before it began.
        if (!inside) continue;
        if (line == ".TP" || line.rfind(".SH", 0) == 0) break;
        // Cuts the request's name and keeps its arguments, so ".BR word" still gives "word". For a
        // request without arguments find returns npos, and min turns that into the line's length,
        // which empties the line.
        if (line.rfind('.', 0) == 0) line.erase(0, std::min(line.find(' '), line.size()));
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') continue;
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'f') {
                // Steps from the backslash onto the font's letter, and the loop's own ++i steps
                // past it: "\fB-k\fR" gives "-k". This fits font names of one letter only; of a
                // longer one the rest would stay in the words.
                i += 2;
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // Drops the backslash and takes the next character as it is, so "\-\-force"
                // becomes "--force", which is how the words to search for are written. A backslash
                // that ends the line has no next character and goes to the branch below.
                words += line[++i];
            } else {
                words += line[i];
            }
        }
        // getline removes the line end; without a space in its place the last word of one line
        // would run into the first word of the next.
        words += ' ';
    }
    return words;
}

// The entry of the program's help that starts with `start`, with the lines indented under it.
std::string HelpEntry(const std::string& help, const std::string& start) {
    // The line break in front allows a match only at the start of a line, so "2 " does not hit a 2
    // inside a sentence. An entry on the very first line of the help would not be found.
    const std::size_t begin = help.find("\n" + start);
    // An empty result needs no check of its own in ManPageTest: every word looked for in it is
    // then reported as not found.
    if (begin == std::string::npos) return {};
    std::size_t end = help.find('\n', begin + 1);
    // An entry goes on while the next line is indented by at least four spaces, so an option line
    // such as "  --force ", with two, ends the one before it. If the help ends with this line
    // break, end + 1 equals the size, which compare accepts, and the loop stops.
    while (end != std::string::npos && help.compare(end + 1, 4, "    ") == 0) {
        end = help.find('\n', end + 1);
    }
    // Leaves out the line break at either end: with begin 10 and end 50 it takes the 39 characters
    // from 11 to 49. If end is npos, the length is far too large and substr cuts it to the rest of
    // the help.
    return help.substr(begin + 1, end - begin - 1);
}

// One language's man page, given relative to packaging/man, and the locale that makes the program
// print its help in the same language. The words have to occur in both texts, spelled alike, since
// the search minds upper and lower case.
struct ManPageCase {
    const char* name;
    const char* page;
    const char* locale;
    std::vector<std::string> forceWords;  // what --force applies to, in both
    std::vector<std::string> usageWords;  // what exit status 2 stands for, in both
};
// GoogleTest finds this overload through the argument's type and uses it to print the parameter,
// so a failure shows the case's name instead of the bytes of the struct.
void PrintTo(const ManPageCase& c, std::ostream* os) {
    *os << c.name;
}

class ManPageTest : public CliTest, public ::testing::WithParamInterface<ManPageCase> {};

// The help and the man page say the same of --force and of exit status 2.
TEST_P(ManPageTest, AgreesWithTheHelpOnForceAndExitStatusTwo) {
    const ManPageCase& c = GetParam();
    locale_ = {{"LC_ALL", c.locale}};
    const std::string help = Run({"--help"}).out;
    const std::string manForce = ManEntry(c.page, ".B \\-\\-force");
    const std::string manUsage = ManEntry(c.page, ".B 2");
    const std::string helpForce = HelpEntry(help, "  --force ");
    const std::string helpUsage = HelpEntry(help, "2 ");
    // Checked before the words, so that a page that was moved or a heading that was changed ends
    // the test with one clear failure instead of one for each word.
    ASSERT_FALSE(manForce.empty());
    ASSERT_FALSE(manUsage.empty());
    for (const std::string& word : c.forceWords) {
        EXPECT_NE(manForce.find(word), std::string::npos) << word << " in " << manForce;
        EXPECT_NE(helpForce.find(word), std::string::npos) << word << " in " << helpForce;
    }
    for (const std::string& word : c.usageWords) {
        EXPECT_NE(manUsage.find(word), std::string::npos) << word << " in " << manUsage;
        EXPECT_NE(helpUsage.find(word), std::string::npos) << word << " in " << helpUsage;
    }
}

// "rong usage" lacks its first letter so that it matches both at the start of a sentence and
// within one. The names returned by the lambda become part of the test names, so they have to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest,
                         ::testing::Values(ManPageCase{"English",
                                                       "tresolin-cli.1",
                                                       "C",
                                                       {"OUTFILE", "genkey", "copykey", "OUTPUT",
                                                        "(-o)", "terminal", "--stdout"},
                                                       {"rong usage", "storage key"}},
                                           ManPageCase{"German",
                                                       "de/tresolin-cli.1",
                                                       "de_DE.UTF-8",
                                                       {"AUSGABEDATEI", "genkey", "copykey",
                                                        "AUSGABE", "(-o)", "Terminal", "--stdout"},
                                                       {"falscher Aufruf", "Speicherschlüssel"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The environment variables of one run and whether its texts are then German. English is the only
// other outcome, also for a language such as French.
struct LanguageCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> locale;
    bool german;
};
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageTest : public CliTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, HelpUsageErrorsAndVersionFollowTheLocale) {
    const LanguageCase& c = GetParam();
    // This replaces the fixture's setting instead of adding to it, so the case "Unset" really runs
    // with an empty list.
    locale_ = c.locale;
    const Result help = Run({"--help"});
    // The file a.txt is never written in this test. The expected message is about the key alone,
    // so the call has to be judged before any file is looked for.
    const Result usage = Run({"encrypt", "a.txt"});
    const Result version = Run({"--version"});
    if (c.german) {
        EXPECT_EQ(Lines(help.out).at(0),
                  "tresolin-cli: Dateien an ihrem Platz ver- und "
                  "entschlüsseln, Tresolin-Schlüssel verwalten");
        EXPECT_EQ(usage.err,
                  "tresolin-cli: keine Schlüsseldatei angegeben (-k SCHLÜSSELDATEI)\n"
                  "Aufruf: tresolin-cli encrypt -k SCHLÜSSELDATEI [Optionen] DATEI... "
                  "(--help für Hilfe)\n");
        EXPECT_EQ(version.out, "tresolin-cli 1.0.12.20 (Komponente 1.0.3.51)\n");
    } else {
        EXPECT_EQ(Lines(help.out).at(0),
                  "tresolin-cli: encrypt and decrypt files in place, manage Tresolin keys");
        EXPECT_EQ(usage.err,
                  "tresolin-cli: no key file given (-k KEYFILE)\n"
                  "Usage: tresolin-cli encrypt -k KEYFILE [options] FILE... (--help for help)\n");
        EXPECT_EQ(version.out, "tresolin-cli 1.0.12.20 (component 1.0.3.51)\n");
    }
    // Holds for both languages: scripts rely on the status, which must not change with the locale.
    EXPECT_EQ(usage.status, 2);
}

// The cases fix the order of the variables: LC_ALL goes before LANG, and so does LC_MESSAGES. Only
// the language part counts, so de_AT without a codeset is German. LANGUAGE=de has no effect under
// the locale C but does under C.UTF-8, which is why these two similar cases differ in their
// result.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageTest,
    ::testing::Values(
        LanguageCase{"Unset", {}, false}, LanguageCase{"C", {{"LANG", "C"}}, false},
        LanguageCase{"CWithLanguageListIgnored", {{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, false},
        LanguageCase{"French", {{"LANG", "fr_FR.UTF-8"}}, false},
        LanguageCase{"German", {{"LANG", "de_DE.UTF-8"}}, true},
        LanguageCase{"AustrianWithoutCodeset", {{"LANG", "de_AT"}}, true},
        LanguageCase{"LcAllOverLang", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, false},
        LanguageCase{
            "LcMessagesOverLang", {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, true},
        LanguageCase{
            "LanguageListInAnInstalledLocale", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole command line, without the program's name, and a part of the first error line it must
// lead to. storageKeyEnv comes last and has a default, so a case that does not need it can stop
// after the message.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    std::optional<std::string> storageKeyEnv = std::nullopt;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageErrorTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndTouchesNothing) {
    const UsageCase& c = GetParam();
    const Bytes plain = RandomBytes(1000, 1);
    // The files that most cases name do exist, so that the call is the only thing wrong with them;
    // otherwise an error about a file could take the place of the one expected.
    Write("a.txt", plain);
    Write("key.cpr", PlainKeyFile(2));
    Write("short.key", Bytes(100, 7));
    // Taken after the test's own writes, so that the three files belong to the state that has to
    // be the same after the run.
    const auto before = Listing();

    const Result r = Run(c.args, c.storageKeyEnv);

    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    const auto lines = Lines(r.err);
    // An ASSERT, since the lines below index lines[0] and lines[1]; with fewer lines they would
    // read past the end.
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Aufruf: tresolin-cli ", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("(--help für Hilfe)")) << lines[1];
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Read("a.txt"), plain);
    // PlainKeyFile(2) is called again for the comparison, so it has to return the same bytes for
    // the same argument each time.
    EXPECT_EQ(Read("key.cpr"), PlainKeyFile(2));
}

// Builds a call that is complete and right except for the options put in the middle, so the error
// can come only from them. EncryptWith({"-k", "a.txt"}) gives "encrypt -k key.cpr -k a.txt a.txt",
// in which the second -k is the mistake.
std::vector<std::string> EncryptWith(std::vector<std::string> options) {
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.txt");
    return args;
}

// The values lie just outside what is allowed: seven and nine positions around the eight required,
// 256 and -1 around the range 0 to 255, month 13 in 20261301, and seven digits where a date has
// eight. Messages name an option by its long form, so a -k without a value is reported as --key. A
// new case needs a name not used here yet.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "kein Befehl angegeben"},
        UsageCase{"UnknownCommand", {"frobnicate", "a.txt"}, "unbekannter Befehl: frobnicate"},
        UsageCase{"ExtraArgument", {"genkey", "new.cpr", "--", "x"}, "unerwartetes Argument: x"},
        UsageCase{"ProbeOption", {"probe", "--quiet", "a.txt"}, "unbekannte Option: --quiet"},
        UsageCase{"UnknownOption", EncryptWith({"--bogus"}), "unbekannte Option: --bogus"},
        UsageCase{"PositionsOnDecrypt",
                  {"decrypt", "--positions", "1,2,3,4,5,6,7,8", "-k", "key.cpr", "a.txt"},
                  "unbekannte Option: --positions"},
        UsageCase{"MissingKey", {"encrypt", "a.txt"}, "keine Schlüsseldatei angegeben"},
        UsageCase{"KeyWithoutValue", {"encrypt", "a.txt", "-k"}, "Option ohne Wert: --key"},
        UsageCase{"KeyTwice", EncryptWith({"-k", "a.txt"}), "Option mehrfach angegeben: --key"},
        UsageCase{"StorageKeyTwice",
                  EncryptWith({"--storage-key", "short.key", "--storage-key", "other.key"}),
                  "Option mehrfach angegeben: --storage-key"},
        UsageCase{"ValueOnAFlag", EncryptWith({"--force=maybe"}),
                  "Option erwartet keinen Wert: --force"},
        UsageCase{"NoFiles", {"decrypt", "-k", "key.cpr"}, "keine Datei angegeben"},
        UsageCase{"KeyAndKeyFolder",
                  {"decrypt", "-k", "key.cpr", "-K", ".", "a.txt"},
                  "-k und -K schließen sich aus"},
        UsageCase{"WhichKeyWithoutFolder", {"which-key", "a.txt"}, "kein Schlüsselordner"},
        UsageCase{"KeyFolderOnEncrypt", EncryptWith({"-K", "."}), "unbekannte Option: -K"},
        UsageCase{"ProbeWithoutFiles", {"probe"}, "keine Datei angegeben"},
        UsageCase{"SevenPositions", EncryptWith({"--positions", "1,2,3,4,5,6,7"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"NinePositions", EncryptWith({"--positions", "1,2,3,4,5,6,7,8,9"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"PositionAbove255", EncryptWith({"--positions", "1,2,3,4,5,6,7,256"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"NegativePosition", EncryptWith({"--positions", "1,2,3,4,5,6,7,-1"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"TrailingComma", EncryptWith({"--positions", "1,2,3,4,5,6,7,8,"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"EmptyPosition", EncryptWith({"--positions", "1,,3,4,5,6,7,8"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"LetterPosition", EncryptWith({"--positions", "1,2,3,x,5,6,7,8"}),
                  "ungültige Schlüsselpositionen"},
        UsageCase{"PositionsAndZero",
                  EncryptWith({"--positions", "1,2,3,4,5,6,7,8", "--zero-positions"}),
                  "schließen sich aus"},
        UsageCase{"KeyVersion", EncryptWith({"--key-version", "110"}),
                  "ungültige Schlüsselversion"},
        UsageCase{"KeyDateMonth", EncryptWith({"--key-date", "20261301"}),
                  "ungültiges Schlüsseldatum"},
        UsageCase{"KeyDateShort", EncryptWith({"--key-date", "2026121"}),
                  "ungültiges Schlüsseldatum"},
        UsageCase{"GenkeyWithoutOutput", {"genkey"}, "genau eine AUSGABEDATEI"},
        UsageCase{"GenkeyWithTwoOutputs", {"genkey", "x.cpr", "y.cpr"}, "genau eine AUSGABEDATEI"},
        UsageCase{
            "CopykeyWithOneFile", {"copykey", "key.cpr"}, "EINGABEDATEI und AUSGABEDATEI erwartet"},
        // Version 130 keeps no positions: only positions 0 can be decrypted again.
        UsageCase{"KeyVersion130RandomPositions", EncryptWith({"--key-version", "130"}),
                  "--key-version 130 speichert keine Schlüsselpositionen"},
        UsageCase{"KeyVersion130OtherPositions",
                  EncryptWith({"--key-version", "130", "--positions", "0,0,0,0,0,0,0,1"}),
                  "--key-version 130 speichert keine Schlüsselpositionen"},
        UsageCase{"StdoutWithTwoFiles",
                  {"decrypt", "-k", "key.cpr", "--stdout", "a.txt", "short.key"},
                  "genau eine DATEI"},
        UsageCase{"OutputWithoutFile",
                  {"decrypt", "-k", "key.cpr", "-o", "out.txt"},
                  "keine Datei angegeben"},
        UsageCase{"StdoutAndOutput", EncryptWith({"--stdout", "-o", "out.txt"}),
                  "schließen sich aus"},
        UsageCase{"EmptyOutput", EncryptWith({"-o", ""}), "leerer Pfad für -o"},
        UsageCase{"RecursiveToStdout", EncryptWith({"-r", "--stdout"}), "-r geht nicht"},
        UsageCase{"ForceWithoutOutput", EncryptWith({"--force"}), "--force gilt hier nur mit -o"},
        UsageCase{"AgainOnDecrypt",
                  {"decrypt", "--again", "-k", "key.cpr", "a.txt"},
                  "unbekannte Option: --again"},
        UsageCase{
            "HelpOfAnUnknownCommand", {"help", "frobnicate"}, "unbekannter Befehl: frobnicate"},
        UsageCase{
            "HelpOfTwoCommands", {"help", "probe", "genkey"}, "unerwartetes Argument: genkey"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

}  // namespace
