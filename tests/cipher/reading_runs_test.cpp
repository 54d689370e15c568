// Runs that leave their source as it is: the same bytes as the in-place runs, handed over one
// block at a time, and a source without the signature refused before anything is handed over.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {
namespace {

// The largest piece a run may hand over at once: one expanded block.
constexpr std::size_t kLargestBlock = 98322;

class ReadingRunTest : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};
    ScratchFolder dir;
    std::mt19937 rng{77};
    std::vector<std::size_t> pieces;
    std::uint64_t furthestRead = 0;

    // A reader over `bytes` that records how far it was asked to read.
    TBaseCryption::SourceReader ReaderOf(const Bytes& bytes) {
        return [this, &bytes](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
            furthestRead = std::max<std::uint64_t>(furthestRead, position + count);
            if (position >= bytes.size()) return std::size_t{0};
            const std::size_t n =
                std::min<std::size_t>(count, bytes.size() - static_cast<std::size_t>(position));
            std::copy_n(bytes.begin() + static_cast<long>(position), n, buffer);
            return n;
        };
    }
    TBaseCryption::ResultWriter WriterTo(Bytes& out) {
        return [this, &out](const std::uint8_t* bytes, std::size_t count) {
            pieces.push_back(count);
            out.insert(out.end(), bytes, bytes + count);
        };
    }
    void SetPositions(const TBaseCryptionPos& p) {
        for (int t = 1; t <= 8; ++t) c.KeyOption().SetPos(t, p.Pos(t));
    }
    // What the in-place run makes of `plain` with the current settings.
    Bytes InPlace(const Bytes& plain, bool encrypt) {
        const std::string path = dir / "inplace.bin";
        WriteFileBytes(path, plain);
        c.SetFileoption(TFunction::MANUAL);
        c.SetFileSource(path);
        encrypt ? c.Encrypt() : c.Decrypt();
        return ReadFileBytes(path);
    }
};

struct ReadingCase {
    std::size_t size;
    bool extended;
    TKeyVersion version;
};

class ReadingRoundTripTest : public ReadingRunTest,
                             public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingRoundTripTest, GivesTheInPlaceBytesBlockByBlock) {
    const auto [size, extended, version] = GetParam();
    const Bytes plain = PatternBytes(size, static_cast<std::uint32_t>(size + 3));
    TBaseCryptionPos positions;
    if (version != TKeyVersion::V130_1xx) RandomPositions(positions, rng);
    SetPositions(positions);
    c.SetExtendedkey(extended);
    c.SetKeyVersion(version);
    c.SetKeyDate("20261216");
    const Bytes expected = InPlace(plain, true);

    Bytes encrypted;
    c.EncryptTo(ReaderOf(plain), plain.size(), WriterTo(encrypted));
    EXPECT_EQ(encrypted, expected);
    EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), kLargestBlock);

    // Decryption takes mode and positions from the header, whatever the component holds.
    TBaseCryptionPos other;
    RandomPositions(other, rng);
    if (version != TKeyVersion::V130_1xx) {
        SetPositions(other);
        c.SetExtendedkey(!extended);
    }
    pieces.clear();
    Bytes decrypted;
    c.DecryptTo("x", ReaderOf(encrypted), encrypted.size(), WriterTo(decrypted));
    EXPECT_EQ(decrypted, plain);
    if (!pieces.empty()) {
        EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), kLargestBlock);
    }
    EXPECT_EQ(c.KeyOption().All(), positions.All());
    EXPECT_TRUE(platform.messages.empty());
}

std::vector<ReadingCase> ReadingCases() {
    std::vector<ReadingCase> cases;
    for (bool extended : {false, true}) {
        for (std::size_t n : {0u, 1u, 5u, 65548u, 65549u, 98316u, 200003u}) {
            cases.push_back({n, extended, TKeyVersion::Ver100_110});
        }
        cases.push_back({70001, extended, TKeyVersion::Ver120_129});
        cases.push_back({70001, extended, TKeyVersion::V130_1xx});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadingRoundTripTest, ::testing::ValuesIn(ReadingCases()),
                         [](const auto& info) {
                             const char* version =
                                 info.param.version == TKeyVersion::Ver100_110   ? "V100"
                                 : info.param.version == TKeyVersion::Ver120_129 ? "V120"
                                                                                 : "V130";
                             return std::string(version) + (info.param.extended ? "M" : "A") +
                                    std::to_string(info.param.size);
                         });

// A source that grows while it is read: the run takes the size it was given, no more.
TEST_F(ReadingRunTest, ReadsNoFurtherThanTheGivenSize) {
    const Bytes plain = PatternBytes(100000, 5);
    c.SetExtendedkey(true);
    const Bytes expected = InPlace(Bytes(plain.begin(), plain.begin() + 70000), true);
    Bytes encrypted;
    c.EncryptTo(ReaderOf(plain), 70000, WriterTo(encrypted));
    EXPECT_EQ(encrypted, expected);
    EXPECT_LE(furthestRead, 70000u);
}

TEST_F(ReadingRunTest, DecryptionRefusesASourceWithoutSignature) {
    for (const Bytes& source : {Bytes{}, Bytes{'C'}, Bytes(5000, 'x'), Bytes{'P', 'C', 'M'}}) {
        SCOPED_TRACE(source.size());
        Bytes out;
        try {
            c.DecryptTo("brief.txt", ReaderOf(source), source.size(), WriterTo(out));
            ADD_FAILURE() << "not refused";
        } catch (const io::IoError& error) {
            EXPECT_EQ(error.Path(), "brief.txt");
            EXPECT_NE(std::string(error.what()).find("Keine verschlüsselte Datei"),
                      std::string::npos);
        }
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
}  // namespace tresolin::testing
