// The one in-place run: what it returns for each file. A refusal leaves the file byte for byte
// as it was and nothing beside it, and shows and asks nothing; a failure returns its IoError
// (and at the end of a run the component's box number) instead of showing it.

#include <cerrno>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/FaultyFileOps.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/io/StreamDigest.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::testing {
namespace {

using runs::Outcome;
using runs::Refusal;
using Kind = Outcome::Kind;

class InPlaceRunTest : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};  // a generated key
    ScratchFolder dir;

    void SetUp() override { c.SetFileoption(TFunction::MANUAL); }

    runs::Request RequestFor(const std::string& path, runs::Direction direction) {
        runs::Request request;
        request.direction = direction;
        request.file = path;
        return request;
    }
    Outcome Encrypt(const std::string& path) {
        return runs::RunInPlace(c, RequestFor(path, runs::Direction::Encrypt));
    }
};

TEST_F(InPlaceRunTest, EncryptionAndDecryptionAreDoneAndGiveTheFileBack) {
    const std::string path = dir / "Brief.txt";
    const Bytes original = PatternBytes(70000, 3);
    WriteFileBytes(path, original, 0640);
    c.SetKeyVersion(TKeyVersion::Ver111_119);
    c.SetKeyDate("20261215");
    auto encrypt = RequestFor(path, runs::Direction::Encrypt);
    encrypt.options.positions = runs::Positions::Zero;
    const Outcome encrypted = runs::RunInPlace(c, encrypt);
    ASSERT_EQ(encrypted.kind, Kind::Done);
    EXPECT_EQ(encrypted.path, path);
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), original.size() + fileformat::kLongHeaderLength);
    for (std::size_t t = 3; t <= 10; ++t) EXPECT_EQ(file[t], 0) << "position " << t - 2;

    const Outcome decrypted = runs::RunInPlace(c, RequestFor(path, runs::Direction::Decrypt));
    ASSERT_EQ(decrypted.kind, Kind::Done);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_TRUE(platform.questions.empty());
}

// Each refusal, decided on the file held: the file stays as it was, nothing is left beside
// it, nothing is shown, and the outcome carries what a front end needs to word it.
TEST_F(InPlaceRunTest, RefusalsLeaveTheFileAsItWas) {
    const std::string path = dir / "Akte.dat";
    const std::string other = dir / "Andere.dat";
    const Bytes plain = PatternBytes(5000, 9);
    // An encrypted file with a 36-byte header of 15.12.2026, or a 12-byte one.
    const auto encrypted = [&](TKeyVersion version) {
        WriteFileBytes(path, plain);
        c.SetKeyVersion(version);
        c.SetKeyDate("20261215");
        ASSERT_EQ(Encrypt(path).kind, Kind::Done);
    };
    ProtectedFiles keys;
    struct Case {
        const char* name;
        std::function<void()> prepare;  // the file and the component
        std::function<void(runs::Request&)> ask;
        Refusal expected;
        std::function<void(const Outcome&)> check = [](const Outcome&) {};
    };
    const Case cases[] = {
        {"encrypted already", [&] { encrypted(TKeyVersion::Ver100_110); },
         [](runs::Request& r) { r.options.again = false; }, Refusal::AlreadyEncrypted,
         [](const Outcome& o) { EXPECT_EQ(o.probeCode, 1); }},
        {"another file than listed",
         [&] {
             WriteFileBytes(path, plain);
             WriteFileBytes(other, plain);
         },
         [&](runs::Request& r) { r.listed = io::FileIdOf(other); }, Refusal::OtherThanListed},
        {"copy of a key file",
         [&] {
             WriteFileBytes(path, plain);
             WriteFileBytes(other, plain);
             keys.Add(ProtectedFiles::Kind::KeyFile, other);
         },
         [&](runs::Request& r) { r.protectedFiles = &keys; }, Refusal::Protected,
         [](const Outcome& o) {
             ASSERT_TRUE(o.match);
             EXPECT_EQ(o.match->kind, ProtectedFiles::Kind::KeyFile);
             EXPECT_TRUE(o.match->copy);
         }},
        {"header where the version reads none",
         [&] {
             encrypted(TKeyVersion::Ver111_119);
             c.SetKeyVersion(TKeyVersion::V130_1xx);
         },
         [](runs::Request& r) {
             r.direction = runs::Direction::Decrypt;
             r.options.headerWithoutVersion = false;
         },
         Refusal::HeaderWithoutVersion, [](const Outcome& o) { EXPECT_EQ(o.probeCode, 3); }},
        {"header of the other length",
         [&] {
             encrypted(TKeyVersion::Ver100_110);
             c.SetKeyVersion(TKeyVersion::Ver120_129);
         },
         [](runs::Request& r) {
             r.direction = runs::Direction::Decrypt;
             r.options.keyVersionGiven = TKeyVersion::Ver120_129;
         },
         Refusal::HeaderOfOtherVersion},
        {"key date contradicted",
         [&] {
             encrypted(TKeyVersion::Ver111_119);
             c.SetKeyDate("20270101");
         },
         [](runs::Request& r) {
             r.direction = runs::Direction::Decrypt;
             r.options.keyDate = runs::KeyDateRule::Refuse;
         },
         Refusal::KeyDateContradicted,
         [](const Outcome& o) { EXPECT_EQ(o.headerDate, "20261215"); }},
        {"no whole header",
         [&] {
             WriteFileBytes(path, Bytes{'C', 'P', 'A', 1, 2});
         },
         [](runs::Request& r) { r.direction = runs::Direction::Decrypt; }, Refusal::NotEncrypted,
         [&](const Outcome& o) {
             ASSERT_TRUE(o.error);
             EXPECT_EQ(o.error->Reason(), io::IoReason::NotEncrypted);
         }},
        {"undo of a file encrypted again", [&] { encrypted(TKeyVersion::Ver100_110); },
         [&](runs::Request& r) {
             r.options.undo = runs::Expected{plain.size() + 12, {}};
         },
         Refusal::EncryptedSinceDecryption},
        {"undo of another size", [&] { WriteFileBytes(path, plain); },
         [&](runs::Request& r) {
             r.options.undo = runs::Expected{plain.size() + 1, {}};
         },
         Refusal::SizeSinceDecryption,
         [&](const Outcome& o) { EXPECT_EQ(o.heldSize, plain.size()); }},
        {"undo of other bytes of the same size", [&] { WriteFileBytes(path, plain); },
         [&](runs::Request& r) {
             Bytes edited = plain;
             edited[100] ^= 1;
             io::StreamDigest digest;
             digest.Add(edited.data(), edited.size());
             r.options.undo = runs::Expected{plain.size(), digest.Value()};
         },
         Refusal::ContentSinceDecryption},
        {"key without what generation leaves",
         [&] {
             WriteFileBytes(path, plain);
             std::mt19937 rng{5};
             for (int attempt = 0; attempt < 100 && c.KeyLooksGenerated(); ++attempt) {
                 TBaseCryption::KeySnapshot noise = c.TakeKeySnapshot();
                 for (auto& b : noise.keyBlock) b = static_cast<std::uint8_t>(rng());
                 c.RestoreKeySnapshot(noise);
             }
             ASSERT_FALSE(c.KeyLooksGenerated());
         },
         [](runs::Request& r) { r.options.uncheckedKey = false; }, Refusal::KeyNotGenerated},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TBaseCryption::KeySnapshot key = c.TakeKeySnapshot();
        test.prepare();
        const Bytes before = ReadFileBytes(path);
        const std::set<std::string> names = dir.Names();
        runs::Request request = RequestFor(path, runs::Direction::Encrypt);
        test.ask(request);
        const Outcome outcome = runs::RunInPlace(c, request);
        EXPECT_EQ(outcome.kind, Kind::Refused);
        ASSERT_TRUE(outcome.refusal);
        EXPECT_EQ(*outcome.refusal, test.expected);
        test.check(outcome);
        EXPECT_EQ(ReadFileBytes(path), before);
        EXPECT_EQ(dir.Names(), names);
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_TRUE(platform.questions.empty());
        c.RestoreKeySnapshot(key);
        c.SetKeyVersion(TKeyVersion::Ver100_110);
        keys = ProtectedFiles();
        std::filesystem::remove(os::PathFromUtf8(other));
    }
}

// The same undo that is refused for other bytes runs for the bytes it expects.
TEST_F(InPlaceRunTest, UndoEncryptsWhatTheRecordSays) {
    const std::string path = dir / "Akte.dat";
    const Bytes plain = PatternBytes(5000, 9);
    WriteFileBytes(path, plain);
    io::StreamDigest digest;
    digest.Add(plain.data(), plain.size());
    runs::Request request = RequestFor(path, runs::Direction::Encrypt);
    request.options.undo = runs::Expected{plain.size(), digest.Value()};
    EXPECT_EQ(runs::RunInPlace(c, request).kind, Kind::Done);
    EXPECT_EQ(ReadFileBytes(path).size(), plain.size() + fileformat::kShortHeaderLength);
}

// What cannot be held, and what fails at the end of a run, is returned with its error; the
// box of the end of a run is named, not shown.
TEST_F(InPlaceRunTest, FailuresAreReturnedNotShown) {
    const std::string folder = dir / "Ordner";
    std::filesystem::create_directory(os::PathFromUtf8(folder));
    const Outcome ofFolder = Encrypt(folder);
    EXPECT_EQ(ofFolder.kind, Kind::Failed);
    ASSERT_TRUE(ofFolder.error);
    EXPECT_EQ(ofFolder.error->Reason(), io::IoReason::NotRegularFile);
    EXPECT_EQ(ofFolder.errorBox, 0);

    const Outcome ofNothing = Encrypt(dir / "fehlt.txt");
    EXPECT_EQ(ofNothing.kind, Kind::Failed);
    ASSERT_TRUE(ofNothing.error);
    EXPECT_EQ(ofNothing.error->code().value(), ENOENT);

    const std::string path = dir / "Akte.dat";
    const Bytes original = PatternBytes(9000, 2);
    WriteFileBytes(path, original);
    FaultyFileOps faulty;
    faulty.FailAt(FaultyFileOps::Call::Rename, 1, EBUSY);
    faulty.noExchange = true;
    Outcome atTheEnd;
    {
        io::ScopedSystem scope(faulty);
        atTheEnd = Encrypt(path);
    }
    EXPECT_EQ(atTheEnd.kind, Kind::Failed);
    EXPECT_EQ(atTheEnd.errorBox, 4);
    ASSERT_TRUE(atTheEnd.error);
    EXPECT_EQ(atTheEnd.error->code().value(), EBUSY);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"Akte.dat", "Ordner"}));
    EXPECT_TRUE(platform.messages.empty());
}

// A key file that cannot be held at all is refused as the key file, not as an open that failed.
TEST_F(InPlaceRunTest, AKeyFileThatCannotBeOpenedIsRefusedAsTheKey) {
    const std::string key = dir / "KEY.cpr";
    WriteFileBytes(key, PatternBytes(65540, 4));
    ProtectedFiles keys;
    keys.Add(ProtectedFiles::Kind::KeyFile, key);
    runs::Request request = RequestFor(key, runs::Direction::Encrypt);
    request.protectedFiles = &keys;
    FaultyFileOps faulty;
    faulty.FailAt(FaultyFileOps::Call::Open, 1, EACCES);
    Outcome outcome;
    {
        io::ScopedSystem scope(faulty);
        outcome = runs::RunInPlace(c, request);
    }
    EXPECT_EQ(outcome.kind, Kind::Refused);
    EXPECT_EQ(outcome.refusal, Refusal::Protected);
    ASSERT_TRUE(outcome.match);
    EXPECT_FALSE(outcome.match->copy);
    // Without the key among the protected files the failed open is the outcome.
    request.protectedFiles = nullptr;
    faulty.FailAt(FaultyFileOps::Call::Open, faulty.Count(FaultyFileOps::Call::Open) + 1, EACCES);
    {
        io::ScopedSystem scope(faulty);
        outcome = runs::RunInPlace(c, request);
    }
    EXPECT_EQ(outcome.kind, Kind::Failed);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code().value(), EACCES);
}

TEST_F(InPlaceRunTest, ASecondRunOfTheComponentIsRefusedWhileOneRuns) {
    const std::string path = dir / "Akte.dat";
    WriteFileBytes(path, PatternBytes(200000, 1));
    bool refused = false;
    platform.onProcessMessages = [&] {
        if (refused) return;
        try {
            Encrypt(path);
        } catch (const BusyError&) {
            refused = true;
        }
    };
    EXPECT_EQ(Encrypt(path).kind, Kind::Done);
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tresolin::testing
