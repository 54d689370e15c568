// Black-box runs of the built tresolin-cli: messages that say what to do (another user's file
// names its owner and as whom to run, a full disk says what the new file needs and what is
// free) and users' names that would break a line, printed escaped.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <regex>

#include "CliFixture.h"

namespace {

using namespace cli_test;

constexpr uid_t kNobody = 65534;

// --- another user's file ---------------------------------------------------------------------

struct OwnerCase {
    const char* name;
    // The owner: a user number, or the name of an account the machine has.
    std::optional<uid_t> uid;
    const char* account;
    mode_t mode;
    const char* english;  // %1 stands for the owner's name
    const char* german;
};
void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnerTest : public CliTest,
                  public ::testing::WithParamInterface<std::tuple<OwnerCase, bool>> {};

// Run as "nobody" on a file that another user owns: refused, the owner named, the remedy said,
// in the run's language.
TEST_P(OwnerTest, NamesTheOwnerAndWhomToRunAs) {
    const auto& [c, german] = GetParam();
    if (WindowsProgram()) {
        GTEST_SKIP() << "Windows knows owners by security identifiers, which the file layer does "
                        "not give: its message says \"another user\" without a name";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    uid_t owner = 0;
    std::string ownerName;
    if (c.uid) {
        owner = *c.uid;
        if (owner != 0 && ::getpwuid(owner) != nullptr) GTEST_SKIP() << owner << " has a name";
        ownerName = owner == 0 ? "root" : std::to_string(owner);
    } else {
        const passwd* account = ::getpwnam(c.account);
        if (account == nullptr) GTEST_SKIP() << "no account " << c.account;
        owner = account->pw_uid;
        ownerName = c.account;
    }
    GenerateKey("k.cpr");
    ASSERT_EQ(::chown(PathOf("k.cpr").c_str(), kNobody, kNobody), 0);
    fs::permissions(base_, fs::perms::all);
    fs::permissions(work_, fs::perms::all);
    const Bytes plain = RandomBytes(2000, 61);
    Write("fremd.txt", plain);
    ASSERT_EQ(::chown(PathOf("fremd.txt").c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(PathOf("fremd.txt").c_str(), c.mode), 0);
    runAs_ = kNobody;
    locale_ = {{"LANG", german ? "de_DE.UTF-8" : "C"}};

    const Result r = Run({"encrypt", "-k", "k.cpr", "fremd.txt"});

    if (r.status == 125) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(r.status, 1) << r.err;
    std::string expected = german ? c.german : c.english;
    if (const auto at = expected.find("%1"); at != std::string::npos) {
        expected.replace(at, 2, ownerName);
    }
    ExpectOneErrorLine(r, "fremd.txt", expected);
    EXPECT_EQ(Read("fremd.txt"), plain);
    EXPECT_EQ(Listing(), (std::set<std::string>{"fremd.txt", "k.cpr"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerTest,
    ::testing::Combine(
        ::testing::Values(
            // Writable for all: opened, but the new file could not be given root's ownership.
            OwnerCase{"Root", 0, "", 0666, "; root owns it: run tresolin-cli as root",
                      "; sie gehört root: tresolin-cli als root ausführen"},
            // A number without an account: said as the number.
            OwnerCase{"UserWithoutName", 54321, "", 0666,
                      "; the user with uid %1 owns it: run tresolin-cli as that user or as root",
                      "; sie gehört dem Benutzer mit der UID %1: tresolin-cli als dieser Benutzer "
                      "oder als root ausführen"},
            // Not writable for us: the system refuses the open.
            OwnerCase{"NamedUserNotWritable", std::nullopt, "daemon", 0644,
                      "permission denied; %1 owns it: run tresolin-cli as that user or as root",
                      "Keine Berechtigung; sie gehört %1: tresolin-cli als dieser Benutzer oder "
                      "als root ausführen"},
            // Not even to be opened: the owner is found by the name.
            OwnerCase{"NamedUserNotReadable", std::nullopt, "daemon", 0600,
                      "permission denied; %1 owns it: run tresolin-cli as that user or as root",
                      "Keine Berechtigung; sie gehört %1: tresolin-cli als dieser Benutzer oder "
                      "als root ausführen"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "German" : "English");
    });

// --- a full disk -----------------------------------------------------------------------------

// A small tmpfs inside the case's folder; needs root.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    std::uint64_t FreeBytes() const {
        struct statvfs info {};
        if (::statvfs(at_.c_str(), &info) != 0) return 0;
        return std::uint64_t{info.f_bavail} * info.f_frsize;
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

struct FullDiskCase {
    const char* name;
    const char* diskSize;
    std::size_t fileSize;
    // The encrypted file: a 12-byte header and 6 bytes for every 4 (the extended encoding).
    const char* needed;
    const char* neededGerman;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class FullDiskTest : public CliTest,
                     public ::testing::WithParamInterface<std::tuple<FullDiskCase, bool>> {};

// The size a line gives ("340 KiB", "1,5 MiB") in bytes.
double BytesOf(std::string number, const std::string& unit) {
    std::replace(number.begin(), number.end(), ',', '.');
    const double value = std::stod(number);
    if (unit == "KiB") return value * 1024;
    if (unit == "MiB") return value * 1024 * 1024;
    return value;
}

TEST_P(FullDiskTest, SaysWhatTheNewFileNeedsAndWhatIsFree) {
    const auto& [c, german] = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    SmallDisk disk(PathOf("disk"), c.diskSize);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    GenerateKey("k.cpr");
    const Bytes plain = RandomBytes(c.fileSize, 62);
    Write("disk/a.bin", plain);
    locale_ = {{"LANG", german ? "de_DE.UTF-8" : "C"}};

    const Result r = Run({"encrypt", "-k", "k.cpr", "disk/a.bin"});

    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tresolin-cli: disk/a.bin: ", 0), 0u) << lines[0];
    const std::regex sizes(german ? "die neue Datei braucht dort ([0-9,]+ [KMG]iB), frei sind "
                                    "([0-9,]+) (Bytes|KiB|MiB|GiB|TiB)$"
                                  : "the new file needs ([0-9.]+ [KMG]iB) there, ([0-9.]+) "
                                    "(bytes|KiB|MiB|GiB|TiB) are free$");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[0], match, sizes)) << lines[0];
    EXPECT_EQ(match[1].str(), german ? c.neededGerman : c.needed);
    // What is free once the run has given its new file up, to the shown digits. Under Wine the
    // free size comes from the drive (Z: is /), not from the file system mounted in the
    // folder: there only that a free size is shown is checked.
    if (!WindowsProgram()) {
        const double shownFree = BytesOf(match[2].str(), match[3].str());
        const double free = static_cast<double>(disk.FreeBytes());
        const double unit = match[3].str() == "MiB" ? 1024.0 * 1024 : 1024.0;
        EXPECT_NEAR(shownFree, free, unit) << lines[0];
    }
    EXPECT_NE(lines[0].find(german ? "Speicherplatz" : "no space left on the device"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(Read("disk/a.bin"), plain);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(PathOf("disk"))) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{"a.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiskTest,
    ::testing::Combine(::testing::Values(
                           // 12 + 6 * 175000 = 1050012 bytes.
                           FullDiskCase{"SmallFile", "1m", 700000, "1.0 MiB", "1,0 MiB"},
                           // Large enough to be written behind the run: 12 + 6 * 1310720 = 7.5 MiB.
                           FullDiskCase{"FileWrittenBehind", "8m", 5u << 20, "7.5 MiB", "7,5 MiB"}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "German" : "English");
    });

// --- names that would break a line -----------------------------------------------------------

struct OddName {
    const char* label;
    std::string name;
    std::string shown;
    bool windowsName = false;  // Windows allows it too
};
void PrintTo(const OddName& c, std::ostream* os) {
    *os << c.label;
}

class OddNameTest : public CliTest, public ::testing::WithParamInterface<OddName> {};

// Each one-line output of the commands shows the name escaped, and stays one line.
TEST_P(OddNameTest, IsShownEscapedInEveryLine) {
    const OddName& c = GetParam();
    if (WindowsProgram() && !c.windowsName) {
        GTEST_SKIP() << "Windows names hold no line ends, control characters, backslashes or "
                        "bytes that are no UTF-8";
    }
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/k.cpr");
    Write(c.name, RandomBytes(500, 63));
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"probe", c.name}, "0\t" + c.shown},
        {{"encrypt", "-v", "-k", "keys/k.cpr", "-o", "out.bin", c.name},
         "tresolin-cli: " + c.shown + ": encrypted to out.bin"},
        {{"decrypt", "-k", "keys/k.cpr", "-o", c.name, "out.bin"},
         "tresolin-cli: out.bin: -o " + c.shown + ": the file exists already"},
        {{"decrypt", "-k", "keys/k.cpr", "-o", "back.bin", c.name},
         "tresolin-cli: " + c.shown + ": is not an encrypted file"},
        {{"which-key", "-K", "keys", c.name}, "\t" + c.shown},
        {{"encrypt", "-v", "-k", "keys/k.cpr", c.name}, "tresolin-cli: " + c.shown + ": encrypted"},
    };
    // English, and names passed on as UTF-8 (Wine converts the arguments by the locale).
    locale_ = {{"LANG", "C.UTF-8"}};
    for (const auto& [args, expected] : runs) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Result r = Run(args);
        const std::string& text = r.out.empty() ? r.err : r.out;
        const auto lines = Lines(text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find(expected), std::string::npos)
            << lines[0] << "\nexpected: " << expected;
    }
    // -v in place: the leftover beside the file removed, the file done, both names escaped (the
    // file as typed, the leftover as the file layer joins it).
    fs::create_directory(PathOf("d"));
    Write("d/" + c.name, RandomBytes(300, 64));
    Write("d/.~tresolin." + c.name + ".TMP", RandomBytes(30, 65));
    Result r = Run({"encrypt", "-v", "-k", "keys/k.cpr", "d/" + c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string d = ProgramPath("d/");
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{"tresolin-cli: " + d + ".~tresolin." + c.shown +
                                            ".TMP: removed: left behind by a run that was stopped",
                                        "tresolin-cli: d/" + c.shown + ": encrypted"}));
    if (WindowsProgram()) return;  // no FIFOs
    // -r -v: a FIFO skipped, the file done.
    fs::create_directory(PathOf("e"));
    Write("e/" + c.name, RandomBytes(300, 66));
    ASSERT_EQ(::mkfifo(PathOf("e/" + c.name + ".fifo").c_str(), 0600), 0);
    r = Run({"encrypt", "-r", "-v", "-k", "keys/k.cpr", "e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "tresolin-cli: e/" + c.shown +
                                    ".fifo: skipped: not a regular file (device, FIFO or socket)",
                                "tresolin-cli: e/" + c.shown + ": encrypted"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddNameTest,
    ::testing::Values(OddName{"LineEnd", "neue\nZeile.txt", "neue\\nZeile.txt"},
                      OddName{"CarriageReturnAndTab", "a\rb\tc.txt", "a\\rb\\tc.txt"},
                      OddName{"Escape", "farbe\x1b[31m.txt", "farbe\\x1b[31m.txt"},
                      OddName{"InvalidUtf8", "alt\xe4.txt", "alt\\xe4.txt"},
                      OddName{"Backslash", "a\\n.txt", "a\\\\n.txt"},
                      OddName{"C1Control", "x\xc2\x85y.txt", "x\\xc2\\x85y.txt"},
                      OddName{"UmlautStays", "Grüße.txt", "Grüße.txt", true}),
    [](const ::testing::TestParamInfo<OddName>& info) { return std::string(info.param.label); });

// --- what stands in the way, and what to do about it ---------------------------------------

// How a case makes the call fail.
enum class Obstacle {
    OwnUnreadableFile,
    OwnReadOnlyFolder,
    FileInUse,
    MissingKeyFile,
    KeyIsFolder
};

struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
    const char* english;  // what the one line holds
    const char* german;
};
void PrintTo(const ObstacleCase& c, std::ostream* os) {
    *os << c.name;
}

class ObstacleTest : public CliTest,
                     public ::testing::WithParamInterface<std::tuple<ObstacleCase, bool>> {};

// Each refusal says what went wrong and what to do, in the run's language, and says "nothing
// changed" once; the file keeps its bytes.
TEST_P(ObstacleTest, SaysWhatToDo) {
    const auto& [c, german] = GetParam();
    const bool asNobody =
        c.obstacle == Obstacle::OwnUnreadableFile || c.obstacle == Obstacle::OwnReadOnlyFolder;
    if (asNobody && WindowsProgram()) GTEST_SKIP() << "no permission bits on Windows";
    if (asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    GenerateKey("k.cpr");
    fs::create_directory(PathOf("ordner"));
    const Bytes plain = RandomBytes(3000, 62);
    const std::string file = c.obstacle == Obstacle::OwnReadOnlyFolder ? "ordner/a.txt" : "a.txt";
    Write(file, plain);
    std::string key = "k.cpr";
    int held = -1;
    switch (c.obstacle) {
        case Obstacle::OwnUnreadableFile:
            ASSERT_EQ(::chmod(PathOf(file).c_str(), 0), 0);
            break;
        case Obstacle::OwnReadOnlyFolder:
            ASSERT_EQ(::chmod(PathOf("ordner").c_str(), 0555), 0);
            break;
        case Obstacle::FileInUse: {
            // As another run of ours holds it.
            held = ::open(PathOf(file).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
            break;
        }
        case Obstacle::MissingKeyFile:
            key = "fehlt.cpr";
            break;
        case Obstacle::KeyIsFolder:
            key = "ordner";
            break;
    }
    if (asNobody) {
        for (const fs::path& path : {base_, work_}) fs::permissions(path, fs::perms::all);
        for (const std::string& name : {std::string("k.cpr"), std::string("ordner"), file}) {
            ASSERT_EQ(::chown(PathOf(name).c_str(), kNobody, kNobody), 0);
        }
        runAs_ = kNobody;
    }
    locale_ = {{"LANG", german ? "de_DE.UTF-8" : "C"}};

    const Result r = Run({"encrypt", "-k", key, file});
    if (held >= 0) ::close(held);

    if (r.status == 125) GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(r.status, 1) << r.err;
    const bool aboutTheKey =
        c.obstacle == Obstacle::MissingKeyFile || c.obstacle == Obstacle::KeyIsFolder;
    ExpectOneErrorLine(r, aboutTheKey ? key : file, german ? c.german : c.english);
    const std::string once = german ? "nichts geändert" : "nothing changed";
    if (const auto at = r.err.find(once); at != std::string::npos) {
        EXPECT_EQ(r.err.find(once, at + 1), std::string::npos) << r.err;
    }
    ::chmod(PathOf("ordner").c_str(), 0755);
    ::chmod(PathOf(file).c_str(), 0600);
    EXPECT_EQ(Read(file), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObstacleTest,
    ::testing::Combine(
        ::testing::Values(
            ObstacleCase{"OwnUnreadableFile", Obstacle::OwnUnreadableFile,
                         "permission denied; the file is your own: chmod u+rw gives you the "
                         "right to read and write it",
                         "; die Datei gehört Ihnen: chmod u+rw gibt Ihnen das Recht, sie zu "
                         "lesen und zu schreiben"},
            ObstacleCase{"OwnReadOnlyFolder", Obstacle::OwnReadOnlyFolder,
                         "permission denied; the folder is your own: chmod u+w gives you the "
                         "right to replace files in it",
                         "; der Ordner gehört Ihnen: chmod u+w gibt Ihnen das Recht, Dateien "
                         "darin zu ersetzen"},
            ObstacleCase{"FileInUse", Obstacle::FileInUse,
                         "is in use by another run or program; nothing changed; try again once "
                         "the other run or program has let it go",
                         "; erneut versuchen, sobald der andere Lauf oder das andere Programm "
                         "sie freigegeben hat"},
            ObstacleCase{"MissingKeyFile", Obstacle::MissingKeyFile,
                         "the key file does not exist; nothing changed (check its name and "
                         "folder; a new key from genkey opens no file encrypted before)",
                         "die Schlüsseldatei gibt es nicht; nichts geändert (Name und Ordner "
                         "prüfen; ein neuer Schlüssel von genkey öffnet keine zuvor "
                         "verschlüsselte Datei)"},
            // The reason of the file layer says "nothing changed" already.
            ObstacleCase{"KeyIsFolder", Obstacle::KeyIsFolder,
                         "the key file cannot be read: is not a regular file",
                         "die Schlüsseldatei ist nicht lesbar"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "German" : "English");
    });

// A wrong call repeats what was typed, escaped: the error stays one line before the usage line.
TEST_F(CliTest, AWrongCallShowsTheArgumentEscaped) {
    if (WindowsProgram())
        GTEST_SKIP() << "a line end in an argument does not reach a Windows "
                        "program as typed";
    locale_ = {{"LANG", "C"}};
    const std::vector<std::pair<std::vector<std::string>, std::string>> calls = {
        {{"enc\nrypt", "a"}, "tresolin-cli: unknown command: enc\\nrypt (did you mean encrypt?)"},
        {{"encrypt", "--key-date", "2026\n1215", "-k", "k.cpr", "a"},
         "tresolin-cli: invalid key date \"2026\\n1215\": YYYYMMDD, for example 20261215"},
        {{"probe", "--l\tong", "a"}, "tresolin-cli: unknown option: --l\\tong"},
    };
    for (const auto& [args, first] : calls) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind(first, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("Usage: ", 0), 0u) << lines[1];
    }
}

}  // namespace
