// A file decrypted in place with the wrong key is noise; undo encrypts it again with that key
// and the header the decryption removed, which gives back the encrypted file to the byte.

#include <pwd.h>

#include "CliFixture.h"

namespace cli_test {
namespace {

struct UndoCase {
    const char* name;
    std::vector<std::string> encryptOptions;
};
void PrintTo(const UndoCase& c, std::ostream* os) {
    *os << c.name;
}

class UndoTest : public CliTest, public ::testing::WithParamInterface<UndoCase> {};

// The wrong key has the right key's date name, as two keys made on one day have: nothing in
// the file tells them apart.
TEST_P(UndoTest, GivesBackTheEncryptedFileThatAWrongKeyDecrypted) {
    fs::create_directory(PathOf("other"));
    GenerateKey("KEY20261215.cpr");
    GenerateKey("other/KEY20261215.cpr");
    const Bytes plain = RandomBytes(5003, 71);
    Write("brief.txt", plain);
    std::vector<std::string> encrypt = {"encrypt", "-k", "KEY20261215.cpr"};
    encrypt.insert(encrypt.end(), GetParam().encryptOptions.begin(),
                   GetParam().encryptOptions.end());
    encrypt.push_back("brief.txt");
    ASSERT_EQ(Run(encrypt).status, 0);
    const Bytes encrypted = Read("brief.txt");

    Result r = Run({"decrypt", "-k", "other/KEY20261215.cpr", "brief.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(Read("brief.txt"), plain);

    r = Run({"undo", "-v", "brief.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(UnixLineEnds(r.err),
              "tresolin-cli: brief.txt: verschlüsselt wie vor ihrer Entschlüsselung\n");
    EXPECT_EQ(Read("brief.txt"), encrypted);
    ASSERT_EQ(Run({"decrypt", "-k", "KEY20261215.cpr", "brief.txt"}).status, 0);
    EXPECT_EQ(Read("brief.txt"), plain);
}

// An undo taken back once is not mistaken for a file changed since: the second undo says it
// was taken back, and leaves the encrypted file alone.
TEST_P(UndoTest, ASecondUndoSaysTheFileWasTakenBackAlready) {
    GenerateKey("KEY20261215.cpr");
    GenerateKey("wrong.cpr");
    Write("brief.txt", RandomBytes(5003, 72));
    std::vector<std::string> encrypt = {"encrypt", "-k", "KEY20261215.cpr"};
    encrypt.insert(encrypt.end(), GetParam().encryptOptions.begin(),
                   GetParam().encryptOptions.end());
    encrypt.push_back("brief.txt");
    ASSERT_EQ(Run(encrypt).status, 0);
    const Bytes encrypted = Read("brief.txt");
    ASSERT_EQ(Run({"decrypt", "-k", "wrong.cpr", "--unchecked-key", "brief.txt"}).status, 0);
    ASSERT_EQ(Run({"undo", "brief.txt"}).status, 0);
    ASSERT_EQ(Read("brief.txt"), encrypted);

    const Result r = Run({"undo", "brief.txt"});

    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "brief.txt", "wurde schon zurückgenommen");
    EXPECT_EQ(r.err.find("geändert seit"), std::string::npos) << r.err;
    EXPECT_EQ(Read("brief.txt"), encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoTest,
    ::testing::Values(UndoCase{"ExtendedShortHeader", {}},
                      UndoCase{"ModeAShortHeader",
                               {"--no-extended", "--positions", "0,255,1,254,2,253,3,252"}},
                      UndoCase{"ExtendedDatedHeader", {"--key-version", "120"}},
                      UndoCase{"ModeADatedHeader", {"--key-version", "111", "--no-extended"}}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

// Many files at once are decrypted side by side; each one's record is kept, and undo takes
// them all back, also after a decryption by -K (which chooses by the 36-byte header's date).
TEST_F(CliTest, UndoTakesBackEveryFileOfABatchAndOfKeyDir) {
    fs::create_directory(PathOf("keys"));
    GenerateKey("keys/KEY20261215.cpr");
    GenerateKey("KEY20261215.cpr");
    std::vector<std::string> names;
    std::map<std::string, Bytes> encrypted;
    for (unsigned i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        Write(names.back(), RandomBytes(1000 + 77 * i, 80 + i));
    }
    std::vector<std::string> args = {"encrypt", "-k", "KEY20261215.cpr", "--key-version", "120"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(Run(args).status, 0);
    for (const std::string& name : names) encrypted[name] = Read(name);

    for (const std::vector<std::string>& decrypt :
         {std::vector<std::string>{"decrypt", "-k", "keys/KEY20261215.cpr"},
          std::vector<std::string>{"decrypt", "-K", "keys"}}) {
        args = decrypt;
        args.insert(args.end(), names.begin(), names.end());
        Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        args = {"undo"};
        args.insert(args.end(), names.begin(), names.end());
        r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        for (const std::string& name : names) EXPECT_EQ(Read(name), encrypted[name]) << name;
    }
}

// What undo refuses changes nothing: a file no decryption in place has touched (one that was
// only decrypted to standard output, too), a file changed since, a file whose key is gone,
// and a key file that now bears the decrypted file's name.
TEST_F(CliTest, UndoRefusesWhatItCannotGiveBackAndChangesNothing) {
    GenerateKey("k.cpr");
    GenerateKey("wrong.cpr");
    for (const char* name : {"plain.txt", "enc.txt", "grown.txt", "keyless.txt"}) {
        Write(name, RandomBytes(3000, 90));
        if (std::string(name) != "plain.txt") {
            ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", name}).status, 0);
        }
    }
    ASSERT_EQ(Run({"decrypt", "-k", "k.cpr", "--stdout", "enc.txt"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "wrong.cpr", "grown.txt"}).status, 0);
    {
        std::ofstream out(PathOf("grown.txt"), std::ios::binary | std::ios::app);
        out << "more";
    }
    // Decrypted, then its name given to the key file of that decryption by a hard link.
    Write("linked.txt", RandomBytes(kKeyFileSize, 91));
    ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", "--no-extended", "linked.txt"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "wrong.cpr", "linked.txt"}).status, 0);
    fs::remove(PathOf("linked.txt"));
    fs::create_hard_link(PathOf("wrong.cpr"), PathOf("linked.txt"));
    GenerateKey("gone.cpr");
    ASSERT_EQ(Run({"decrypt", "-k", "gone.cpr", "keyless.txt"}).status, 0);
    fs::remove(PathOf("gone.cpr"));

    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"plain.txt", "keine Entschlüsselung dieser Datei verzeichnet; nichts geändert"},
        {"enc.txt", "keine Entschlüsselung dieser Datei verzeichnet; nichts geändert"},
        {"grown.txt", "3000 Bytes, jetzt 3004); nichts geändert"},
        {"keyless.txt", "lässt sich nicht laden; nichts geändert"},
        {"missing.txt", "gibt es nicht"},
        {"linked.txt", "ist eine Schlüsseldatei oder der Speicherschlüssel; nichts geändert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes before = fs::exists(PathOf(c.file)) ? Read(c.file) : Bytes{};
        const Result r = Run({"undo", c.file});
        EXPECT_EQ(r.status, 1);
        const auto lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("tresolin-cli: " + std::string(c.file) + ": ", 0), 0u)
            << lines.back();
        EXPECT_NE(lines.back().find(c.message), std::string::npos) << lines.back();
        if (fs::exists(PathOf(c.file))) {
            EXPECT_EQ(Read(c.file), before);
        }
    }
}

// Records that cannot be written leave the decryption as asked, said once.
// undo takes back only what the record describes: a file of the same size moved onto the
// name, or the file edited in place, and a key file that holds another key by now
// (genkey --force under its name) are refused, and nothing changes.
TEST_F(CliTest, UndoRefusesAnotherFileOfTheSameSizeAndAnotherKeyUnderTheName) {
    GenerateKey("k.cpr");
    GenerateKey("wrong.cpr");
    for (const char* name : {"moved.txt", "edited.txt", "rekeyed.txt"}) {
        Write(name, RandomBytes(3000, 92));
        ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", name}).status, 0);
        ASSERT_EQ(Run({"decrypt", "-k", "wrong.cpr", name}).status, 0);
    }
    const Bytes other = RandomBytes(Read("moved.txt").size(), 93);
    Write("other.txt", other);
    fs::rename(PathOf("other.txt"), PathOf("moved.txt"));
    Bytes edited = Read("edited.txt");
    edited[100] ^= 1;
    Write("edited.txt", edited);
    const Bytes rekeyed = Read("rekeyed.txt");

    for (const char* name : {"moved.txt", "edited.txt"}) {
        SCOPED_TRACE(name);
        const Bytes before = Read(name);
        const Result r = Run({"undo", name});
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, name, "ist nicht, was ihre Entschlüsselung");
        EXPECT_EQ(Read(name), before);
    }
    ASSERT_EQ(Run({"genkey", "--force", "wrong.cpr"}).status, 0);
    const Result r = Run({"undo", "rekeyed.txt"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "rekeyed.txt",
                       "enthält inzwischen einen anderen Schlüssel; nichts geändert");
    EXPECT_EQ(Read("rekeyed.txt"), rekeyed);
}

// Root with a state folder that another user prepared (as su without "-" passes HOME and
// XDG_STATE_HOME on), links to root's files planted in it: nothing is written through them,
// the decryption is refused and names the folder and its owner.
TEST_F(CliTest, RootRefusesAStateFolderThatAnotherUserPrepared) {
    if (WindowsProgram()) GTEST_SKIP() << "owners are no user numbers there";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    GenerateKey("k.cpr");
    const Bytes plain = RandomBytes(2000, 94);
    Write("a.txt", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", "a.txt"}).status, 0);
    const Bytes encrypted = Read("a.txt");
    Write("../secret", {'r', 'o', 'o', 't'});
    fs::permissions(base_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path rescue = base_ / "state" / "tresolin" / "rescue";
    fs::create_directories(rescue);
    for (const char* name : {"decryptions.tsv", "decryptions.tsv.new", "decryptions.lock"}) {
        fs::create_symlink(base_ / "secret", rescue / name);
    }
    for (const fs::path& part : {base_ / "state", base_ / "state" / "tresolin", rescue}) {
        ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
    }
    locale_ = {{"LANG", "C"}};
    const Result r = Run({"decrypt", "-k", "k.cpr", "a.txt"});
    EXPECT_EQ(r.status, 1);
    const std::string owner = ::getpwuid(65534) != nullptr ? ::getpwuid(65534)->pw_name : "65534";
    ExpectOneErrorLine(r, "a.txt",
                       "the decryption cannot be recorded for undo (" + (base_ / "state").string() +
                           ": is a folder of this program's state that " + owner +
                           " owns; it is not used); nothing changed");
    EXPECT_EQ(Read("a.txt"), encrypted);
    EXPECT_EQ(Read("../secret"), (Bytes{'r', 'o', 'o', 't'}));
    EXPECT_EQ(fs::status(base_ / "secret").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A batch of decryptions killed at some moment: each file is as it was, or decrypted with a
// record on disk that takes it back, since the record is synced before the decrypted file
// takes the name.
class KilledDecryptionTest : public CliTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KilledDecryptionTest, EveryFileIsAsItWasOrDecryptedWithItsRecord) {
    GenerateKey("key.cpr");
    std::map<std::string, Bytes> plain;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        plain[name] = RandomBytes(100000, 700 + i);
        Write(name, plain[name]);
        names.push_back(name);
    }
    std::vector<std::string> encrypt = {"encrypt", "-k", "key.cpr"};
    encrypt.insert(encrypt.end(), names.begin(), names.end());
    ASSERT_EQ(Run(encrypt).status, 0);
    std::map<std::string, Bytes> encrypted;
    for (const std::string& name : names) encrypted[name] = Read(name);

    std::vector<std::string> decrypt = {"decrypt", "-k", "key.cpr"};
    decrypt.insert(decrypt.end(), names.begin(), names.end());
    std::mt19937 random(GetParam());
    const pid_t pid = Start(decrypt);
    for (int i = 0; i < 60000 && Read("f0.bin") == encrypted["f0.bin"]; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    ::kill(pid, SIGKILL);
    const Result r = Finish(pid);
    ASSERT_TRUE(EndedBySignal(r.status, SIGKILL))
        << r.status << ": the batch ended before the signal; make it longer";

    std::vector<std::string> decrypted;
    for (const std::string& name : names) {
        const Bytes now = Read(name);
        if (now == encrypted[name]) continue;
        ASSERT_EQ(now, plain[name]) << name << " is neither as it was nor decrypted";
        decrypted.push_back(name);
    }
    ASSERT_FALSE(decrypted.empty());
    std::vector<std::string> undo = {"undo"};
    undo.insert(undo.end(), decrypted.begin(), decrypted.end());
    const Result back = Run(undo);
    EXPECT_EQ(back.status, 0) << back.err;
    for (const std::string& name : decrypted) EXPECT_EQ(Read(name), encrypted[name]) << name;
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledDecryptionTest, ::testing::Values(1u, 2u, 3u));

// A link planted where a folder of the state belongs is not followed: the decryption is
// refused, in English without German words, and nothing is made where the link leads.
TEST_F(CliTest, ALinkInPlaceOfTheStateFolderIsNotFollowed) {
    if (WindowsProgram())
        GTEST_SKIP() << "the Windows build keeps its records under %LOCALAPPDATA%";
    GenerateKey("k.cpr");
    Write("a.txt", RandomBytes(2000, 96));
    ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", "a.txt"}).status, 0);
    const Bytes encrypted = Read("a.txt");
    fs::create_directories(base_ / "state");
    fs::create_directory(base_ / "elsewhere");
    fs::create_directory_symlink(base_ / "elsewhere", base_ / "state" / "tresolin");
    locale_ = {{"LANG", "C"}};
    const Result r = Run({"decrypt", "-k", "k.cpr", "a.txt"});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "a.txt",
                       "the decryption cannot be recorded for undo (" +
                           (base_ / "state" / "tresolin").string() +
                           ": is a link or a file where a folder of this program's state "
                           "belongs; it is not followed); nothing changed");
    EXPECT_EQ(Read("a.txt"), encrypted);
    EXPECT_TRUE(fs::is_empty(base_ / "elsewhere"));
}

// Without a state folder to record in, a decryption in place is refused, not done without
// the way back: the line says why and how to go on, in the run's language, and --no-record
// goes on.
struct UnrecordedCase {
    const char* name;
    const char* lang;
    std::vector<std::string> expected;  // parts of each line
};
void PrintTo(const UnrecordedCase& c, std::ostream* os) {
    *os << c.name;
}
class UnrecordedTest : public CliTest, public ::testing::WithParamInterface<UnrecordedCase> {};

TEST_P(UnrecordedTest, DecryptionIsRefusedUntilAskedToGoOnWithoutARecord) {
    if (WindowsProgram())
        GTEST_SKIP() << "the Windows build keeps its records under %LOCALAPPDATA%";
    GenerateKey("k.cpr");
    const Bytes plain = RandomBytes(2000, 95);
    Write("a.txt", plain);
    Write("b.txt", plain);
    ASSERT_EQ(Run({"encrypt", "-k", "k.cpr", "a.txt", "b.txt"}).status, 0);
    const Bytes encrypted = Read("a.txt");
    // The state folder's place is taken by a file.
    Write("../state", {});
    locale_ = {{"LANG", GetParam().lang}};
    Result r = Run({"decrypt", "-k", "k.cpr", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(
            lines[i].rfind(std::string("tresolin-cli: ") + (i == 0 ? "a" : "b") + ".txt: ", 0), 0u)
            << lines[i];
        for (const std::string& part : GetParam().expected) {
            EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i];
        }
        EXPECT_NE(lines[i].find((base_ / "state").string()), std::string::npos) << lines[i];
    }
    EXPECT_EQ(Read("a.txt"), encrypted);
    EXPECT_EQ(Read("b.txt").size(), encrypted.size());

    r = Run({"decrypt", "-k", "k.cpr", "--no-record", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read("a.txt"), plain);
    EXPECT_EQ(Read("b.txt"), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnrecordedTest,
    ::testing::Values(UnrecordedCase{"German",
                                     "de_DE.UTF-8",
                                     {"lässt sich nicht für undo verzeichnen", "XDG_STATE_HOME",
                                      "--no-record", "nichts geändert"}},
                      // No German in the English line.
                      UnrecordedCase{"English",
                                     "C",
                                     {"cannot be recorded for undo (", "not a folder",
                                      "nothing changed", "XDG_STATE_HOME", "--no-record"}}),
    [](const ::testing::TestParamInfo<UnrecordedCase>& info) {
        return std::string(info.param.name);
    });

// The files of the state folder, under a tree that a run walks, keep their bytes: encrypted,
// the records would be lost, and a decryption of the lock would wait on itself.
TEST_F(CliTest, ARecursiveRunLeavesTheStateFolderAlone) {
    if (WindowsProgram())
        GTEST_SKIP() << "the Windows build keeps its records under %LOCALAPPDATA%";
    GenerateKey("KEY20261215.cpr");
    GenerateKey("wrong.cpr");
    Write("brief.txt", RandomBytes(5003, 73));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "brief.txt"}).status, 0);
    const Bytes encrypted = Read("brief.txt");
    ASSERT_EQ(Run({"decrypt", "-k", "wrong.cpr", "--unchecked-key", "brief.txt"}).status, 0);
    const fs::path state = base_ / "state";
    std::map<fs::path, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
        if (entry.is_regular_file()) before[entry.path()] = ReadText(entry.path());
    }
    fs::path lockPath;
    for (const auto& [path, text] : before) {
        if (path.filename() == "decryptions.lock") lockPath = path;
    }
    ASSERT_FALSE(lockPath.empty());

    for (const std::string command : {"encrypt", "decrypt"}) {
        if (command == "decrypt") {
            // As an earlier run left it: the lock encrypted, which a decryption would take.
            std::ofstream(lockPath, std::ios::binary)
                .write(reinterpret_cast<const char*>(encrypted.data()),
                       static_cast<std::streamsize>(encrypted.size()));
            before[lockPath] = ReadText(lockPath);
        }
        const pid_t pid = Start({command, "-k", "KEY20261215.cpr", "-r", "-v", state.string()});
        Result r;
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                r.err = UnixLineEnds(ReadText(ErrFile()));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (r.status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            FAIL() << command << " over the state folder did not end";
        }
        EXPECT_NE(r.err.find("decryptions.lock: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("gehört zum Zustandsordner"), std::string::npos) << r.err;
        for (const auto& [path, text] : before) {
            EXPECT_EQ(ReadText(path), text) << command << ' ' << path;
        }
    }

    // Nor is one of them replaced by an output.
    const fs::path records = lockPath.parent_path() / "decryptions.tsv";
    ASSERT_TRUE(before.count(records));
    Result r =
        Run({"encrypt", "-k", "KEY20261215.cpr", "--force", "-o", records.string(), "brief.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gehört zum Zustandsordner"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(records), before[records]);

    r = Run({"undo", "brief.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("brief.txt"), encrypted);
}

// A decryption waiting for the records' lock, which another run holds, ends with SIGTERM as
// an interrupt does, the file as it was.
TEST_F(CliTest, AWaitForTheRecordsLockEndsWithSigterm) {
    if (WindowsProgram()) GTEST_SKIP() << "no SIGTERM, and the records under %LOCALAPPDATA%";
    GenerateKey("KEY20261215.cpr");
    Write("brief.txt", RandomBytes(5003, 74));
    Write("note.txt", RandomBytes(4000, 75));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "brief.txt", "note.txt"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-k", "KEY20261215.cpr", "note.txt"}).status, 0);
    const Bytes encrypted = Read("brief.txt");
    fs::path lockPath;
    for (const auto& entry : fs::recursive_directory_iterator(base_ / "state")) {
        if (entry.path().filename() == "decryptions.lock") lockPath = entry.path();
    }
    ASSERT_FALSE(lockPath.empty());
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &range), 0);

    const pid_t pid = Start({"decrypt", "-k", "KEY20261215.cpr", "brief.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(lock);
    ASSERT_TRUE(ended) << "the wait for the lock did not end with SIGTERM";
    // Ended as an interrupt ends a run: by the signal itself, as a shell reports with 143.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 143))
        << status;
    EXPECT_EQ(Read("brief.txt"), encrypted);
}

}  // namespace
}  // namespace cli_test
