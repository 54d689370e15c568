// The encrypted file's header, the probe's codes and the temporary name.

#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "System.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {
namespace {

using fileformat::ComposeHeader;
using fileformat::HeaderLength;

// Pins down the header bytes ComposeHeader writes, the codes ProbeFileHeader reads back from
// files, and the name TemporaryName derives. Positions builds the eight position values that go
// into a header, shifting from array index 0 to the position numbers 1 to 8. The probe tests write
// small files into a scratch folder, probe them through a shared fixture, and check that probing
// leaves content alone and opens nothing for writing.
TBaseCryptionPos Positions(std::array<std::uint8_t, 8> p) {
    TBaseCryptionPos pos;
    for (int t = 1; t <= 8; ++t) pos.SetPos(t, p[static_cast<std::size_t>(t - 1)]);
    return pos;
}

TEST(FileFormatTest, HeaderLengthFollowsKeyVersion) {
    EXPECT_EQ(HeaderLength(TKeyVersion::Ver100_110), 12u);
    EXPECT_EQ(HeaderLength(TKeyVersion::Ver111_119), 36u);
    EXPECT_EQ(HeaderLength(TKeyVersion::Ver120_129), 36u);
    EXPECT_EQ(HeaderLength(TKeyVersion::V130_1xx), 0u);
}

// Layout: three signature bytes with the mode last, eight positions at 3 to 10, and the end mark
// at 11. A position may itself be 255, as the last one here, so the mark is known by its place and
// not by its value.
TEST(FileFormatTest, ShortHeaderHoldsSignatureModePositionsAndEndMark) {
    const auto pos = Positions({1, 2, 3, 4, 250, 251, 0, 255});
    const auto h = ComposeHeader(true, pos, TKeyVersion::Ver100_110, "20261215");
    const Bytes expected = {'C', 'P', 'M', 1, 2, 3, 4, 250, 251, 0, 255, 0xFF};
    // Only the first 12 bytes belong to a short header, though the composed array is longer.
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 12), expected);
    EXPECT_EQ(ComposeHeader(false, pos, TKeyVersion::Ver100_110, "")[2], 'A');
}

TEST(FileFormatTest, LongHeaderAddsDateEndMarkAndFill) {
    const auto pos = Positions({9, 8, 7, 6, 5, 4, 3, 2});
    for (auto version : {TKeyVersion::Ver111_119, TKeyVersion::Ver120_129}) {
        const auto h = ComposeHeader(false, pos, version, "20261215");
        Bytes expected = {'C',  'P', 'A', 9,   8,   7,   6,   5,   4,   3,   2,
                          0xFF, '2', '0', '2', '6', '1', '2', '1', '5', 0xFF};
        // The 21 bytes listed are signature, positions, mark, eight date digits and second mark;
        // the remaining 15 up to 36 are fill.
        expected.resize(36, 0xA2);
        EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
    }
    // A date not yet set leaves the fill where the date would be.
    const auto h = ComposeHeader(false, pos, TKeyVersion::Ver111_119, "2026");
    // The second mark stays at offset 20 even when the date is shorter than eight characters.
    EXPECT_EQ(Bytes(h.begin() + 12, h.begin() + 21),
              (Bytes{'2', '0', '2', '6', 0xA2, 0xA2, 0xA2, 0xA2, 0xFF}));
}

struct ProbeCase {
    const char* name;
    Bytes content;
    int code;
};

Bytes Header(std::uint8_t mode, std::uint8_t end = 0xFF) {
    return {'C', 'P', mode, 1, 2, 3, 4, 5, 6, 7, 8, end};
}
// Cuts or pads to the given size, then places an FF at ffAt; zero means none. Size 11 thus removes
// a header's end mark, and ffAt must be below size.
Bytes With(Bytes b, std::size_t size, std::size_t ffAt = 0) {
    b.resize(size, 0x11);
    if (ffAt) b[ffAt] = 0xFF;
    return b;
}

class ProbeFixture : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage{};
    // Built from storage and platform, so it must stay declared after them: members are
    // initialised in declaration order.
    TBaseCryption c{nullptr, storage, platform};
    ScratchFolder dir;
};

class ProbeTest : public ProbeFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, GivesCode) {
    const std::string path = dir / "probe.bin";
    WriteFileBytes(path, GetParam().content);
    EXPECT_EQ(c.ProbeFileHeader(path), GetParam().code);
    // Probing must leave the file's bytes as they were.
    EXPECT_EQ(ReadFileBytes(path), GetParam().content);
}

// The code is 0 without the signature or the mark at 11, otherwise 1, or 2 for mode M. An FF at
// offset 20, where a long header has its second mark, adds 2, even if that byte is really body
// data after a short header. With 20 bytes there is no offset 20, so the code stays 2.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProbeTest,
    ::testing::Values(ProbeCase{"Empty", {}, 0}, ProbeCase{"PlainText", With({'H', 'a'}, 40), 0},
                      ProbeCase{"ElevenBytesOfHeader", With(Header('A'), 11), 0},
                      ProbeCase{"ShortHeaderA", Header('A'), 1},
                      ProbeCase{"ShortHeaderM", Header('M'), 2},
                      ProbeCase{"OtherModeCountsAsA", Header('x'), 1},
                      ProbeCase{"TwentyBytesNoDateMark", With(Header('M'), 20), 2},
                      ProbeCase{"ShortHeaderBodyFFAt20A", With(Header('A'), 21, 20), 3},
                      ProbeCase{"ShortHeaderBodyFFAt20M", With(Header('M'), 400, 20), 4},
                      ProbeCase{"NoEndMarkAt11", With(Header('M', 0xA2), 40, 20), 0},
                      ProbeCase{"LowerCaseSignature", With({'c', 'p', 'M'}, 40), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Records how files are opened.
class OpenRecorder : public io::System {
public:
    int opens = 0;
    int writableOpens = 0;
    io::Handle Open(const std::string& path, io::File::Access access, Opening opening) override {
        ++opens;
        // Any access other than read-only counts as writable, as do both create calls below.
        if (access != io::File::Access::ReadOnly) ++writableOpens;
        return System::Open(path, access, opening);
    }
    io::Handle CreateNew(const std::string& path) override {
        ++opens;
        ++writableOpens;
        return System::CreateNew(path);
    }
    io::Handle CreateUnnamed(const std::string& folder) override {
        ++opens;
        ++writableOpens;
        return System::CreateUnnamed(folder);
    }
};

// An empty name returns 0 before any open, while a real file costs exactly one read-only open.
TEST_F(ProbeFixture, OpensForReadingOnlyAndNotAtAllForNoName) {
    WriteFileBytes(dir / "a", Header('M'), 0444);
    OpenRecorder recorder;
    io::ScopedSystem scope(recorder);
    EXPECT_EQ(c.ProbeFileHeader(""), 0);
    EXPECT_EQ(recorder.opens, 0);
    EXPECT_EQ(c.ProbeFileHeader(dir / "a"), 2);
    EXPECT_EQ(recorder.opens, 1);
    EXPECT_EQ(recorder.writableOpens, 0);
}

TEST_F(ProbeFixture, MissingFileIsAnIoError) {
    // Caught by hand because the error code is checked as well as the type; a missing file must
    // not pass as code 0.
    try {
        c.ProbeFileHeader(dir / "fehlt");
        FAIL() << "no error";
    } catch (const io::IoError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

TEST(FileFormatTest, TemporaryNameReplacesEverythingAfterTheLastDot) {
    const struct {
        const char* name;
        const char* temporary;
    } cases[] = {
        {"/Daten/Brief.txt", "/Daten/Brief.TMP"},
        {"/Daten/Archiv.tar.gz", "/Daten/Archiv.tar.TMP"},
        {"/Daten.alt/Brief", "/Daten.TMP"},  // a dot in a folder name; the file layer decides
        {"/Daten/Brief", "TMP"},
        {"/Daten/Brief.TMP", "/Daten/Brief.TMP"},
        {"ASTREAM", "ASTREAM"},
        {"MSTREAM", "MSTREAM"},
        {"Brief.txt", "Brief.txt"},  // no folder part: not applied
    };
    // For names with a folder part, everything up to and including the last dot is kept and TMP
    // appended. With no dot nothing is kept, so "/Daten/Brief" gives just "TMP". Names without a
    // slash come back unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(fileformat::TemporaryName(c.name), c.temporary) << c.name;
    }
}

}  // namespace
}  // namespace tresolin::testing
