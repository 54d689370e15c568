// Encrypting and decrypting files in place: the bytes a run writes, its block sizes, its
// modes and dialogs, and what is left when something fails on the way.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "System.h"
#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {
namespace {

using Call = FaultyFileOps::Call;

// What a file with this plain content must look like encrypted, computed with the byte cipher
// over the whole body at once.
Bytes ReferenceEncrypted(TBaseCryption& c, const Bytes& plain, bool extended) {
    const auto header =
        fileformat::ComposeHeader(extended, c.KeyOption(), c.KeyVersion(), c.KeyDate());
    Bytes out(header.begin(),
              header.begin() + static_cast<long>(fileformat::HeaderLength(c.KeyVersion())));
    c.ResetWorkingKey();
    c.SetSetkeypos(TKeyGenerate::SETPOSITION);
    Bytes body = plain;
    for (auto& b : body) b = c.EncryptByte(b);
    if (extended) {
        Bytes expanded(body.size() / 4 * 6 + 6);
        std::int64_t readPos = 0;
        auto count = static_cast<std::int64_t>(body.size());
        TBaseCryption::ExpandBlock(body.data(), expanded.data(), true, readPos, count);
        expanded.resize(static_cast<std::size_t>(count));
        body = expanded;
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class RunFixture : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};
    ScratchFolder dir;
    std::mt19937 rng{2026};

    void EncryptFile(const std::string& path) {
        c.SetFileoption(TFunction::MANUAL);
        c.SetFileSource(path);
        c.Encrypt();
    }
    void DecryptFile(const std::string& path) {
        c.SetFileoption(TFunction::MANUAL);
        c.SetFileSource(path);
        c.Decrypt();
    }
    TBaseCryptionPos Scrambled() {
        TBaseCryptionPos p;
        RandomPositions(p, rng);
        return p;
    }
    void SetPositions(const TBaseCryptionPos& p) {
        for (int t = 1; t <= 8; ++t) c.KeyOption().SetPos(t, p.Pos(t));
    }
};

struct RoundTripCase {
    std::size_t size;
    bool extended;
};

class RoundTripTest : public RunFixture, public ::testing::WithParamInterface<RoundTripCase> {};

// Every size around the block and group boundaries, with the positions drawn anew: the
// encrypted file is exactly the reference, and decryption takes the positions from the header
// whatever KeyOption holds when it starts.
TEST_P(RoundTripTest, EncryptsToTheReferenceAndDecryptsBack) {
    const auto [size, extended] = GetParam();
    const std::string path = dir / "Brief.txt";
    const Bytes plain = PatternBytes(size, static_cast<std::uint32_t>(size + 1));
    WriteFileBytes(path, plain, 0640);
    const TBaseCryptionPos positions = Scrambled();
    SetPositions(positions);
    c.SetExtendedkey(extended);

    EncryptFile(path);
    const Bytes encrypted = ReadFileBytes(path);
    ASSERT_EQ(encrypted.size(), 12 + (extended ? 6 * (size / 4) + size % 4 : size));
    EXPECT_EQ(encrypted, ReferenceEncrypted(c, plain, extended));
    EXPECT_EQ(c.ProbeFileHeader(path) % 2, extended ? 0 : 1);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});

    SetPositions(Scrambled());
    c.SetExtendedkey(!extended);  // the header's mode decides
    DecryptFile(path);
    EXPECT_EQ(ReadFileBytes(path), plain);
    EXPECT_EQ(c.KeyOption().All(), positions.All());
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
    EXPECT_TRUE(platform.messages.empty());
}

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    for (bool extended : {false, true}) {
        for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 256u, 257u, 258u, 65547u, 65548u, 65549u,
                              98316u, 131096u, 131097u, 393217u,
                              // beyond the size from which the new file is written behind
                              9437187u}) {
            cases.push_back({n, extended});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) {
                             return std::string(info.param.extended ? "M" : "A") +
                                    std::to_string(info.param.size);
                         });

// Records the size of every read and write.
class SizeRecorder : public io::System {
public:
    std::vector<std::size_t> reads;
    std::vector<std::size_t> writes;
    std::int64_t Read(io::Handle file, void* buffer, std::size_t count) override {
        reads.push_back(count);
        return System::Read(file, buffer, count);
    }
    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        writes.push_back(count);
        return System::Write(file, buffer, count);
    }
};

TEST_F(RunFixture, BlocksHaveTheirFixedSizesAndThePumpRunsAfterEach) {
    const struct {
        std::size_t size;
        bool extended;
        std::vector<std::size_t> encryptWrites;
        std::vector<std::size_t> decryptWrites;
        std::vector<std::size_t> decryptReads;  // after the header's
    } cases[] = {
        // Reads stop at the size the file had: the last block asks for what is left.
        {131096, false, {12, 65548, 65548}, {65548, 65548}, {65548, 65548}},
        {65548, true, {12, 98322}, {65544, 4}, {98316, 6}},
        // 98323 body bytes: one block of 98316 and one of 7, a group and a tail of one
        {65549, true, {12, 98322, 1}, {65544, 5}, {98316, 7}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        const std::string path = dir / "daten.bin";
        WriteFileBytes(path, PatternBytes(k.size));
        c.SetExtendedkey(k.extended);
        SizeRecorder recorder;
        io::ScopedSystem scope(recorder);
        platform.progress.clear();
        platform.pumpCount = 0;
        EncryptFile(path);
        EXPECT_EQ(recorder.writes, k.encryptWrites);
        const int blocks = static_cast<int>(k.encryptWrites.size());  // header + blocks - 1 + 0
        EXPECT_EQ(platform.pumpCount, blocks);
        ASSERT_EQ(platform.progress.size(), static_cast<std::size_t>(blocks));
        EXPECT_EQ(platform.progress.back(),
                  (std::pair<std::uint64_t, std::uint64_t>(k.size, k.size)));
        for (std::size_t i = 1; i < platform.progress.size(); ++i) {
            EXPECT_LE(platform.progress[i - 1].first, platform.progress[i].first);
        }

        recorder.writes.clear();
        recorder.reads.clear();
        platform.pumpCount = 0;
        DecryptFile(path);
        EXPECT_EQ(recorder.writes, k.decryptWrites);
        ASSERT_FALSE(recorder.reads.empty());
        // Room for either header; which one the file has decides where the body starts.
        EXPECT_EQ(recorder.reads.front(), 36u);
        EXPECT_EQ(std::vector<std::size_t>(recorder.reads.begin() + 1, recorder.reads.end()),
                  k.decryptReads);
        // One more block finds nothing left and ends the run.
        EXPECT_EQ(platform.pumpCount, static_cast<int>(k.decryptReads.size()) + 1);
        EXPECT_EQ(ReadFileBytes(path), PatternBytes(k.size));
    }
}

TEST_F(RunFixture, LongHeaderCarriesTheDateAndIsReadByItsVersion) {
    const std::string path = dir / "lang.dat";
    const Bytes plain = PatternBytes(1000, 9);
    WriteFileBytes(path, plain);
    c.SetKeyDate("20261215");
    c.SetKeyVersion(TKeyVersion::Ver111_119);
    c.SetExtendedkey(true);
    SetPositions(Scrambled());
    EncryptFile(path);
    const Bytes encrypted = ReadFileBytes(path);
    EXPECT_EQ(encrypted, ReferenceEncrypted(c, plain, true));
    EXPECT_EQ(Bytes(encrypted.begin() + 12, encrypted.begin() + 21),
              (Bytes{'2', '0', '2', '6', '1', '2', '1', '5', 0xFF}));
    EXPECT_EQ(c.ProbeFileHeader(path), 4);

    c.SetKeyVersion(TKeyVersion::Ver120_129);
    DecryptFile(path);
    EXPECT_EQ(ReadFileBytes(path), plain);
}

// The header length a decryption skips is the file's, whatever KeyVersion says: a 36-byte
// header under Ver100_110, and a 12-byte one under Ver111_119, both give the plain bytes back.
// Taken by the version, the date and fill would become body bytes, or body bytes would be
// dropped, and the file would be garbage.
TEST_F(RunFixture, HeaderLengthComesFromTheFile) {
    struct Case {
        TKeyVersion written;
        TKeyVersion read;
        std::size_t headerLength;
    };
    for (const Case& k : {Case{TKeyVersion::Ver111_119, TKeyVersion::Ver100_110, 36},
                          Case{TKeyVersion::Ver120_129, TKeyVersion::Ver100_110, 36},
                          Case{TKeyVersion::Ver100_110, TKeyVersion::Ver111_119, 12},
                          Case{TKeyVersion::Ver100_110, TKeyVersion::Ver120_129, 12}}) {
        for (bool extended : {false, true}) {
            const std::string path = dir / "lang.dat";
            const Bytes plain = PatternBytes(70001, 4);
            WriteFileBytes(path, plain);
            c.SetKeyDate("20261215");
            c.SetExtendedkey(extended);
            c.SetKeyVersion(k.written);
            SetPositions(Scrambled());
            EncryptFile(path);
            const std::size_t body = extended ? 6 * (70001 / 4) + 70001 % 4 : 70001;
            ASSERT_EQ(ReadFileBytes(path).size(), k.headerLength + body);

            c.SetKeyVersion(k.read);
            c.SetExtendedkey(!extended);
            DecryptFile(path);
            EXPECT_EQ(ReadFileBytes(path), plain) << k.headerLength << " " << extended;
        }
    }
}

// A 12-byte header whose body happens to carry 0xFF at offset 20 is still a 12-byte header:
// only the whole fill at 21..35 makes a 36-byte one.
TEST_F(RunFixture, ShortHeaderWithEndMarkByChanceKeepsItsBody) {
    const std::string path = dir / "zufall.dat";
    Bytes plain = PatternBytes(300, 9);
    c.SetExtendedkey(false);
    c.SetKeyVersion(TKeyVersion::Ver100_110);
    SetPositions(Scrambled());
    // Find the plain byte 8 that encrypts to 0xFF, so the probe sees the date mark.
    for (int v = 0; v < 256; ++v) {
        plain[8] = static_cast<std::uint8_t>(v);
        WriteFileBytes(path, plain);
        EncryptFile(path);
        if (ReadFileBytes(path)[20] == 0xFF) break;
        DecryptFile(path);
    }
    ASSERT_EQ(ReadFileBytes(path)[20], 0xFF);
    ASSERT_EQ(c.ProbeFileHeader(path), 3);
    DecryptFile(path);
    EXPECT_EQ(ReadFileBytes(path), plain);
}

TEST_F(RunFixture, VersionWithoutHeaderWritesBodyOnlyAndChecksNothing) {
    const std::string path = dir / "roh.dat";
    const Bytes plain = PatternBytes(70000, 5);
    WriteFileBytes(path, plain);
    c.SetKeyVersion(TKeyVersion::V130_1xx);
    for (bool extended : {false, true}) {
        c.SetExtendedkey(extended);
        EncryptFile(path);
        EXPECT_EQ(ReadFileBytes(path).size(), extended ? 6 * (70000 / 4) : 70000u);
        EXPECT_EQ(ReadFileBytes(path), ReferenceEncrypted(c, plain, extended));
        DecryptFile(path);  // the mode comes from Extendedkey, positions are all 0
        EXPECT_EQ(ReadFileBytes(path), plain);
    }
}

TEST_F(RunFixture, DecryptRefusesAFileWithoutSignature) {
    const Bytes cases[] = {
        {}, {'C'}, Bytes(5000, 'x'), {'C', 'p', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}};
    for (const auto& content : cases) {
        SCOPED_TRACE(content.size());
        const std::string path = dir / "klar.txt";
        WriteFileBytes(path, content, 0604);
        const auto positions = c.KeyOption().All();
        try {
            DecryptFile(path);
            FAIL() << "not refused";
        } catch (const io::IoError& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        }
        EXPECT_EQ(ReadFileBytes(path), content);
        EXPECT_EQ(ModeOf(path), 0604u);
        EXPECT_EQ(dir.Names(), std::set<std::string>{"klar.txt"});
        EXPECT_EQ(c.KeyOption().All(), positions);
        EXPECT_EQ(platform.pumpCount, 0);
    }
}

TEST_F(RunFixture, StreamModesAppendEncryptedFormsAndLeaveSourcesAlone) {
    const Bytes first = PatternBytes(70001, 1);
    const Bytes second = PatternBytes(13, 2);
    WriteFileBytes(dir / "eins.txt", first);
    WriteFileBytes(dir / "zwei.txt", second);
    c.SetExtendedkey(true);

    SetPositions(Scrambled());
    c.SetFileoption(TFunction::MANUALSTREAM);
    c.SetFileSource(dir / "eins.txt");
    c.Encrypt();
    Bytes expected = ReferenceEncrypted(c, first, true);

    SetPositions(Scrambled());
    c.SetFileoption(TFunction::AUTOSTREAM);
    platform.ChooseFile(dir / "zwei.txt");
    c.Encrypt();
    const Bytes secondForm = ReferenceEncrypted(c, second, true);
    expected.insert(expected.end(), secondForm.begin(), secondForm.end());

    EXPECT_EQ(c.CryptStream().Bytes(), expected);
    EXPECT_EQ(c.CryptStream().Position(), expected.size());
    EXPECT_EQ(ReadFileBytes(dir / "eins.txt"), first);
    EXPECT_EQ(ReadFileBytes(dir / "zwei.txt"), second);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"eins.txt", "zwei.txt"}));
}

// Stream decryption reads the encrypted form from CryptStream and writes the plain bytes to
// the named file, which may be new.
TEST_F(RunFixture, StreamDecryptionWritesTheNamedFile) {
    const Bytes plain = PatternBytes(100003, 3);
    WriteFileBytes(dir / "quelle.txt", plain);
    const TBaseCryptionPos positions = Scrambled();
    SetPositions(positions);
    c.SetExtendedkey(true);
    c.SetFileoption(TFunction::MANUALSTREAM);
    c.SetFileSource(dir / "quelle.txt");
    c.Encrypt();

    SetPositions(Scrambled());
    c.SetExtendedkey(false);
    c.SetFileSource(dir / "neu.txt");
    c.Decrypt();
    EXPECT_EQ(ReadFileBytes(dir / "neu.txt"), plain);
    EXPECT_EQ(ModeOf(dir / "neu.txt"), 0600u);
    EXPECT_EQ(c.KeyOption().All(), positions.All());

    c.SetFileoption(TFunction::AUTOSTREAM);
    WriteFileBytes(dir / "alt.txt", {1, 2, 3}, 0640);
    platform.ChooseFile(dir / "alt.txt");
    c.Decrypt();
    EXPECT_EQ(ReadFileBytes(dir / "alt.txt"), plain);
    EXPECT_EQ(ModeOf(dir / "alt.txt"), 0640u);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"alt.txt", "neu.txt", "quelle.txt"}));

    // A stream without the signature is refused like such a file; the named file stays.
    TBaseCryption fresh(nullptr, storage, platform);
    fresh.SetFileoption(TFunction::MANUALSTREAM);
    fresh.SetFileSource(dir / "alt.txt");
    EXPECT_THROW(fresh.Decrypt(), io::IoError);
    EXPECT_EQ(ReadFileBytes(dir / "alt.txt"), plain);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"alt.txt", "neu.txt", "quelle.txt"}));
}

TEST_F(RunFixture, AutoModesAskWithTheirDialogs) {
    const std::string path = dir / "Brief.txt";
    const Bytes plain = PatternBytes(3000);
    WriteFileBytes(path, plain);
    c.SetFileoption(TFunction::AUTO);
    platform.ChooseFile(path);
    c.Encrypt();
    EXPECT_EQ(c.ProbeFileHeader(path), ReadFileBytes(path)[20] == 0xFF ? 3 : 1);
    platform.ChooseFile(path);
    c.Decrypt();
    EXPECT_EQ(ReadFileBytes(path), plain);

    ASSERT_EQ(platform.dialogs.size(), 2u);
    const auto& e = platform.dialogs[0];
    EXPECT_EQ(e.kind, DialogKind::Save);
    EXPECT_EQ(e.title, "Sichern der Datei ......");
    EXPECT_EQ(e.filter,
              "Textdatei (*.txt,*.doc)|*.txt;*.doc|Programme (*.exe,*.com)|*.exe;*.com|Alle "
              "Dateien (*.*)|*.*");
    EXPECT_EQ(e.filterIndex, 3);
    const auto& d = platform.dialogs[1];
    EXPECT_EQ(d.kind, DialogKind::Save);
    EXPECT_EQ(d.title, "Entsichern der Datei ......");
    EXPECT_EQ(d.filter,
              "Textdatei (*.txt,*doc)|*.txt;*.doc|Programme (*.exe,*.com)|*.exe;*.com|Alle "
              "Dateien (*.*)|*.*");
    EXPECT_EQ(d.filterIndex, 3);
}

TEST_F(RunFixture, CancelledDialogTouchesNothing) {
    WriteFileBytes(dir / "a.txt", {1, 2, 3});
    for (auto mode : {TFunction::AUTO, TFunction::AUTOSTREAM}) {
        c.SetFileoption(mode);
        platform.CancelDialog();
        c.Encrypt();
        platform.CancelDialog();
        c.Decrypt();
    }
    EXPECT_EQ(platform.dialogs.size(), 4u);
    EXPECT_EQ(platform.pumpCount, 0);
    EXPECT_EQ(c.CryptStream().Size(), 0u);
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::NONE);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.txt"});
}

// Where the new file is written while the run goes on on a file system without unnamed
// files, and that nothing else is touched.
TEST_F(RunFixture, NewFileIsWrittenBesideTheSourceUnderAFreeName) {
    FaultyFileOps noUnnamed;
    noUnnamed.noUnnamedFiles = true;
    io::ScopedSystem scope(noUnnamed);
    ASSERT_EQ(::mkdir((dir / "Daten.alt").c_str(), 0755), 0);
    const struct {
        std::string source;
        std::string seenWhileRunning;
        Bytes existingTmp;  // a file already under the rule's name, when not empty
    } cases[] = {
        {"Brief.txt", ".~tresolin.Brief.txt.TMP", {}},
        {"Archiv.tar.gz", ".~tresolin.Archiv.tar.gz.TMP", {}},
        {"Brief.TMP", ".~tresolin.Brief.TMP.TMP", {}},
        {"Daten.alt/Brief", "Daten.alt/.~tresolin.Brief.TMP", {}},  // not the parent folder
        // A user's own file under the old rule's name is no leftover: left alone.
        {"Brief.txt", ".~tresolin.Brief.txt.TMP", {7, 7, 7}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.source);
        const std::string path = dir / k.source;
        const Bytes plain = PatternBytes(100000);
        WriteFileBytes(path, plain);
        const std::string tmpByRule = fileformat::TemporaryName(path);
        if (!k.existingTmp.empty()) WriteFileBytes(tmpByRule, k.existingTmp);
        const auto before = dir.Names();
        bool seen = false;
        platform.onProcessMessages = [&] {
            seen = seen || ::access((dir / k.seenWhileRunning).c_str(), F_OK) == 0;
        };
        EncryptFile(path);
        DecryptFile(path);
        platform.onProcessMessages = nullptr;
        EXPECT_TRUE(seen);
        EXPECT_EQ(ReadFileBytes(path), plain);
        EXPECT_EQ(dir.Names(), before);
        if (!k.existingTmp.empty()) {
            EXPECT_EQ(ReadFileBytes(tmpByRule), k.existingTmp);
            ::unlink(tmpByRule.c_str());
        }
        ::unlink(path.c_str());
    }
}

TEST_F(RunFixture, LinkedSourceIsEncryptedWhereItLives) {
    ASSERT_EQ(::mkdir((dir / "echt").c_str(), 0755), 0);
    const Bytes plain = PatternBytes(5000);
    WriteFileBytes(dir / "echt/brief.txt", plain);
    ASSERT_EQ(::symlink("echt/brief.txt", (dir / "verweis.txt").c_str()), 0);
    EncryptFile(dir / "verweis.txt");
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "verweis.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(c.ProbeFileHeader(dir / "echt/brief.txt") % 2, 1);
    EXPECT_EQ(ScratchFolder::NamesIn(dir / "echt"), std::set<std::string>{"brief.txt"});
    DecryptFile(dir / "verweis.txt");
    EXPECT_EQ(ReadFileBytes(dir / "echt/brief.txt"), plain);
}

TEST_F(RunFixture, HardLinkedFolderAndSpecialSourcesAreRefused) {
    WriteFileBytes(dir / "a.txt", {1, 2, 3});
    ASSERT_EQ(::link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "ordner").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto before = dir.Names();
    for (const std::string name : {"a.txt", "ordner", "fifo", "fehlt.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(EncryptFile(dir / name), io::IoError);
        EXPECT_THROW(DecryptFile(dir / name), io::IoError);
    }
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.Names(), before);
}

struct RunFault {
    const char* name;
    bool decrypt;
    Call call;
    int nth;
    int error;      // 0: the write is short
    int errorCode;  // > 0: the run leaves with this IoError; 3 or 4 in `box`: shown instead
    int box;
    std::size_t size = 200000;  // of the plain file
};

class RunFaultTest : public RunFixture, public ::testing::WithParamInterface<RunFault> {};

// Whatever fails, the source keeps its bytes and permission bits and the folder holds
// nothing new; failures at the end show error 3 or 4 instead of leaving the run.
TEST_P(RunFaultTest, SourceSurvivesAndNothingIsLeft) {
    const RunFault& f = GetParam();
    const std::string path = dir / "Akte.dat";
    Bytes original = PatternBytes(f.size, 8);
    WriteFileBytes(path, original, 0640);
    c.SetExtendedkey(true);
    if (f.decrypt) {
        EncryptFile(path);
        original = ReadFileBytes(path);
    }

    FaultyFileOps faulty;
    if (f.error == 0) {
        faulty.ShortWriteAt(f.nth);
    } else {
        faulty.FailAt(f.call, f.nth, f.error);
    }
    {
        io::ScopedSystem scope(faulty);
        try {
            f.decrypt ? DecryptFile(path) : EncryptFile(path);
            EXPECT_EQ(f.errorCode, 0) << "no error";
        } catch (const io::IoError& e) {
            EXPECT_EQ(e.code().value(), f.errorCode);
        }
    }
    if (f.box != 0) {
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, TBaseCryption::ErrorText());
        EXPECT_NE(
            platform.messages[0].text.find(f.box == 3 ? "Originaldatei" : "neuen verschlüsselten"),
            std::string::npos);
        // The box has no room for the system's reason; a front end that can show it gets it.
        const std::string reason = io::IoError(f.error, "x", "y").what();
        ASSERT_EQ(platform.reasons.size(), 1u);
        EXPECT_TRUE(platform.reasons[0].ends_with(reason.substr(reason.rfind(": "))))
            << platform.reasons[0];
    } else {
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_TRUE(platform.reasons.empty());
    }
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Akte.dat"});
}

// Calls counted from the start of the run: writes begin with the header; the first close is
// the source's, the second the new file's.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunFaultTest,
    ::testing::Values(
        RunFault{"EncryptOpenSource", false, Call::Open, 1, EACCES, EACCES, 0},
        RunFault{"EncryptCreateNew", false, Call::Create, 1, ENOSPC, ENOSPC, 0},
        RunFault{"EncryptRead", false, Call::Read, 2, EIO, EIO, 0},
        RunFault{"EncryptShortWrite", false, Call::Write, 3, 0, ENOSPC, 0},
        RunFault{"EncryptDiskFull", false, Call::Write, 2, ENOSPC, ENOSPC, 0},
        RunFault{"EncryptCloseSource", false, Call::Close, 1, EIO, 0, 3},
        RunFault{"EncryptFsync", false, Call::Fsync, 1, EIO, 0, 4},
        RunFault{"EncryptCloseNew", false, Call::Close, 2, EIO, 0, 4},
        RunFault{"EncryptRename", false, Call::Rename, 1, EBUSY, 0, 4},
        RunFault{"DecryptRead", true, Call::Read, 3, EIO, EIO, 0},
        RunFault{"DecryptShortWrite", true, Call::Write, 2, 0, ENOSPC, 0},
        RunFault{"DecryptDiskFull", true, Call::Write, 1, ENOSPC, ENOSPC, 0},
        RunFault{"DecryptCloseSource", true, Call::Close, 1, EIO, 0, 3},
        RunFault{"DecryptFsync", true, Call::Fsync, 1, EIO, 0, 4},
        RunFault{"DecryptCloseNew", true, Call::Close, 2, EIO, 0, 4},
        RunFault{"DecryptRename", true, Call::Rename, 1, EXDEV, 0, 4},
        // Large enough that the later blocks are written behind the run.
        RunFault{"EncryptDiskFullLate", false, Call::Write, 60, ENOSPC, ENOSPC, 0, 6u << 20},
        RunFault{"DecryptShortWriteLate", true, Call::Write, 80, 0, ENOSPC, 0, 6u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that dies in the middle of a run (here: after three blocks) leaves the source as
// it was. An unnamed new file goes with the process; a named one (file systems without
// unnamed files) remains, as nothing runs to remove it, and it is the owner's alone until a
// later look at the folder removes it.
TEST_F(RunFixture, ProcessDyingMidRunLeavesSourceIntact) {
    for (const bool unnamedAllowed : {true, false}) {
        SCOPED_TRACE(unnamedAllowed);
        const std::string path = dir / "gross.bin";
        const Bytes plain = PatternBytes(1000000, 6);
        WriteFileBytes(path, plain, 0640);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FaultyFileOps ops;
            ops.noUnnamedFiles = !unnamedAllowed;
            io::ScopedSystem scope(ops);
            platform.onProcessMessages = [&] {
                if (platform.pumpCount == 3) ::_exit(0);
            };
            try {
                EncryptFile(path);
            } catch (...) {
            }
            ::_exit(1);  // the run must not get to its end
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFileBytes(path), plain);
        EXPECT_EQ(ModeOf(path), 0640u);
        if (unnamedAllowed) {
            EXPECT_EQ(dir.Names(), std::set<std::string>{"gross.bin"});
        } else {
            const std::string left = dir / ".~tresolin.gross.bin.TMP";
            EXPECT_EQ(dir.Names(),
                      (std::set<std::string>{"gross.bin", ".~tresolin.gross.bin.TMP"}));
            // The leftover holds the header and three blocks, nothing under the source's name.
            EXPECT_EQ(ReadFileBytes(left).size(), 12u + 3 * 65548u);
            EXPECT_EQ(ModeOf(left), 0600u);
            // Nobody holds it now: the next look at the folder removes it, and only it.
            const io::Leftovers found = io::RemoveLeftovers(dir.Path());
            EXPECT_EQ(found.removed, std::vector<std::string>{left});
            EXPECT_TRUE(found.notRemoved.empty());
            EXPECT_EQ(dir.Names(), std::set<std::string>{"gross.bin"});
            EXPECT_EQ(ReadFileBytes(path), plain);
        }
    }
}

// Peak memory over a file of several GiB; run by hand with --gtest_also_run_disabled_tests
// (needs about 2 x 3 GiB of free disk in /tmp for a short while).
TEST_F(RunFixture, DISABLED_SeveralGigabytesInFlatMemory) {
    const std::string path = dir / "riesig.bin";
    constexpr std::uint64_t kSize = 3ull << 30;
    {
        const Bytes chunk = PatternBytes(1 << 20, 12);
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t i = 0; i < kSize / chunk.size(); ++i) {
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size()));
        }
    }
    auto peakKiB = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peakKiB();
    c.SetExtendedkey(true);
    platform.onProcessMessages = nullptr;
    EncryptFile(path);
    const long afterEncrypt = peakKiB();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), 12 + kSize / 4 * 6);
    DecryptFile(path);
    const long afterDecrypt = peakKiB();
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kSize);
    std::printf("peak RSS KiB: before %ld, after encryption %ld, after decryption %ld\n", before,
                afterEncrypt, afterDecrypt);
    EXPECT_LT(afterDecrypt - before, 16 * 1024);
}

}  // namespace
}  // namespace tresolin::testing
