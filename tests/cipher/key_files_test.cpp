// Saving and loading key files: layout, encryption order, dialogs, the replacement question,
// the drive rule, the date name and what a failed save leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "System.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/io/FileIO.h"

namespace tresolin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedPlatform;

// The key file format, written down here independently of the code that writes it.
constexpr std::size_t kFileSize = 65540;
constexpr std::size_t kAuxAt = 32768;
constexpr std::size_t kTrailerAt = 65532;

std::size_t OffsetInFile(std::size_t t, std::size_t j) {
    return t <= 8 ? 256 * (t - 1) + j : kAuxAt + 256 * (t - 9) + j;
}

// What a key file carries, and what a component holds of it.
struct KeyContent {
    Bytes tables = Bytes(2048);
    Bytes aux = Bytes(2048);
    Bytes trailer = Bytes(8);
    bool operator==(const KeyContent&) const = default;
};

KeyContent ContentOf(const TBaseCryption& c) {
    KeyContent k;
    std::copy_n(c.KeyBlock().begin(), 2048, k.tables.begin());
    std::copy_n(c.AuxBlock().begin(), 2048, k.aux.begin());
    std::copy_n(c.KeyBlock().begin() + 2048, 8, k.trailer.begin());
    return k;
}

// Reads a key file the way the format defines it: with Cryptkey the 4096 table bytes are one
// stream, column by column, decrypted by a separate component started on the storage key.
KeyContent DecodeKeyFile(Bytes file, bool cryptkey, const StorageKeyBytes& storage) {
    file.resize(kFileSize, 0xA2);
    ScriptedPlatform p;
    TBaseCryption ref(nullptr, storage, p);
    ref.MutableWorkKey() = ref.StorageKey();
    ref.ResetSchedule();
    KeyContent k;
    for (std::size_t n = 0; n < 4096; ++n) {
        const std::size_t j = n / 16;
        const std::size_t t = n % 16 + 1;
        std::uint8_t b = file[OffsetInFile(t, j)];
        if (cryptkey) b = ref.DecryptByte(b);
        (t <= 8 ? k.tables : k.aux)[256 * ((t - 1) % 8) + j] = b;
    }
    std::copy_n(file.begin() + kTrailerAt, 8, k.trailer.begin());
    return k;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class KeyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/keyfiles_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Loads raw bytes as the component's key (Cryptkey off takes them as they stand), so
    // KeyBlock and AuxBlock hold known, non-zero tables.
    void LoadRaw(TBaseCryption& c, const Bytes& bytes) {
        const std::string path = Path("raw.bin");
        WriteAll(path, bytes);
        const bool cryptkey = c.Cryptkey();
        c.SetCryptkey(false);
        platform.ChooseFile(path);
        c.LoadKey();
        c.SetCryptkey(cryptkey);
        fs::remove(path);
    }

    std::string dir;
    ScriptedPlatform platform;
    StorageKeyBytes storage = testing::PatternStorageKey();
};

// Cryptkey off may only write to drive A, so those files carry "A:" in their names; on this
// file system that is an ordinary name, and the character before its first colon is 'A'.
std::string KeyFileName(bool cryptkey) {
    return cryptkey ? "key.cpr" : "A:key.cpr";
}

class KeyFilesBothSettings : public KeyFilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyFilesBothSettings, SaveWritesTheLayoutAndLoadRestoresTheKeyExactly) {
    const bool cryptkey = GetParam();
    TBaseCryption a(nullptr, storage, platform);
    LoadRaw(a, RandomBytes(kFileSize, 11));
    a.SetCryptkey(cryptkey);
    const KeyContent before = ContentOf(a);

    const std::string path = Path(KeyFileName(cryptkey));
    platform.ChooseFile(path);
    a.SaveKey();

    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), kFileSize);
    for (std::size_t i = 2048; i < kAuxAt; ++i) ASSERT_EQ(file[i], 0xA2) << i;
    for (std::size_t i = kAuxAt + 2048; i < kTrailerAt; ++i) ASSERT_EQ(file[i], 0xA2) << i;
    EXPECT_EQ(Bytes(file.begin() + kTrailerAt, file.end()), before.trailer);
    EXPECT_EQ(DecodeKeyFile(file, cryptkey, storage), before);
    if (cryptkey) {
        EXPECT_NE(Bytes(file.begin(), file.begin() + 2048), before.tables);
    }

    TBaseCryption b(nullptr, storage, platform);
    b.SetCryptkey(cryptkey);
    const KeyBlockBytes workBefore = b.KeyBlock();
    platform.ChooseFile(path);
    b.LoadKey();
    EXPECT_EQ(ContentOf(b), before);
    // Only the tables and the trailer come from the file.
    EXPECT_TRUE(std::all_of(b.KeyBlock().begin() + 2056, b.KeyBlock().end(),
                            [](auto v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(b.AuxBlock().begin() + 2048, b.AuxBlock().end(),
                            [](auto v) { return v == 0; }));
    // The stream ran on the storage key or on the key as it was before the load.
    if (!cryptkey) {
        EXPECT_EQ(b.WorkKey(), workBefore);
    }

    const std::string again = Path(cryptkey ? "again.cpr" : "A:again.cpr");
    platform.ChooseFile(again);
    b.SaveKey();
    EXPECT_EQ(ReadAll(again), file);
}

TEST_P(KeyFilesBothSettings, FreshComponentSavesAnAllZeroAuxBlock) {
    const bool cryptkey = GetParam();
    TBaseCryption c(nullptr, storage, platform);
    c.SetCryptkey(cryptkey);
    const std::string path = Path(KeyFileName(cryptkey));
    platform.ChooseFile(path);
    c.SaveKey();

    const KeyContent stored = DecodeKeyFile(ReadAll(path), cryptkey, storage);
    EXPECT_EQ(stored.aux, Bytes(2048, 0));
    EXPECT_EQ(stored.tables, ContentOf(c).tables);
}

INSTANTIATE_TEST_SUITE_P(Cryptkey, KeyFilesBothSettings, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A key file under another storage key decodes to another key, without any message.
TEST_F(KeyFilesTest, EncryptedKeyFileDependsOnTheStorageKey) {
    TBaseCryption a(nullptr, storage, platform);
    a.SetCryptkey(true);
    platform.ChooseFile(Path("key.cpr"));
    a.SaveKey();

    TBaseCryption b(nullptr, testing::PatternStorageKey(99), platform);
    b.SetCryptkey(true);
    platform.ChooseFile(Path("key.cpr"));
    b.LoadKey();
    EXPECT_NE(ContentOf(b).tables, ContentOf(a).tables);
    EXPECT_EQ(ContentOf(b).trailer, ContentOf(a).trailer);
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(KeyFilesTest, DriveRuleDecidesWhetherAKeyFileIsWrittenOrRead) {
    struct Case {
        const char* name;
        bool cryptkey;
        bool saving;
        bool allowed;
    };
    const Case cases[] = {
        {"A:k.cpr", false, true, true},  {"A:k.cpr", true, true, false},
        {"C:k.cpr", false, true, false}, {"C:k.cpr", true, true, true},
        {"A:k.cpr", false, false, true}, {"A:k.cpr", true, false, false},
        {"C:k.cpr", false, false, true}, {"C:k.cpr", true, false, true},
        {"a:k.cpr", false, true, false}, {"a:k.cpr", true, true, true},
        {"a:k.cpr", true, false, true},  {"k.cpr", false, true, false},
        {"k.cpr", true, true, true},     {"k.cpr", false, false, true},
        {"k.cpr", true, false, true},
    };
    const Bytes old = RandomBytes(kFileSize, 5);
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.name) + (tc.cryptkey ? " Cryptkey on" : " Cryptkey off") +
                     (tc.saving ? " save" : " load"));
        const std::string path = Path(tc.name);
        WriteAll(path, old);
        platform.messages.clear();
        TBaseCryption c(nullptr, storage, platform);
        c.SetCryptkey(tc.cryptkey);
        c.SetKeyDate("before");
        const KeyContent keyBefore = ContentOf(c);
        platform.ChooseFile(path);
        if (tc.saving) {
            c.SaveKey();
            EXPECT_EQ(ReadAll(path) == old, !tc.allowed);
        } else {
            c.LoadKey();
            EXPECT_EQ(ContentOf(c) == keyBefore, !tc.allowed);
            if (tc.allowed) {
                EXPECT_EQ(ContentOf(c), DecodeKeyFile(old, tc.cryptkey, storage));
            }
            // The date name comes from the file only once the rule has let it through.
            EXPECT_EQ(c.KeyDate() == "before", !tc.allowed);
        }
        if (tc.allowed) {
            EXPECT_TRUE(platform.messages.empty());
        } else {
            ASSERT_EQ(platform.messages.size(), 1u);
            EXPECT_EQ(platform.messages[0].caption, TBaseCryption::ErrorCaption());
            EXPECT_EQ(platform.messages[0].text,
                      "Tresolin darf nur auf einer Diskette unverschlüsselt abgelegt werden !!\n\r"
                      "Bitte eine andere Einstellung wählen oder den Parameter Cryptkey "
                      "einschalten.\n\r");
        }
        fs::remove(path);
    }
}

TEST(KeyFileNamesTest, DriveAIsACapitalABeforeTheFirstColon) {
    const std::pair<const char*, bool> cases[] = {
        {"A:\\KEY\\X.CPR", true},
        {"a:\\x.cpr", false},
        {"C:\\x.cpr", false},
        {"\\\\server\\x.cpr", false},
        {":A\\x", false},
        {":", false},
        {"", false},
        {"xA:y", true},
        {"C:\\A:x", false},
        {"A", false},
        {"/home/u/A:key.cpr", true},
        {"/home/u/key.cpr", false},
    };
    for (const auto& [name, onA] : cases) {
        EXPECT_EQ(keyfiles::IsOnDriveA(name), onA) << name;
    }
}

TEST(KeyFileNamesTest, KeyDateIsCutFromTheShortDateByPosition) {
    const std::pair<const char*, const char*> cases[] = {
        {"15.12.2026", "20261215"}, {"01.02.2003", "20030201"}, {"1.2.2026", "26.21."},
        {"2026-12-15", "2-156-20"}, {"15.12.", "1215"},         {"", ""},
    };
    for (const auto& [date, keyDate] : cases) {
        EXPECT_EQ(keyfiles::KeyDateFromShortDate(date), keyDate) << date;
    }
}

TEST(KeyFileNamesTest, KeyDateOfALoadedFileComesFromItsUpperCasedName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/KEY/KEY20240101.cpr", "20240101"},
        {"/home/u/key/key20240101.CPR", "20240101"},
        {"C:\\KEYS\\AB.CPR", "\\KEYS\\AB"},
        {"ab.cpr", "AB.CPR"},
        {"/tmp/keyfile", "/TMP/KEY"},
        {"/x/abcdefghij.cpr.cpr", "CDEFGHIJ"},
        {"/k", "/K"},
    };
    for (const auto& [name, keyDate] : cases) {
        EXPECT_EQ(keyfiles::KeyDateFromFileName(name), keyDate) << name;
    }
}

TEST_F(KeyFilesTest, SaveDialogProposesTodaysKeyAndCancelKeepsTheNewDate) {
    platform.programDir = "/opt/tresolin/";
    platform.today = "07.03.2027";
    TBaseCryption c(nullptr, storage, platform);
    c.SetCryptkey(true);
    platform.CancelDialog();
    c.SaveKey();

    EXPECT_EQ(c.KeyDate(), "20270307");
    ASSERT_EQ(platform.dialogs.size(), 1u);
    const FileDialogRequest& d = platform.dialogs[0];
    EXPECT_EQ(d.kind, DialogKind::Save);
    EXPECT_EQ(d.title, "Tresolin auf ein Medium speichern");
    EXPECT_EQ(d.filter, "Tresolin (*.cpr)|*.cpr|Alle Dateien (*.*)|*.*");
    EXPECT_EQ(d.filterIndex, 1);
    EXPECT_EQ(d.initialDir, "/opt/tresolin/KEY/");
    EXPECT_EQ(d.fileName, "KEY20270307");
    EXPECT_EQ(d.defaultExt, "");
    EXPECT_TRUE(platform.questions.empty());
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(KeyFilesTest, DialogRecordIsFilledOnlyWhenConfirmed) {
    platform.programDir = "/opt/tresolin/";
    TBaseCryption c(nullptr, storage, platform);
    TBaseLoadSaveDialog record;
    record.FileName = "stale";
    record.FilterIndex = 7;

    platform.CancelDialog();
    EXPECT_FALSE(c.ExecuteSaveKeyDialog(record, "KEYX"));
    EXPECT_EQ(record.FileName, "");
    EXPECT_EQ(record.FilterIndex, 0);

    platform.ChooseFile("/media/k/KEYX", 2);
    ASSERT_TRUE(c.ExecuteSaveKeyDialog(record, "KEYX"));
    EXPECT_EQ(record.FileName, "/media/k/KEYX");
    EXPECT_EQ(record.FilterIndex, 2);
    EXPECT_EQ(record.Title, "Tresolin auf ein Medium speichern");
    EXPECT_EQ(record.Filter, "Tresolin (*.cpr)|*.cpr|Alle Dateien (*.*)|*.*");
    EXPECT_EQ(record.InitialDir, "/opt/tresolin/KEY/");

    platform.ChooseFile("/media/k/KEY.CPR");
    ASSERT_TRUE(c.ExecuteLoadKeyDialog(record));
    EXPECT_EQ(record.FileName, "/media/k/KEY.CPR");
    EXPECT_EQ(record.FilterIndex, 1);
    EXPECT_EQ(record.Title, "Tresolin laden vom Medium.");
    const FileDialogRequest& open = platform.dialogs.back();
    EXPECT_EQ(open.kind, DialogKind::Open);
    EXPECT_EQ(open.title, "Tresolin laden vom Medium.");
    EXPECT_EQ(open.filter, "Tresolin (*.cpr)|*.cpr|Alle Dateien (*.*)|*.*");
    EXPECT_EQ(open.filterIndex, 1);
    EXPECT_EQ(open.initialDir, "/opt/tresolin/KEY/");
    EXPECT_EQ(open.fileName, "");

    platform.CancelDialog();
    EXPECT_FALSE(c.ExecuteLoadKeyDialog(record));
    EXPECT_EQ(record.FileName, "");
}

TEST_F(KeyFilesTest, ReplacementQuestionAndExtension) {
    struct Case {
        const char* chosen;  // what the dialog returns, in the test folder
        int filterIndex;
        const char* existing;          // a file already there (another key), or ""
        std::optional<Answer> answer;  // the answer given, when a question is expected
        const char* written;           // the file that ends up holding the key, or "" for none
        const char* asked = nullptr;   // the file the question names, when not N.cpr
        // The answer to the question that the file to be replaced holds another key, when it
        // is expected.
        std::optional<Answer> otherKeyAnswer = std::nullopt;
    };
    const Case cases[] = {
        // The proposed name has no extension: the question is about N.cpr in any case.
        {"KEY20261215", 1, "KEY20261215.CPR", Answer::No, ""},
        {"KEY20261215", 1, "KEY20261215.CPR", Answer::Yes, "KEY20261215.CPR", nullptr, Answer::Yes},
        {"KEY20261215", 1, "KEY20261215.CPR", Answer::Yes, "", nullptr, Answer::No},
        // Escape or the close box keep the file, as No does.
        {"KEY20261215", 1, "KEY20261215.CPR", Answer::Closed, ""},
        // A file that differs only in case counts as existing and is named; the key goes
        // under the name chosen, and where case counts the other file stays.
        {"KEY20261215", 1, "key20261215.cpr", Answer::Yes, "KEY20261215.CPR", "key20261215.cpr",
         Answer::Yes},
        {"KEY20261215", 1, "Key20261215.Cpr", Answer::No, "", "Key20261215.Cpr"},
        {"KEY20261215", 1, "", std::nullopt, "KEY20261215.CPR"},
        // Typed with its extension: no question about N.cpr, but the other key is asked about.
        {"mykey.cpr", 1, "mykey.cpr", std::nullopt, "mykey.cpr", nullptr, Answer::Yes},
        {"mykey.cpr", 1, "mykey.cpr", std::nullopt, "", nullptr, Answer::No},
        {"MYKEY.CPR", 1, "mykey.cpr", std::nullopt, "MYKEY.CPR", nullptr, Answer::Yes},
        // All files: no extension is added, the question still looks for N.cpr.
        {"plain", 2, "plain.cpr", Answer::Yes, "plain"},
        {"plain", 2, "", std::nullopt, "plain"},
        // ".CPR" anywhere in the name counts as having the extension.
        {"x.cpr.bak", 1, "", std::nullopt, "x.cpr.bak"},
    };
    const Bytes old = RandomBytes(1000, 3);
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.chosen) + " over '" + tc.existing + "'");
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (*tc.existing) WriteAll(Path(tc.existing), old);
        platform.questions.clear();
        platform.questionAnswers.clear();
        if (tc.answer) platform.questionAnswers.push_back(*tc.answer);
        if (tc.otherKeyAnswer) platform.questionAnswers.push_back(*tc.otherKeyAnswer);

        TBaseCryption c(nullptr, storage, platform);
        c.SetCryptkey(true);
        platform.ChooseFile(Path(tc.chosen), tc.filterIndex);
        c.SaveKey();

        const std::size_t expectedQuestions = (tc.answer ? 1u : 0u) + (tc.otherKeyAnswer ? 1u : 0u);
        ASSERT_EQ(platform.questions.size(), expectedQuestions);
        if (tc.answer) {
            EXPECT_EQ(platform.questions[0].caption, "Warnung");
            EXPECT_EQ(platform.questions[0].text,
                      "ACHTUNG die folgende Datei exsistiert bereits.\r\n\r\n" +
                          (tc.asked ? Path(tc.asked) : Path(tc.chosen) + ".cpr") +
                          "\r\n\r\nSoll Sie ersetzt werden?");
        }
        if (tc.otherKeyAnswer) {
            const std::string& text = platform.questions.back().text;
            EXPECT_NE(text.find(Path(tc.existing)), std::string::npos) << text;
            EXPECT_NE(text.find("enthält einen anderen Schlüssel"), std::string::npos) << text;
            EXPECT_NE(text.find("nicht mehr entschlüsseln"), std::string::npos) << text;
        }
        std::vector<std::string> expected;
        if (*tc.existing && std::string(tc.existing) != tc.written) expected.push_back(tc.existing);
        if (*tc.written) expected.push_back(tc.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(), expected);
        if (*tc.written) {
            EXPECT_EQ(ReadAll(Path(tc.written)).size(), kFileSize);
        }
        if (*tc.existing && std::string(tc.existing) != tc.written) {
            EXPECT_EQ(ReadAll(Path(tc.existing)), old);
        }
        EXPECT_EQ(c.KeyDate(), "20261215");
    }
}

// Saving the same key again over its own file is no loss and asks nothing beyond the
// question about N.cpr; a rescue copy is a new owner-only file that loads as the same key.
TEST_F(KeyFilesTest, SameKeyAgainAsksNothingMoreAndRescueCopyLoadsTheKey) {
    TBaseCryption c(nullptr, storage, platform);
    c.SetCryptkey(true);
    platform.ChooseFile(Path("KEY20261215.cpr"));
    c.SaveKey();
    platform.questions.clear();
    platform.ChooseFile(Path("KEY20261215.cpr"));
    c.SaveKey();
    EXPECT_TRUE(platform.questions.empty());

    const std::string state = Path("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string copy = c.SaveRescueCopy();
    const std::string second = c.SaveRescueCopy();
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(state) / "tresolin" / "rescue");
    EXPECT_NE(copy, second);
    EXPECT_TRUE(copy.ends_with("-KEY20261215.CPR")) << copy;
    EXPECT_EQ(fs::status(fs::path(copy).parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadAll(copy), ReadAll(Path("KEY20261215.cpr")));

    TBaseCryption other(nullptr, storage, platform);
    other.SetCryptkey(true);
    platform.ChooseFile(copy);
    other.LoadKey();
    EXPECT_EQ(other.KeyBlock(), c.KeyBlock());
    EXPECT_EQ(other.KeyDate(), "20261215");
    EXPECT_TRUE(other.KeyLooksGenerated());
}

// Generation leaves byte 1 of every table at 0 or 1. A key file read with the other Cryptkey
// setting than it was written with gives noise there, and is told apart.
TEST_F(KeyFilesTest, KeyReadWithTheOtherSettingDoesNotLookGenerated) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "written encrypted" : "written plain");
        TBaseCryption c(nullptr, storage, platform);
        c.SetKeyGenerate(true);
        c.SetCryptkey(written);
        // Plain keys go to drive A only; the rule looks at the name.
        const std::string name = Path(written ? "KEY20261216.CPR" : "A:KEY20261216.CPR");
        platform.ChooseFile(name);
        c.SaveKey();
        ASSERT_TRUE(c.KeyLooksGenerated());
        for (const bool read : {false, true}) {
            TBaseCryption reader(nullptr, storage, platform);
            reader.SetCryptkey(read);
            if (read && !written) continue;  // the drive rule refuses an encrypted key on A
            platform.ChooseFile(name);
            reader.LoadKey();
            EXPECT_EQ(reader.KeyLooksGenerated(), read == written) << read;
        }
    }
}

TEST_F(KeyFilesTest, ShortEmptyAndLongFilesLoadWithoutACheck) {
    const std::size_t sizes[] = {0, 100, 40000, kFileSize - 1, kFileSize + 4000};
    for (const bool cryptkey : {false, true}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + (cryptkey ? " Cryptkey on" : " Cryptkey off"));
            const Bytes content = RandomBytes(size, static_cast<std::uint32_t>(size));
            const std::string path = Path("any.bin");
            WriteAll(path, content);
            TBaseCryption c(nullptr, storage, platform);
            c.SetCryptkey(cryptkey);
            platform.ChooseFile(path);
            c.LoadKey();
            // Missing bytes read as 162; bytes past the layout are not read.
            Bytes padded = content;
            padded.resize(kFileSize, 0xA2);
            EXPECT_EQ(ContentOf(c), DecodeKeyFile(padded, cryptkey, storage));
            if (size == 0 && !cryptkey) {
                KeyContent all162;
                std::fill(all162.tables.begin(), all162.tables.end(), 0xA2);
                std::fill(all162.aux.begin(), all162.aux.end(), 0xA2);
                std::fill(all162.trailer.begin(), all162.trailer.end(), 0xA2);
                EXPECT_EQ(ContentOf(c), all162);
            }
            EXPECT_TRUE(platform.messages.empty());
        }
    }
}

TEST_F(KeyFilesTest, LoadOpensTheChosenFileIgnoringCaseAndFailsOnAMissingOne) {
    TBaseCryption c(nullptr, storage, platform);
    LoadRaw(c, RandomBytes(kFileSize, 1));
    const Bytes other = RandomBytes(kFileSize, 2);
    WriteAll(Path("KEY20240101.cpr"), other);

    platform.ChooseFile(Path("key20240101.CPR"));
    c.LoadKey();
    EXPECT_EQ(ContentOf(c), DecodeKeyFile(other, false, storage));
    EXPECT_EQ(c.KeyDate(), "20240101");

    const KeyContent before = ContentOf(c);
    platform.ChooseFile(Path("KEY20991231.cpr"));
    EXPECT_THROW(c.LoadKey(), io::IoError);
    EXPECT_EQ(ContentOf(c), before);
    EXPECT_EQ(c.KeyDate(), "20991231");
}

// Fails one kind of system call with a chosen error.
class FailingOps : public io::System {
public:
    enum class Call { Open, Write, Fsync, Fchmod, Rename };
    FailingOps(Call call, int error) : call_(call), error_(error) {}

    io::Handle CreateNew(const std::string& path) override {
        if (call_ == Call::Open) return Fail(io::kNoHandle);
        return System::CreateNew(path);
    }
    io::Handle CreateUnnamed(const std::string& folder) override {
        if (call_ == Call::Open) return Fail(io::kNoHandle);
        return System::CreateUnnamed(folder);
    }
    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        // A short write first, then the error: the new file is half written.
        if (call_ == Call::Write) {
            return written_++ == 0 ? System::Write(file, buffer, count / 2)
                                   : Fail(std::int64_t{-1});
        }
        return System::Write(file, buffer, count);
    }
    bool Sync(io::Handle file) override {
        return call_ == Call::Fsync ? Fail(false) : System::Sync(file);
    }
    bool SetMode(io::Handle file, std::uint32_t mode, ModeOf from) override {
        return call_ == Call::Fchmod ? Fail(false) : System::SetMode(file, mode, from);
    }
    bool Rename(const std::string& from, const std::string& to) override {
        return call_ == Call::Rename ? Fail(false) : System::Rename(from, to);
    }
    // Or, where the names are swapped in one step, that step.
    bool ExchangeNames(const std::string& a, const std::string& b) override {
        return call_ == Call::Rename ? Fail(false) : System::ExchangeNames(a, b);
    }

private:
    template <typename T>
    T Fail(T result) {
        errno = error_;
        return result;
    }
    Call call_;
    int error_;
    int written_ = 0;
};

TEST_F(KeyFilesTest, FailedSaveLeavesTheOldKeyFileAsItWas) {
    using Call = FailingOps::Call;
    const std::pair<Call, int> faults[] = {
        {Call::Open, EACCES},  {Call::Write, ENOSPC}, {Call::Fsync, EIO},
        {Call::Fchmod, EPERM}, {Call::Rename, EIO},
    };
    const Bytes old = RandomBytes(kFileSize, 8);
    for (const auto& [call, error] : faults) {
        SCOPED_TRACE(static_cast<int>(call));
        WriteAll(Path("KEY.CPR"), old);
        const auto listing = Listing();
        TBaseCryption c(nullptr, storage, platform);
        c.SetCryptkey(true);
        platform.ChooseFile(Path("KEY.CPR"));
        FailingOps ops(call, error);
        {
            io::ScopedSystem scoped(ops);
            try {
                c.SaveKey();
                ADD_FAILURE() << "the save did not report the failure";
            } catch (const io::IoError& e) {
                EXPECT_EQ(e.code().value(), error);
            }
        }
        EXPECT_EQ(ReadAll(Path("KEY.CPR")), old);
        EXPECT_EQ(Listing(), listing);
        EXPECT_EQ(c.KeyDate(), "20261215");
    }
}

TEST_F(KeyFilesTest, KeyFilesAreTheOwnersAlone) {
    TBaseCryption c(nullptr, storage, platform);
    c.SetCryptkey(true);
    const mode_t oldUmask = umask(022);
    platform.ChooseFile(Path("new.cpr"));
    c.SaveKey();
    WriteAll(Path("old.cpr"), Bytes(10, 1));
    chmod(Path("old.cpr").c_str(), 0644);
    platform.ChooseFile(Path("old.cpr"));
    c.SaveKey();
    umask(oldUmask);

    for (const char* name : {"new.cpr", "old.cpr"}) {
        struct stat info {};
        ASSERT_EQ(stat(Path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(info.st_size, static_cast<off_t>(kFileSize)) << name;
    }
}

}  // namespace
}  // namespace tresolin
