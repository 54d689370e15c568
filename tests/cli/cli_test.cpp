// Black-box runs of the built tresolin-cli: every case runs the real program in a fresh
// temporary folder and checks its exit status, its output lines and the bytes it left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ExFatVolume.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKeyFileSize = 65540;
constexpr const char* kDriveRuleLine =
    "Tresolin darf nur auf einer Diskette unverschlüsselt abgelegt werden !! Bitte eine andere "
    "Einstellung wählen oder den Parameter Cryptkey einschalten.";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The program under test: the one this build made, or another given by TRESOLIN_CLI_PROGRAM
// and started through TRESOLIN_CLI_RUNNER (the Windows build's tresolin-cli.exe under Wine).
std::string ProgramUnderTest() {
    const char* program = std::getenv("TRESOLIN_CLI_PROGRAM");
    return program != nullptr && *program != '\0' ? program : TRESOLIN_CLI_BINARY;
}

std::string Runner() {
    const char* runner = std::getenv("TRESOLIN_CLI_RUNNER");
    return runner != nullptr ? runner : "";
}

bool WindowsProgram() {
    return ProgramUnderTest().ends_with(".exe");
}

// A relative path as the program under test writes it: Windows joins with '\\'.
std::string ProgramPath(std::string path) {
    if (WindowsProgram()) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Whether `status` is how a run stopped by `signal` ends. Windows has no death by signal for
// Ctrl-C: its status is what a POSIX shell reports for one. Wine, ending the process, kills it
// outright when another thread (its console thread, which delivered Ctrl-C) does not stop
// within a millisecond, as happens on a busy machine; what the run did is checked by its
// lines and files, not by that.
bool EndedBySignal(int status, int signal) {
    if (!WindowsProgram() || signal != SIGINT) return status == -signal;
    return status == 128 + signal || status == -SIGKILL;
}

// A Windows program ends its text lines with CR LF; the cases compare lines.
std::string UnixLineEnds(std::string text) {
    if (WindowsProgram()) {
        std::string::size_type at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A key file as the component lays it out, with chosen tables and stored unencrypted. Byte 1
// of each table is 0 or 1, as generation leaves it (the tool refuses other keys for a run).
Bytes PlainKeyFile(unsigned seed) {
    Bytes key(kKeyFileSize, 0xA2);
    Bytes random = RandomBytes(2048 + 2048 + 8, seed);
    for (std::size_t t = 0; t < 8; ++t) random[t * 256 + 1] &= 1;
    std::copy_n(random.begin(), 2048, key.begin());
    std::copy_n(random.begin() + 2048, 2048, key.begin() + 32768);
    std::copy_n(random.begin() + 4096, 8, key.begin() + 65532);
    return key;
}

std::size_t BodySize(std::size_t plainSize, bool extended) {
    return extended ? 6 * (plainSize / 4) + plainSize % 4 : plainSize;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tresolin-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        work_ = base_ / "work";
        fs::create_directory(work_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the tool with `work_` as its folder; TRESOLIN_STORAGE_KEY is set only when given,
    // so the storage key comes from beside the built program.
    Result Run(const std::vector<std::string>& args,
               const std::optional<std::string>& storageKeyEnv = std::nullopt) {
        return Finish(Start(args, storageKeyEnv));
    }

    pid_t Start(const std::vector<std::string>& args,
                const std::optional<std::string>& storageKeyEnv = std::nullopt) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (::chdir(work_.c_str()) != 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) ::unsetenv(name);
        // The rescue folder of the run is the case's own.
        ::setenv("XDG_STATE_HOME", (base_ / "state").c_str(), 1);
        for (const auto& [name, value] : locale_) ::setenv(name.c_str(), value.c_str(), 1);
        if (storageKeyEnv) {
            ::setenv("TRESOLIN_STORAGE_KEY", storageKeyEnv->c_str(), 1);
        } else {
            ::unsetenv("TRESOLIN_STORAGE_KEY");
        }
        std::vector<char*> argv;
        std::string runner = Runner();
        std::string program = ProgramUnderTest();
        if (!runner.empty()) argv.push_back(runner.data());
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    // Waits for the run; status is the exit status, or -signal when a signal ended it.
    Result Finish(pid_t pid) {
        Result result;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.status = -WTERMSIG(status);
        result.out = UnixLineEnds(ReadText(OutFile()));
        result.err = UnixLineEnds(ReadText(ErrFile()));
        return result;
    }

    // The locale the tool runs in: German, whose texts the cases check, unless a case sets
    // another. The locale need not be installed on the machine.
    std::vector<std::pair<std::string, std::string>> locale_ = {{"LC_ALL", "de_DE.UTF-8"}};

    fs::path OutFile() const { return base_ / "stdout"; }
    fs::path ErrFile() const { return base_ / "stderr"; }

    fs::path PathOf(const std::string& name) const { return work_ / name; }

    void Write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    Bytes Read(const std::string& name) const {
        const std::string text = ReadText(PathOf(name));
        return Bytes(text.begin(), text.end());
    }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    void GenerateKey(const std::string& name) {
        const Result r = Run({"genkey", name});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(fs::file_size(PathOf(name)), kKeyFileSize);
    }

    fs::path base_;
    fs::path work_;
};

// The only line on stderr names the file and says why.
void ExpectOneErrorLine(const Result& r, const std::string& name, const std::string& fragment) {
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: " + name + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
}

TEST_F(CliTest, HelpShowsTheCommandsAndVersionThePrograms) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty());
    for (const char* line :
         {"tresolin-cli encrypt -k SCHLÜSSELDATEI [Optionen] DATEI...",
          "tresolin-cli decrypt -k SCHLÜSSELDATEI [Optionen] DATEI...",
          "tresolin-cli decrypt -K ORDNER [Optionen] DATEI...", "tresolin-cli probe [-l] DATEI...",
          "tresolin-cli which-key -K ORDNER [Optionen] DATEI...",
          "tresolin-cli genkey [Optionen] AUSGABEDATEI",
          "tresolin-cli copykey [Optionen] EINGABEDATEI AUSGABEDATEI"}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(Run({"encrypt", "--help"}).out, help.out);
    // What a script needs to know: the status after a signal, and what version 130 cannot do;
    // where the storage key is looked for. Each system's own places and ways, not the other's.
    std::vector<std::string> shown = {
        "von einer\n                           unverschlüsselten nicht zu unterscheiden"};
    std::vector<std::string> notShown;
    if (WindowsProgram()) {
        shown.insert(shown.end(), {"nach Strg+C oder Strg+Untbr 130", "%TRESOLIN_STORAGE_KEY%",
                                   "C:\\ProgramData\\Tresolin\\storage.key"});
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
    for (const std::string& text : shown) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    for (const std::string& text : notShown) {
        EXPECT_EQ(help.out.find(text), std::string::npos) << text;
    }

    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tresolin-cli 1.0.12.20 (Komponente 1.0.3.51)\n");
}

// --- Language: the tool's own texts in German for a German locale, else in English ---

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
    locale_ = c.locale;
    const Result help = Run({"--help"});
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
    EXPECT_EQ(usage.status, 2);
}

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

// --- Wrong usage: exit 2, one message and a usage hint, nothing touched ---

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
    Write("a.txt", plain);
    Write("key.cpr", PlainKeyFile(2));
    Write("short.key", Bytes(100, 7));
    const auto before = Listing();

    const Result r = Run(c.args, c.storageKeyEnv);

    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Aufruf: tresolin-cli ", 0), 0u) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("(--help für Hilfe)")) << lines[1];
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Read("a.txt"), plain);
    EXPECT_EQ(Read("key.cpr"), PlainKeyFile(2));
}

std::vector<std::string> EncryptWith(std::vector<std::string> options) {
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.txt");
    return args;
}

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
        UsageCase{"StorageKeyMissing", EncryptWith({"--storage-key", "missing.key"}),
                  "missing.key"},
        UsageCase{"StorageKeyWrongSizeFromEnvironment", EncryptWith({}), "short.key", "short.key"},
        UsageCase{"StorageKeyWrongSizeForGenkey",
                  {"genkey", "--storage-key", "short.key", "n.cpr"},
                  "short.key"},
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
                  "unbekannte Option: --again"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// --- Round trips through encrypt, probe and decrypt ---

struct RoundTripCase {
    const char* name;
    std::vector<std::string> encryptOptions;
    std::vector<std::string> decryptOptions;
    bool extended;
    std::optional<std::array<std::uint8_t, 8>> positions;  // nullopt: drawn at random
    std::size_t headerLength;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTripTest : public CliTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, EncryptsInPlaceAndDecryptsBack) {
    const RoundTripCase& c = GetParam();
    GenerateKey("key.cpr");
    const std::vector<std::size_t> sizes = {0, 1, 5, 65548, 65549, 200003};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back("file" + std::to_string(i) + ".dat");
        Write(names.back(), RandomBytes(sizes[i], static_cast<unsigned>(100 + i)));
    }
    const auto before = Listing();

    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    args.insert(args.end(), c.encryptOptions.begin(), c.encryptOptions.end());
    args.insert(args.end(), names.begin(), names.end());
    const Result encrypted = Run(args);
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_TRUE(encrypted.err.empty()) << encrypted.err;
    EXPECT_EQ(Listing(), before);

    std::string expectedProbe;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Bytes plain = RandomBytes(sizes[i], static_cast<unsigned>(100 + i));
        const Bytes file = Read(names[i]);
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(file.size(), c.headerLength + BodySize(sizes[i], c.extended));
        if (sizes[i] > 64 && !c.extended) {
            EXPECT_FALSE(std::equal(plain.begin(), plain.end(), file.begin() + c.headerLength));
        }
        if (c.headerLength == 0) continue;
        EXPECT_EQ(file[0], 'C');
        EXPECT_EQ(file[1], 'P');
        EXPECT_EQ(file[2], c.extended ? 'M' : 'A');
        EXPECT_EQ(file[11], 0xFF);
        const std::array<std::uint8_t, 8> written = {file[3], file[4], file[5], file[6],
                                                     file[7], file[8], file[9], file[10]};
        if (c.positions) {
            EXPECT_EQ(written, *c.positions);
        } else {
            // Drawn 0..254 per file; all eight 0 would mean nothing was drawn.
            EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                                     [](std::uint8_t p) { return p == 255; }));
            EXPECT_FALSE(
                std::all_of(written.begin(), written.end(), [](std::uint8_t p) { return p == 0; }));
        }
        int code = c.extended ? 2 : 1;
        if (file.size() > 20 && file[20] == 0xFF) code += 2;
        expectedProbe += std::to_string(code) + "\t" + names[i] + "\n";
    }

    if (c.headerLength > 0) {
        std::vector<std::string> probe = {"probe"};
        probe.insert(probe.end(), names.begin(), names.end());
        const Result probed = Run(probe);
        EXPECT_EQ(probed.status, 0) << probed.err;
        EXPECT_EQ(probed.out, expectedProbe);
    }

    args = {"decrypt", "-k", "key.cpr"};
    args.insert(args.end(), c.decryptOptions.begin(), c.decryptOptions.end());
    args.insert(args.end(), names.begin(), names.end());
    const Result decrypted = Run(args);
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_TRUE(decrypted.err.empty()) << decrypted.err;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(Read(names[i]), RandomBytes(sizes[i], static_cast<unsigned>(100 + i)))
            << names[i];
    }
    EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripTest,
    ::testing::Values(RoundTripCase{"ExtendedRandomPositions", {}, {}, true, std::nullopt, 12},
                      RoundTripCase{"ModeAFixedPositions",
                                    {"--no-extended", "--positions", "1,2,3,250,0,77,128,255"},
                                    {},
                                    false,
                                    std::array<std::uint8_t, 8>{1, 2, 3, 250, 0, 77, 128, 255},
                                    12},
                      RoundTripCase{"ModeMFixedPositions",
                                    {"--positions", "9,8,7,6,5,4,3,2"},
                                    {},
                                    true,
                                    std::array<std::uint8_t, 8>{9, 8, 7, 6, 5, 4, 3, 2},
                                    12},
                      RoundTripCase{"ModeAZeroPositions",
                                    {"--no-extended", "--zero-positions"},
                                    {},
                                    false,
                                    std::array<std::uint8_t, 8>{},
                                    12},
                      RoundTripCase{
                          "KeyVersion111",
                          {"--key-version", "111", "--positions", "5,50,100,150,200,250,1,2"},
                          {"--key-version", "111"},
                          true,
                          std::array<std::uint8_t, 8>{5, 50, 100, 150, 200, 250, 1, 2},
                          36},
                      RoundTripCase{"KeyVersion130",
                                    {"--key-version", "130", "--zero-positions"},
                                    {"--key-version", "130"},
                                    true,
                                    std::array<std::uint8_t, 8>{},
                                    0},
                      RoundTripCase{"KeyVersion130ModeA",
                                    {"--key-version", "130", "--zero-positions", "--no-extended"},
                                    {"--key-version", "130", "--no-extended"},
                                    false,
                                    std::array<std::uint8_t, 8>{},
                                    0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(CliTest, DateHeaderCarriesKeyFileDateOrGivenDate) {
    GenerateKey("KEY20261215.cpr");
    Write("a.txt", RandomBytes(300, 3));
    Write("b.txt", RandomBytes(300, 4));

    Result r = Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120", "--key-date", "19991231",
             "b.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes a = Read("a.txt");
    const Bytes b = Read("b.txt");
    EXPECT_EQ(std::string(a.begin() + 12, a.begin() + 20), "20261215");
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 20), "19991231");
    EXPECT_EQ(a[20], 0xFF);
    r = Run({"probe", "a.txt", "b.txt"});
    EXPECT_EQ(r.out, "4\ta.txt\n4\tb.txt\n");
}

// --- Failures: each file reported in one line, left as it was; the others still processed ---

// A name given in other letter case. Where names ignore case (Windows) it names the stored
// file, which keeps its spelling through encryption and decryption; where case counts it names
// nothing, and no file that differs from it only in case is taken instead.
TEST_F(CliTest, NameInOtherLetterCase) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(5000, 61);
    Write("Brief.txt", plain);
    // Each letter in the other case: the name a case-ignoring lookup would find first.
    const Result r = Run({"encrypt", "-k", "key.cpr", "bRIEF.TXT"});
    if (WindowsProgram()) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(Read("Brief.txt"), plain);
        ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "brief.txt"}).status, 0);
    } else {
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "bRIEF.TXT", "nicht gefunden");
    }
    EXPECT_EQ(Read("Brief.txt"), plain);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Brief.txt", "key.cpr"}));
}

TEST_F(CliTest, EncryptReportsFailedFilesAndGoesOn) {
    GenerateKey("key.cpr");
    const Bytes a = RandomBytes(5000, 5);
    const Bytes b = RandomBytes(7000, 6);
    Write("a.txt", a);
    Write("b.txt", b);
    fs::create_directory(PathOf("folder"));
    Write("linked.txt", RandomBytes(100, 7));
    fs::create_hard_link(PathOf("linked.txt"), PathOf("second-name.txt"));
    const auto before = Listing();

    const Result r =
        Run({"encrypt", "-k", "key.cpr", "a.txt", "missing.txt", "folder", "linked.txt", "b.txt"});

    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: missing.txt: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("nicht gefunden"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("tresolin-cli: folder: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("tresolin-cli: linked.txt: ", 0), 0u) << lines[2];
    EXPECT_EQ(Read("linked.txt"), RandomBytes(100, 7));
    EXPECT_TRUE(fs::is_empty(PathOf("folder")));
    EXPECT_EQ(Listing(), before);  // no temporary file left behind
    for (const char* name : {"a.txt", "b.txt"}) {
        const Bytes encrypted = Read(name);
        ASSERT_GE(encrypted.size(), 3u);
        EXPECT_EQ(std::string(encrypted.begin(), encrypted.begin() + 3), "CPM") << name;
    }
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt", "b.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), a);
    EXPECT_EQ(Read("b.txt"), b);
}

// Many files run side by side; what goes wrong is still reported in the order of the
// arguments, and every other file is done.
TEST_F(CliTest, BatchReportsInArgumentOrderAndDoesTheRest) {
    GenerateKey("key.cpr");
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    std::vector<std::string> expectedFailures;
    std::map<std::string, Bytes> plain;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        if (i % 9 == 4) {
            expectedFailures.push_back(name);  // never created: missing
        } else if (i % 9 == 7) {
            fs::create_directory(PathOf(name));
            expectedFailures.push_back(name);
        } else {
            plain[name] = RandomBytes(20000 + 997 * static_cast<std::size_t>(i), 100 + i);
            Write(name, plain[name]);
        }
        args.push_back(name);
    }
    const auto before = Listing();

    const Result r = Run(args);

    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), expectedFailures.size()) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("tresolin-cli: " + expectedFailures[i] + ": ", 0), 0u) << lines[i];
    }
    EXPECT_EQ(Listing(), before);
    std::vector<std::string> decrypt = {"decrypt", "-k", "key.cpr"};
    for (const auto& [name, bytes] : plain) {
        const Bytes encrypted = Read(name);
        ASSERT_EQ(encrypted.size(), 12 + BodySize(bytes.size(), true)) << name;
        decrypt.push_back(name);
    }
    const Result back = Run(decrypt);
    ASSERT_EQ(back.status, 0) << back.err;
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

// A batch ended from outside at any moment: each file is either as it was or finished.
class StoppedBatchTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedBatchTest, EveryFileIsAsItWasOrFinished) {
    const int signal = GetParam();
    GenerateKey("key.cpr");
    std::map<std::string, Bytes> plain;
    std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        plain[name] = RandomBytes(100000, 500 + i);
        Write(name, plain[name]);
        args.push_back(name);
    }
    const auto before = Listing();
    std::mt19937 random(static_cast<unsigned>(signal));
    const pid_t pid = Start(args);
    // Somewhere in the run: the first file is finished and others are in flight. A fixed
    // time would miss a fast batch; Wine needs a while to start a program, and Ctrl-C reaches
    // it only once it runs.
    for (int i = 0; i < 60000 && Read("f0.bin") == plain["f0.bin"]; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    ::kill(pid, signal);
    const Result r = Finish(pid);
    ASSERT_TRUE(EndedBySignal(r.status, signal))
        << r.status << ": the batch ended before the signal; make it longer";

    std::vector<std::string> finished;
    for (const auto& [name, bytes] : plain) {
        const Bytes now = Read(name);
        if (now == bytes) continue;
        ASSERT_EQ(now.size(), 12 + BodySize(bytes.size(), true)) << name;
        ASSERT_EQ(std::string(now.begin(), now.begin() + 3), "CPM") << name;
        finished.push_back(name);
    }
    if (signal == SIGINT) {
        // Stopped at the next block: no file is left half done, no new file beside it.
        EXPECT_EQ(Listing(), before);
        for (const std::string& line : Lines(r.err)) {
            EXPECT_NE(line.find("abgebrochen"), std::string::npos) << line;
        }
    }
    std::vector<std::string> decrypt = {"decrypt", "-k", "key.cpr"};
    decrypt.insert(decrypt.end(), finished.begin(), finished.end());
    if (!finished.empty()) {
        ASSERT_EQ(Run(decrypt).status, 0);
    }
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatchTest, ::testing::Values(SIGINT, SIGKILL),
                         [](const auto& info) {
                             return info.param == SIGINT ? std::string("Interrupt")
                                                         : std::string("Kill");
                         });

// A wildcard over the key's own folder must not lock the key away with itself.
TEST_F(CliTest, EncryptLeavesTheLoadedKeyFileAlone) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    fs::create_symlink("key.cpr", PathOf("alias.cpr"));
    const Bytes data = RandomBytes(100, 22);
    Write("a.txt", data);

    const Result r = Run({"encrypt", "-k", "key.cpr", "a.txt", "key.cpr", "alias.cpr"});

    EXPECT_EQ(r.status, 1);
    // alias.cpr names the same file as key.cpr, so it is not worked on a second time.
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: key.cpr: ist die Schlüsseldatei", 0), 0u) << lines[0];
    EXPECT_EQ(Read("key.cpr"), key);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "alias.cpr"}).status, 1);
    EXPECT_EQ(Read("key.cpr"), key);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), data);
}

TEST_F(CliTest, DecryptRefusesPlainFileAndDecryptsTheOthers) {
    GenerateKey("key.cpr");
    const Bytes one = RandomBytes(3000, 8);
    const Bytes plain = RandomBytes(3000, 9);
    const Bytes two = RandomBytes(10, 10);
    Write("one.bin", one);
    Write("plain.bin", plain);
    Write("two.bin", two);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "one.bin", "two.bin"}).status, 0);

    const Result r = Run({"decrypt", "-k", "key.cpr", "one.bin", "plain.bin", "two.bin"});

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "plain.bin", "Keine verschlüsselte Datei");
    EXPECT_EQ(Read("plain.bin"), plain);
    EXPECT_EQ(Read("one.bin"), one);
    EXPECT_EQ(Read("two.bin"), two);
    EXPECT_EQ(Listing(), (std::set<std::string>{"key.cpr", "one.bin", "plain.bin", "two.bin"}));
}

TEST_F(CliTest, SymbolicLinkIsFollowedAndStays) {
    GenerateKey("key.cpr");
    const Bytes target = RandomBytes(999, 11);
    Write("target.txt", target);
    fs::create_symlink("target.txt", PathOf("link.txt"));

    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "link.txt"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
    EXPECT_EQ(Read("target.txt").size(), 12 + BodySize(999, true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "link.txt"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(PathOf("link.txt")));
    EXPECT_EQ(Read("target.txt"), target);
}

struct KeyFailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* reportedName;
    const char* message;
};
void PrintTo(const KeyFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFailureTest : public CliTest, public ::testing::WithParamInterface<KeyFailureCase> {};

// A key that cannot be loaded stops the run before any file is touched.
TEST_P(KeyFailureTest, NoFileIsTouched) {
    const KeyFailureCase& c = GetParam();
    GenerateKey("key.cpr");
    fs::copy_file(PathOf("key.cpr"), PathOf("A:key.cpr"));
    const Bytes plain = RandomBytes(2000, 12);
    Write("a.txt", plain);
    const auto before = Listing();

    const Result r = Run(c.args);

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, c.reportedName, c.message);
    EXPECT_EQ(Read("a.txt"), plain);
    EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFailureTest,
    ::testing::Values(KeyFailureCase{"MissingKeyFile",
                                     {"encrypt", "-k", "missing.cpr", "a.txt"},
                                     "missing.cpr",
                                     "nicht gefunden"},
                      KeyFailureCase{"KeyFileIsAFolder", {"encrypt", "-k", ".", "a.txt"}, ".", ""},
                      // An encrypted key is never read from drive A.
                      KeyFailureCase{"EncryptedKeyOnDriveA",
                                     {"encrypt", "-k", "A:key.cpr", "a.txt"},
                                     "A:key.cpr",
                                     kDriveRuleLine},
                      KeyFailureCase{"DecryptWithKeyOnDriveA",
                                     {"decrypt", "-k", "A:key.cpr", "a.txt"},
                                     "A:key.cpr",
                                     kDriveRuleLine}),
    [](const ::testing::TestParamInfo<KeyFailureCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(CliTest, ProbePrintsCodeTabPathAndReportsMissingFiles) {
    const auto header = [](char mode) {
        Bytes h = {'C', 'P', static_cast<std::uint8_t>(mode), 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
        return h;
    };
    Bytes dated = header('A');
    dated.resize(40, 0x11);
    dated[20] = 0xFF;
    Bytes datedM = dated;
    datedM[2] = 'M';
    Bytes noEndMark = header('M');
    noEndMark[11] = 0x00;
    Write("plain.txt", RandomBytes(500, 13));
    Write("a.bin", header('A'));
    Write("m.bin", header('M'));
    Write("dated-a.bin", dated);
    Write("dated-m.bin", datedM);
    Write("no-end-mark.bin", noEndMark);
    Write("short.bin", Bytes{'C', 'P', 'M'});

    const Result r = Run({"probe", "plain.txt", "a.bin", "m.bin", "missing.bin", "dated-a.bin",
                          "dated-m.bin", "no-end-mark.bin", "short.bin"});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "0\tplain.txt\n1\ta.bin\n2\tm.bin\n3\tdated-a.bin\n4\tdated-m.bin\n"
              "0\tno-end-mark.bin\n0\tshort.bin\n");
    ExpectOneErrorLine(r, "missing.bin", "nicht gefunden");
}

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

// The Windows build has no file type judge (libmagic): which-key and decrypt -K say so and
// touch nothing.
TEST_F(CliTest, WindowsProgramSaysWhichKeyIsMissing) {
    if (!WindowsProgram()) GTEST_SKIP() << "which-key is tested with the judge here";
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261215.cpr");
    Write("a.bin", RandomBytes(100, 4));
    ASSERT_EQ(Run({"encrypt", "-k", "keys/KEY20261215.cpr", "a.bin"}).status, 0);
    const Bytes encrypted = Read("a.bin");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"which-key", "-K", "keys", "a.bin"},
          std::vector<std::string>{"decrypt", "-K", "keys", "a.bin"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("libmagic"), std::string::npos) << r.err;
        EXPECT_EQ(Read("a.bin"), encrypted);
    }
}

// Ctrl-C in the middle of a large file: the file stays as it was, no new file is left, and
// the program ends by the signal.
TEST_F(CliTest, InterruptLeavesTheFileAsItWas) {
    GenerateKey("key.cpr");
    Bytes big(96u << 20);
    std::uint32_t x = 12345;
    for (auto& b : big) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    Write("big.bin", big);
    const auto before = Listing();

    const pid_t pid = Start({"encrypt", "-k", "key.cpr", "big.bin"});
    // The run has begun once it holds its lock on the source (its new file has no name).
    // Read-only: a program that has the file open for writing is refused.
    const int probe = ::open(PathOf("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        started = ::fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(probe);
    ASSERT_TRUE(started);
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);

    EXPECT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status;
    ExpectOneErrorLine(r, "big.bin", "abgebrochen");
    EXPECT_EQ(Listing(), before);
    EXPECT_TRUE(Read("big.bin") == big);
}

// --- An archive: which key opens which file ---

// The smallest files that libmagic names, and a text.
Bytes KnownTypeFile(const std::string& kind) {
    std::string text;
    if (kind == "png") {
        // Signature and the header chunk of a 16 x 16 RGB picture.
        text =
            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29) +
            std::string(4, '\x5a');
    } else if (kind == "pdf") {
        text =
            "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    } else if (kind == "zip") {
        text = std::string("PK\x03\x04\x14\0\0\0\0\0", 10) + std::string(20, '\0') + "x.txt";
    } else {
        for (int i = 0; i < 60; ++i) text += "Zeile " + std::to_string(i) + " eines Briefes.\n";
    }
    Bytes bytes(text.begin(), text.end());
    const Bytes filler = RandomBytes(3000, 77);  // the rest of the file, as real files have
    if (kind != "txt") bytes.insert(bytes.end(), filler.begin(), filler.end());
    return bytes;
}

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

    ASSERT_EQ(r.status, 0) << r.err;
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

// A file with a 36-byte header decrypted without --key-version: the header's length is read
// from the file. A --key-version that contradicts the file is refused and names the fitting
// one; the file keeps its bytes.
TEST_F(CliTest, DecryptTakesTheHeaderLengthFromTheFile) {
    GenerateKey("KEY20261215.cpr");
    struct Case {
        const char* written;                // --key-version of the encryption
        std::vector<std::string> decrypt;   // the options of the decryption
        const char* refusal;                // nullptr: decrypted
    };
    const Case cases[] = {
        {"111", {}, nullptr},
        {"120", {"--no-extended"}, nullptr},
        {"100", {"--key-version", "120"}, "passend: --key-version 100"},
        {"111", {"--key-version", "100"}, "passend: --key-version 111 oder 120"},
        {"120", {"--key-version", "111"}, nullptr},
        {"100", {"--key-version", "100"}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.written) + (k.decrypt.empty() ? "" : " " + k.decrypt.back()));
        const Bytes plain = KnownTypeFile("txt");
        Write("a.txt", plain);
        ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", k.written, "a.txt"})
                      .status,
                  0);
        const Bytes encrypted = Read("a.txt");
        std::vector<std::string> args = {"decrypt", "-k", "KEY20261215.cpr"};
        args.insert(args.end(), k.decrypt.begin(), k.decrypt.end());
        args.push_back("a.txt");
        const Result r = Run(args);
        if (k.refusal) {
            EXPECT_EQ(r.status, 1);
            ExpectOneErrorLine(r, "a.txt", k.refusal);
            EXPECT_EQ(Read("a.txt"), encrypted);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read("a.txt"), plain);
        }
    }
}

// Latin-1 text: libmagic calls it "ISO-8859 text", a guess it also makes for bytes of other
// kinds, so it must never name a key.
Bytes Latin1Text() {
    std::string text;
    for (int i = 0; i < 80; ++i) {
        text += "Gr\xfc\xdf" "e aus M\xfcnchen, \xc4rger \xfc" "ber \xd6l, Zeile " + std::to_string(i) + ".\n";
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
        args.insert(args.end(), {"--key-date", "20261201", name});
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
    const Bytes plain =
        MakeFileThatAWrongKeyReadsAsText("brief.dat", "KEY20261201.cpr", "keys/KEY20261215.cpr", "111");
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
        EXPECT_EQ(r.status, 0) << r.err;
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
    EXPECT_EQ(r.status, 0) << r.err;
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

// A key file read with the other storage-key setting, or a file that is no key, gives a key of
// noise: refused before any file is touched (--unchecked-key goes on). A wrong key that is a
// real key is caught by --check when the result is no known file type.
TEST_F(CliTest, AKeyOfNoiseOrAWrongKeyIsRefused) {
    GenerateKey("key.cpr");
    GenerateKey("other.cpr");
    Write("plain.cpr", PlainKeyFile(5));
    Write("noise.cpr", RandomBytes(kKeyFileSize, 6));
    const Bytes plain = KnownTypeFile("pdf");
    struct Case {
        const char* encryptKey;
        std::vector<std::string> decrypt;
        const char* refusal;  // nullptr: decrypted
    };
    const Case cases[] = {
        {"key.cpr", {"-k", "key.cpr", "--plain-key"}, "enthält keinen erzeugten Schlüssel"},
        {"plain.cpr", {"--plain-key", "-k", "plain.cpr"}, nullptr},
        {"plain.cpr", {"-k", "plain.cpr"}, "enthält keinen erzeugten Schlüssel"},
        {"key.cpr", {"-k", "noise.cpr"}, "enthält keinen erzeugten Schlüssel"},
        {"key.cpr", {"-k", "other.cpr", "--check"}, "--check"},
        {"key.cpr", {"-k", "key.cpr", "--check"}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.decrypt[1] + " " + k.decrypt.back());
        if (k.decrypt.back() == "--check" && WindowsProgram()) continue;  // no libmagic there
        Write("a.pdf", plain);
        std::vector<std::string> encrypt = {"encrypt", "-k", k.encryptKey, "a.pdf"};
        if (std::string(k.encryptKey) == "plain.cpr") encrypt.insert(encrypt.begin() + 1, "--plain-key");
        ASSERT_EQ(Run(encrypt).status, 0);
        const Bytes encrypted = Read("a.pdf");
        std::vector<std::string> args = {"decrypt"};
        args.insert(args.end(), k.decrypt.begin(), k.decrypt.end());
        args.push_back("a.pdf");
        const Result r = Run(args);
        if (k.refusal) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(k.refusal), std::string::npos) << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(Read("a.pdf"), encrypted);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read("a.pdf"), plain);
        }
    }
    // Told to go on, the tool does what it was told.
    Write("a.pdf", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "a.pdf"}).status, 0);
    const Result r = Run({"decrypt", "-k", "key.cpr", "--plain-key", "--unchecked-key", "a.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Read("a.pdf"), plain);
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

TEST_F(CliTest, ProbeLongShowsModeAndKeyDate) {
    GenerateKey("KEY20261215.cpr");
    Write("plain.txt", RandomBytes(40, 3));
    Write("a.bin", RandomBytes(40, 4));
    Write("m.bin", RandomBytes(40, 5));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--no-extended", "a.bin"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "111", "m.bin"}).status, 0);

    const Result r = Run({"probe", "-l", "plain.txt", "a.bin", "m.bin"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\t-\t-\tplain.txt\n1\t0\t-\ta.bin\n4\t1\t20261215\tm.bin\n");
    EXPECT_EQ(Run({"probe", "m.bin"}).out, "4\tm.bin\n");
}

// --- Key files ---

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
        {{"copykey", "missing.cpr", "new.cpr"}, "missing.cpr", "nicht gefunden"},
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

// --- Mistakes that are refused: one line naming the file, every file as it was ---

// Everything in the work folder, links and special files included, with the bytes of the
// regular files: what a refused call must leave exactly as it was.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, root).string();
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        } else if (fs::is_regular_file(status)) {
            entries[name] = ReadText(path);
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else {
            entries[name] = "special";
        }
    }
    return entries;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    const char* reportedName;
    const char* message;
    // Where names ignore letter case (Windows) the file is there under the name given.
    const char* reportedNameIgnoringCase = nullptr;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public CliTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    // key.cpr, plain.txt, enc.txt (version 100), dated.txt (version 111), a hard link and a
    // case variant of the key, key files of the wrong size, a storage key of our own, a
    // folder, and files in the way of outputs.
    void MakeFiles() {
        GenerateKey("key.cpr");
        Write("plain.txt", RandomBytes(3000, 31));
        Write("enc.txt", RandomBytes(3000, 32));
        Write("dated.txt", RandomBytes(3000, 33));
        ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "enc.txt"}).status, 0);
        ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "--key-version", "111", "dated.txt"}).status, 0);
        fs::create_hard_link(PathOf("key.cpr"), PathOf("key-link.cpr"));
        Write("empty.cpr", {});
        const Bytes key = Read("key.cpr");
        Write("short.cpr", Bytes(key.begin(), key.begin() + 40000));
        Bytes longer = key;
        longer.push_back(0);
        Write("long.cpr", longer);
        Write("own-storage.key", RandomBytes(1028, 34));
        Write("UPPER.CPR", RandomBytes(99, 35));
        Write("taken.txt", RandomBytes(77, 36));
        fs::create_directory(PathOf("folder"));
    }
};

TEST_P(RefusalTest, OneLineAndEveryFileAsItWas) {
    const RefusalCase& c = GetParam();
    MakeFiles();
    const auto before = Snapshot(work_);

    const Result r = Run(c.args);

    EXPECT_EQ(r.status, 1);
    const bool ignoringCase = WindowsProgram() && c.reportedNameIgnoringCase != nullptr;
    ExpectOneErrorLine(r, ignoringCase ? c.reportedNameIgnoringCase : c.reportedName, c.message);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on stdout";
    EXPECT_TRUE(Snapshot(work_) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"EncryptTwice",
                    {"encrypt", "-k", "key.cpr", "enc.txt"},
                    "enc.txt",
                    "ist schon verschlüsselt (probe: "},
        RefusalCase{"EncryptTwiceToStdout",
                    {"encrypt", "-k", "key.cpr", "--stdout", "enc.txt"},
                    "enc.txt",
                    "--again verschlüsselt sie noch einmal"},
        RefusalCase{"DecryptShortHeaderAsVersion130",
                    {"decrypt", "-k", "key.cpr", "--key-version", "130", "enc.txt"},
                    "enc.txt",
                    "passend: --key-version 100)"},
        RefusalCase{"DecryptDatedHeaderAsVersion130",
                    {"decrypt", "-k", "key.cpr", "--key-version", "130", "dated.txt"},
                    "dated.txt",
                    "passend: --key-version 111 oder 120)"},
        RefusalCase{
            "DecryptHeaderAsVersion130ToOutput",
            {"decrypt", "-k", "key.cpr", "--key-version", "130", "-o", "new.txt", "enc.txt"},
            "enc.txt",
            "passt nicht zu --key-version 130"},
        RefusalCase{"KeyFileByHardLink",
                    {"encrypt", "-k", "key.cpr", "key-link.cpr"},
                    "key-link.cpr",
                    "ist die Schlüsseldatei"},
        RefusalCase{"KeyFileByOtherCase",
                    {"encrypt", "-k", "KEY.CPR", "key.cpr"},
                    "key.cpr",
                    "ist die Schlüsseldatei"},
        RefusalCase{
            "StorageKey",
            // key.cpr was saved under the default storage key: read under this one it is noise,
            // which only --unchecked-key accepts.
            {"encrypt", "--storage-key", "own-storage.key", "--unchecked-key", "-k", "key.cpr",
             "own-storage.key"},
            "own-storage.key",
            "ist der Speicherschlüssel"},
        RefusalCase{"EmptyKeyFile",
                    {"encrypt", "-k", "empty.cpr", "plain.txt"},
                    "empty.cpr",
                    "keine vollständige Schlüsseldatei (0 Bytes statt 65540, leer)"},
        RefusalCase{"CutKeyFile",
                    {"decrypt", "-k", "short.cpr", "enc.txt"},
                    "short.cpr",
                    "keine vollständige Schlüsseldatei (40000 Bytes statt 65540)"},
        RefusalCase{"LongKeyFile",
                    {"encrypt", "-k", "long.cpr", "--stdout", "plain.txt"},
                    "long.cpr",
                    "65541 Bytes statt 65540"},
        RefusalCase{"GenkeyOverOtherCase",
                    {"genkey", "upper.cpr"},
                    "UPPER.CPR",
                    "existiert bereits",
                    "upper.cpr"},
        RefusalCase{"CopykeyOverOtherCase",
                    {"copykey", "key.cpr", "Upper.Cpr"},
                    "UPPER.CPR",
                    "existiert bereits; nichts geschrieben (--force ersetzt sie)",
                    "Upper.Cpr"},
        RefusalCase{"OutputExists",
                    {"decrypt", "-k", "key.cpr", "-o", "taken.txt", "enc.txt"},
                    "enc.txt",
                    "-o taken.txt: die Datei existiert bereits"},
        RefusalCase{"OutputIsTheFile",
                    {"decrypt", "-k", "key.cpr", "--force", "-o", "./enc.txt", "enc.txt"},
                    "enc.txt",
                    "ist die DATEI selbst"},
        RefusalCase{"OutputIsTheKeyFile",
                    {"encrypt", "-k", "key.cpr", "--force", "-o", "key-link.cpr", "plain.txt"},
                    "plain.txt",
                    "ist ein Schlüssel dieses Aufrufs"},
        RefusalCase{"PlainFileToStdout",
                    {"decrypt", "-k", "key.cpr", "--stdout", "plain.txt"},
                    "plain.txt",
                    "Keine verschlüsselte Datei"},
        RefusalCase{"FolderWithoutRecursive",
                    {"encrypt", "-k", "key.cpr", "folder"},
                    "folder",
                    "-r bearbeitet ganze Ordner"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --again encrypts once more on purpose; two decryptions give the plain bytes back.
TEST_F(CliTest, AgainEncryptsAnEncryptedFileOnceMore) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(5000, 37);
    Write("a.txt", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    const Bytes once = Read("a.txt");
    const Result r = Run({"encrypt", "-k", "key.cpr", "--again", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.txt").size(), 12 + BodySize(once.size(), true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), once);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "a.txt"}).status, 0);
    EXPECT_EQ(Read("a.txt"), plain);
}

// One file by several names in one call, alone or among others, is worked on once.
TEST_F(CliTest, OneFileNamedSeveralTimesIsWorkedOnOnce) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(4000, 38);
    Write("a.txt", plain);
    fs::create_symlink("a.txt", PathOf("link.txt"));
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"a.txt", "./a.txt", "link.txt"},
          std::vector<std::string>{"a.txt", "key.cpr", "link.txt", "a.txt"}}) {
        std::vector<std::string> args = {"encrypt", "-k", "key.cpr"};
        args.insert(args.end(), names.begin(), names.end());
        Run(args);
        const Bytes encrypted = Read("a.txt");
        ASSERT_EQ(encrypted.size(), 12 + BodySize(plain.size(), true)) << names.size();
        ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "link.txt"}).status, 0);
        EXPECT_EQ(Read("a.txt"), plain);
    }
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

// --- Reading without changing: --stdout and -o ---

struct Times {
    timespec access;
    timespec modification;
    timespec change;
};
Times TimesOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {info.st_atim, info.st_mtim, info.st_ctim};
}
bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct ReadingCase {
    const char* name;
    bool encrypt;
    bool toStdout;
    std::size_t size;
};
void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingTest : public CliTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingTest, WritesTheOtherFormAndLeavesTheFileAsItWas) {
    const ReadingCase& c = GetParam();
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(c.size, 40);
    Write("file.bin", plain);
    const std::vector<std::string> positions = {"--positions", "3,1,4,1,5,9,2,6"};
    if (!c.encrypt) {
        std::vector<std::string> args = {"encrypt", "-k", "key.cpr", "file.bin"};
        args.insert(args.end(), positions.begin(), positions.end());
        ASSERT_EQ(Run(args).status, 0);
    }
    // The in-place run on a copy is what the other form must be.
    fs::copy_file(PathOf("file.bin"), PathOf("copy.bin"));
    std::vector<std::string> inPlace = {c.encrypt ? "encrypt" : "decrypt", "-k", "key.cpr",
                                        "copy.bin"};
    if (c.encrypt) inPlace.insert(inPlace.end(), positions.begin(), positions.end());
    ASSERT_EQ(Run(inPlace).status, 0);
    const Bytes expected = Read("copy.bin");
    fs::remove(PathOf("copy.bin"));
    const Bytes file = Read("file.bin");
    ::chmod(PathOf("file.bin").c_str(), 0640);
    // An access time before the last change is what a plain read would move on.
    const timespec old[2] = {{1577836800, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, PathOf("file.bin").c_str(), old, 0), 0);
    const Times before = TimesOf(PathOf("file.bin"));
    const auto listing = Listing();

    std::vector<std::string> args = {c.encrypt ? "encrypt" : "decrypt", "-k", "key.cpr"};
    if (c.encrypt) args.insert(args.end(), positions.begin(), positions.end());
    if (c.toStdout) {
        args.push_back("--stdout");
    } else {
        args.insert(args.end(), {"-o", "out.bin"});
    }
    args.push_back("file.bin");
    const Result r = Run(args);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Bytes, not text: r.out has a Windows program's line ends undone.
    const std::string written = ReadText(c.toStdout ? OutFile() : PathOf("out.bin"));
    EXPECT_TRUE(Bytes(written.begin(), written.end()) == expected);
    // Times first: reading the bytes here would move the access time on.
    const Times after = TimesOf(PathOf("file.bin"));
    EXPECT_TRUE(after.access == before.access);
    EXPECT_TRUE(after.modification == before.modification);
    // Wine reads with the POSIX read, which moves the access time, and ignores the Windows way
    // of keeping it; the program then sets it back, which moves the POSIX change time.
    if (!WindowsProgram()) {
        EXPECT_TRUE(after.change == before.change);
    }
    EXPECT_TRUE(Read("file.bin") == file);
    if (!c.toStdout) {
        auto withOutput = listing;
        withOutput.insert("out.bin");
        EXPECT_EQ(Listing(), withOutput);  // nothing else left beside it
        // Windows has no permission bits; a new file takes the rights its folder gives.
        if (!WindowsProgram()) {
            EXPECT_EQ(fs::status(PathOf("out.bin")).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
    } else {
        EXPECT_EQ(Listing(), listing);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadingTest,
                         ::testing::Values(ReadingCase{"DecryptToStdout", false, true, 200003},
                                           ReadingCase{"DecryptToFile", false, false, 200003},
                                           ReadingCase{"DecryptEmptyToFile", false, false, 0},
                                           ReadingCase{"EncryptToStdout", true, true, 65549},
                                           ReadingCase{"EncryptToFile", true, false, 131097},
                                           ReadingCase{"EncryptEmptyToStdout", true, true, 0}),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CliTest, OutputReplacesAnExistingFileOnlyWithForce) {
    GenerateKey("key.cpr");
    const Bytes plain = RandomBytes(9000, 41);
    Write("file.bin", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "file.bin"}).status, 0);
    Write("out.bin", RandomBytes(10, 42));
    fs::create_symlink("out.bin", PathOf("out-link.bin"));

    const Result r =
        Run({"decrypt", "-k", "key.cpr", "--force", "-v", "-o", "out-link.bin", "file.bin"});

    ASSERT_EQ(r.status, 0) << r.err;
    ExpectOneErrorLine(r, "file.bin", "entschlüsselt nach out-link.bin");
    EXPECT_EQ(Read("out.bin"), plain);
    EXPECT_TRUE(fs::is_symlink(PathOf("out-link.bin")));
}

// Ctrl-C while the other form is written: the output file it was to replace stays as it
// was, and nothing else is left.
TEST_F(CliTest, InterruptedOutputLeavesNothing) {
    GenerateKey("key.cpr");
    Bytes big(64u << 20, 0x5A);
    Write("big.bin", big);
    const Bytes old = RandomBytes(100, 53);
    Write("out.bin", old);
    const auto before = Listing();

    const pid_t pid = Start({"encrypt", "-k", "key.cpr", "--force", "-o", "out.bin", "big.bin"});
    // The replacement has begun once it holds the file it replaces (its new file has no name).
    // Read-only: a program that has the file open for writing is refused.
    const int probe = ::open(PathOf("out.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        started = ::fcntl(probe, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        if (!started) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(probe);
    ::kill(pid, SIGINT);
    const Result r = Finish(pid);

    ASSERT_TRUE(started) << "the run ended before it held the output file";
    EXPECT_TRUE(EndedBySignal(r.status, SIGINT)) << r.status;
    ExpectOneErrorLine(r, "big.bin", "abgebrochen");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Read("out.bin"), old);
    EXPECT_TRUE(Read("big.bin") == big);
}

// --- Whole folders ---

TEST_F(CliTest, RecursiveWalksSortedAndSkipsWhatIsNotAUsersFile) {
    fs::create_directory(PathOf("tree"));
    GenerateKey("tree/key.cpr");
    const std::map<std::string, Bytes> plain = {
        {"tree/b.txt", RandomBytes(100, 43)},
        {"tree/a/z.txt", RandomBytes(70000, 44)},
        {"tree/a/y/x.txt", RandomBytes(5, 45)},
        {"tree/C.txt", RandomBytes(0, 46)},
    };
    for (const auto& [name, bytes] : plain) {
        fs::create_directories(PathOf(name).parent_path());
        Write(name, bytes);
    }
    // Outside the tree, reached only through a link to its folder.
    fs::create_directory(PathOf("elsewhere"));
    Write("elsewhere/keep.txt", RandomBytes(300, 47));
    fs::create_directory_symlink("../../elsewhere", PathOf("tree/a/linked"));
    fs::create_directory_symlink("../elsewhere", PathOf("tree/linked-too"));
    // Links to a file outside the tree, absolute (as in a copy of /usr/share/locale, whose
    // locale.alias leads to /etc) and relative: the walk must not change what nobody named.
    // Wine shows a POSIX link to a file as that file, with no reparse point to tell it by, so
    // the Windows program is not asked this here.
    if (!WindowsProgram()) {
        fs::create_symlink(PathOf("elsewhere/keep.txt"), PathOf("tree/a/abs.txt"));
        fs::create_symlink("../elsewhere/keep.txt", PathOf("tree/rel.txt"));
    }
    ASSERT_EQ(::mkfifo(PathOf("tree/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(PathOf("tree/a/fifo").c_str(), 0600), 0);
    fs::copy_file(fs::path(TRESOLIN_CLI_BINARY).parent_path() / "storage.key",
                  PathOf("tree/storage.key"));
    const Bytes key = Read("tree/key.cpr");
    const Bytes storageKey = Read("tree/storage.key");

    const Result r = Run(
        {"encrypt", "-r", "-v", "-k", "tree/key.cpr", "--storage-key", "tree/storage.key", "tree"});

    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"tree/a/linked", "übersprungen: Verknüpfung auf einen Ordner; dazu 1 weitere dieser Art"},
        {"tree/a/abs.txt",
         "übersprungen: Verknüpfung auf eine Datei außerhalb des Ordners; dazu 1 weitere dieser "
         "Art"},
        {"tree/a/fifo",
         "übersprungen: keine gewöhnliche Datei (Gerät, FIFO oder Socket); dazu 1 weitere dieser "
         "Art"},
        {"tree/key.cpr", "übersprungen: die Schlüsseldatei"},
        {"tree/storage.key", "übersprungen: der Speicherschlüssel"},
        // Sorted by name in each folder, capitals first.
        {"tree/C.txt", "verschlüsselt"},
        {"tree/a/y/x.txt", "verschlüsselt"},
        {"tree/a/z.txt", "verschlüsselt"},
        {"tree/b.txt", "verschlüsselt"},
    };
    // Windows has no FIFOs (Wine does not show them to its programs).
    if (WindowsProgram()) expected.erase(expected.begin() + 1, expected.begin() + 3);
    std::vector<std::string> lines;
    for (const auto& [name, text] : expected) {
        lines.push_back("tresolin-cli: " + ProgramPath(name) + ": " + text);
    }
    EXPECT_EQ(Lines(r.err), lines);
    for (const auto& [name, bytes] : plain) {
        EXPECT_EQ(Read(name).size(), 12 + BodySize(bytes.size(), true)) << name;
    }
    EXPECT_EQ(Read("elsewhere/keep.txt"), RandomBytes(300, 47));
    EXPECT_EQ(Read("tree/key.cpr"), key);
    EXPECT_EQ(Read("tree/storage.key"), storageKey);
    EXPECT_TRUE(fs::is_fifo(PathOf("tree/fifo")));
    EXPECT_TRUE(fs::is_symlink(PathOf("tree/a/linked")));
    if (!WindowsProgram()) {
        EXPECT_TRUE(fs::is_symlink(PathOf("tree/a/abs.txt")));
    }

    // Without -v the skipped kinds are not mentioned.
    const Result back =
        Run({"decrypt", "-r", "-k", "tree/key.cpr", "--storage-key", "tree/storage.key", "tree"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.err.empty()) << back.err;
    for (const auto& [name, bytes] : plain) EXPECT_EQ(Read(name), bytes) << name;
}

// On a terminal a call with many files says which file of how many it is at.
TEST_F(CliTest, ProgressCountsFilesOnATerminal) {
    GenerateKey("key.cpr");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(name, RandomBytes(1000, 48));

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(work_.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::execl(TRESOLIN_CLI_BINARY, TRESOLIN_CLI_BINARY, "encrypt", "-k", "key.cpr", "a.txt",
                "b.txt", "c.txt", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(terminal);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    for (const char* count : {"Datei 1 von 3", "Datei 2 von 3", "Datei 3 von 3"}) {
        EXPECT_NE(shown.find(count), std::string::npos) << shown;
    }
    // The line is taken off the terminal at the end.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;
}

// The last step of a run fails (here in a folder that takes new entries but lets none go):
// the line gives the system's reason after the component's own words.
TEST_F(CliTest, FailedLastStepNamesTheSystemsReason) {
    GenerateKey("key.cpr");
    fs::create_directory(PathOf("append-only"));
    const Bytes plain = RandomBytes(3000, 52);
    Write("append-only/a.txt", plain);
    const std::string folder = PathOf("append-only").string();
    if (std::system(("chattr +a " + folder + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "the file system takes no append-only flag";
    }
    const Result r = Run({"encrypt", "-k", "key.cpr", "append-only/a.txt"});
    ASSERT_EQ(std::system(("chattr -a " + folder).c_str()), 0);

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "append-only/a.txt",
                       "ACHTUNG ein IO-Fehler wurde verursacht! Fehler beim schließen oder "
                       "umbennenen der neuen verschlüsselten Originaldatei.");
    EXPECT_NE(r.err.find("Grund: "), std::string::npos) << r.err;
    // Windows calls every refused rename a denied access.
    const char* reason = WindowsProgram() ? "Keine Berechtigung" : "Vorgang nicht zulässig";
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(Read("append-only/a.txt"), plain);
}

// --- Removable media: exFAT through its FUSE driver, where names ignore letter case and
// every spelling of a name gets an inode number of its own ---

using tresolin::testing::ExFatVolume;

class ExFatTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        volume_.emplace(base_.string());
        if (!volume_->Mounted()) GTEST_SKIP() << volume_->Why();
        work_ = volume_->Path();
    }
    void TearDown() override {
        volume_.reset();
        CliTest::TearDown();
    }
    std::optional<ExFatVolume> volume_;
};

TEST_F(ExFatTest, OtherLetterCaseNamesTheSameFile) {
    GenerateKey("key.cpr");
    const Bytes key = Read("key.cpr");
    const Bytes plain = RandomBytes(20000, 50);
    Write("Brief.txt", plain);
    fs::create_directories(PathOf("tree/sub"));
    Write("tree/sub/a.txt", RandomBytes(100, 51));
    fs::copy_file(PathOf("key.cpr"), PathOf("tree/Key.cpr"));
    const Bytes treeKey = Read("tree/Key.cpr");

    struct Case {
        std::vector<std::string> args;
        const char* reportedName;
        const char* message;
    };
    const std::vector<Case> refused = {
        {{"encrypt", "-k", "KEY.CPR", "Key.cpr"}, "Key.cpr", "ist die Schlüsseldatei"},
        {{"decrypt", "-k", "key.cpr", "--force", "-o", "BRIEF.TXT", "Brief.txt"},
         "Brief.txt",
         "ist die DATEI selbst"},
        {{"encrypt", "-k", "key.cpr", "--force", "-o", "KEY.cpr", "Brief.txt"},
         "Brief.txt",
         "ist ein Schlüssel dieses Aufrufs"},
        {{"genkey", "KEY.cpr"}, "KEY.cpr", "existiert bereits"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, c.reportedName, c.message);
        EXPECT_EQ(Read("key.cpr"), key);
        EXPECT_EQ(Read("Brief.txt"), plain);
    }

    // Three spellings of one file: encrypted once, so one decryption gives it back.
    Result r = Run({"encrypt", "-k", "key.cpr", "Brief.txt", "BRIEF.TXT", "./brief.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("Brief.txt").size(), 12 + BodySize(plain.size(), true));
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "Brief.txt"}).status, 0);
    EXPECT_EQ(Read("Brief.txt"), plain);

    // Named in other letter case, the file keeps its stored spelling; so does a target of -o.
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "BRIEF.TXT"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "key.cpr", "brief.txt"}).status, 0);
    EXPECT_EQ(Read("Brief.txt"), plain);
    ASSERT_EQ(
        Run({"encrypt", "-k", "key.cpr", "--force", "-o", "kopie.TXT", "tree/sub/a.txt"}).status,
        0);
    ASSERT_EQ(Run({"encrypt", "-k", "key.cpr", "--force", "-o", "KOPIE.txt", "Brief.txt"}).status,
              0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"Brief.txt", "key.cpr", "kopie.TXT", "tree"}));

    // The key file inside a walked folder, named in other case.
    r = Run({"encrypt", "-r", "-v", "-k", "TREE/KEY.CPR", "tree"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "tresolin-cli: tree/Key.cpr: übersprungen: die Schlüsseldatei",
                                "tresolin-cli: tree/sub/a.txt: verschlüsselt"}));
    EXPECT_EQ(Read("tree/Key.cpr"), treeKey);
}

}  // namespace
