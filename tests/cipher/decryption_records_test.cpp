// The records that let a decryption in place with the wrong key be taken back: a line keeps
// every byte of a name, a damaged line is passed over, and the file stays bounded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScratchFolder.h"
#include "tresolin/DecryptionRecords.h"

namespace tresolin::records {
namespace {

namespace fs = std::filesystem;

DecryptionRecord Sample(const std::string& file) {
    DecryptionRecord record;
    record.file = file;
    record.keyFile = "/keys/KEY20261215.cpr";
    record.header = {'C', 'P', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    record.encryptedSize = 12 + 6 * 250 + 3;
    record.time = "2027-01-02T10:00:00Z";
    return record;
}

TEST(DecryptionRecordsTest, ALineGivesBackEveryPartAndNamesWithAnyByte) {
    for (const std::string name :
         {"/a/brief.txt", "/a/tab\there", "/a/line\nend\r", "/a/back\\slash\\t", "/ä/ö ü.txt"}) {
        DecryptionRecord record = Sample(name);
        record.keyFile = name + ".cpr";
        record.plainKey = name.size() % 2 == 0;
        const std::string line = LineOf(record);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto back = RecordOf(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->file, name);
        EXPECT_EQ(back->keyFile, name + ".cpr");
        EXPECT_EQ(back->plainKey, record.plainKey);
        EXPECT_EQ(back->header, record.header);
        EXPECT_EQ(back->encryptedSize, record.encryptedSize);
        EXPECT_EQ(back->time, record.time);
    }
}

TEST(DecryptionRecordsTest, DamagedLinesAreNoRecords) {
    const std::string good = LineOf(Sample("/a/b"));
    ASSERT_TRUE(RecordOf(good).has_value());
    for (const std::string& bad : {
             std::string(),
             good.substr(0, good.size() / 2),         // cut by a full disk
             "other" + good.substr(good.find('\t')),  // not ours
             good + "\textra",                        // a field too many
             [&] {                                    // a header of 11 bytes
                 std::string line = good;
                 line.erase(line.find("ff\t"), 2);
                 return line;
             }(),
             [&] {  // an escape that is none
                 std::string line = good;
                 line.back() = '\\';
                 return line;
             }(),
         }) {
        EXPECT_FALSE(RecordOf(bad).has_value()) << bad;
    }
}

// The extended encoding turns 4 bytes into 6 and leaves the last (size mod 4) as they are.
TEST(DecryptionRecordsTest, TheDecryptedSizeFollowsTheMode) {
    DecryptionRecord record = Sample("/a/b");
    EXPECT_EQ(DecryptedSize(record), 1003u);
    record.header[2] = 'A';
    EXPECT_EQ(DecryptedSize(record), 1503u);
    record.header[2] = 'M';
    record.encryptedSize = 12 + 6 * 250 + 4;  // no extended body ends so
    EXPECT_FALSE(DecryptedSize(record).has_value());
    record.encryptedSize = 11;
    EXPECT_FALSE(DecryptedSize(record).has_value());
}

class RecordsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", scratch.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }
    tresolin::testing::ScratchFolder scratch;
};

TEST_F(RecordsFileTest, TheNewestRecordOfAFileCountsAndTheFileIsTheOwners) {
    Append(Sample("/a/one"));
    DecryptionRecord later = Sample("/a/one");
    later.keyFile = "/keys/other.cpr";
    Append(later);
    Append(Sample("/a/two"));
    EXPECT_EQ(LatestFor("/a/one")->keyFile, "/keys/other.cpr");
    EXPECT_EQ(LatestFor("/a/two")->keyFile, "/keys/KEY20261215.cpr");
    EXPECT_FALSE(LatestFor("/a/three").has_value());
    EXPECT_EQ(fs::status(RecordsFile()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(RecordsFile()).parent_path()).permissions(),
              fs::perms::owner_all);
}

// A run killed while writing its record leaves half a line; the next record is whole.
TEST_F(RecordsFileTest, ARecordAfterAnUnendedLineIsKept) {
    Append(Sample("/a/one"));
    {
        const std::string line = LineOf(Sample("/a/killed"));
        std::ofstream out(RecordsFile(), std::ios::binary | std::ios::app);
        out << line.substr(0, line.size() - 3);
    }
    Append(Sample("/a/two"));
    EXPECT_TRUE(LatestFor("/a/one").has_value());
    EXPECT_TRUE(LatestFor("/a/two").has_value());
    EXPECT_FALSE(LatestFor("/a/killed").has_value());
}

// Past twice the kept size, the older records go and the newest stay.
TEST_F(RecordsFileTest, PastItsBoundTheOlderHalfGoes) {
    Append(Sample("/a/first"));
    {
        std::ofstream out(RecordsFile(), std::ios::binary | std::ios::app);
        const std::string line = LineOf(Sample("/a/filler")) + '\n';
        for (std::uint64_t written = 0; written <= 2 * kKeptBytes; written += line.size()) {
            out << line;
        }
    }
    Append(Sample("/a/last"));
    EXPECT_LE(fs::file_size(RecordsFile()), kKeptBytes);
    EXPECT_GT(fs::file_size(RecordsFile()), kKeptBytes / 2);
    EXPECT_TRUE(LatestFor("/a/last").has_value());
    EXPECT_FALSE(LatestFor("/a/first").has_value());
}

}  // namespace
}  // namespace tresolin::records
