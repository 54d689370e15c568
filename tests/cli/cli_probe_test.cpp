// Black-box runs of the built tresolin-cli: probe: the code of each file, short and long.

#include "CliFixture.h"

namespace {

using namespace cli_test;

TEST_F(CliTest, ProbePrintsCodeTabPathAndReportsMissingFiles) {
    const auto header = [](char mode) {
        Bytes h = {'C', 'P', static_cast<std::uint8_t>(mode), 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
        return h;
    };
    // A whole 36-byte header: date, its end mark and the fill.
    Bytes dated = header('A');
    dated.resize(40, 0x11);
    dated[20] = 0xFF;
    std::fill(dated.begin() + 21, dated.begin() + 36, 0xA2);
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

TEST_F(CliTest, ProbeLongShowsModeAndKeyDate) {
    GenerateKey("KEY20261215.cpr");
    Write("plain.txt", RandomBytes(40, 3));
    // 20 bytes once encrypted: no body byte at offset 20, which in a longer file would be read
    // as the date's end mark whenever it happens to be 0xFF.
    Write("a.bin", RandomBytes(8, 4));
    Write("m.bin", RandomBytes(40, 5));
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--no-extended", "a.bin"}).status, 0);
    ASSERT_EQ(Run({"encrypt", "-k", "KEY20261215.cpr", "--key-version", "111", "m.bin"}).status, 0);

    const Result r = Run({"probe", "-l", "plain.txt", "a.bin", "m.bin"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\t-\t-\tplain.txt\n1\t0\t-\ta.bin\n4\t1\t20261215\tm.bin\n");
    EXPECT_EQ(Run({"probe", "m.bin"}).out, "4\tm.bin\n");
}

// A file with the short header whose body happens to hold eight digits and then 0xFF at
// offset 20 is what a decryption reads it as: a 12-byte header, no key date.
TEST_F(CliTest, ProbeReadsTheHeaderADecryptionReads) {
    const auto shortHeaded = [](char mode) {
        Bytes file = RandomBytes(221, 91);
        const Bytes header = {'C', 'P', static_cast<std::uint8_t>(mode), 0, 0, 0, 0, 0, 0, 0,
                              0,   0xFF};
        std::copy(header.begin(), header.end(), file.begin());
        const std::string date = "20261215";
        std::copy(date.begin(), date.end(), file.begin() + 12);
        file[20] = 0xFF;
        file[21] = 0x00;  // no fill where a long header has it
        return file;
    };
    Write("a.bin", shortHeaded('A'));
    Write("m.bin", shortHeaded('M'));

    const Result r = Run({"probe", "a.bin", "m.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\ta.bin\n2\tm.bin\n");
    const Result l = Run({"probe", "-l", "a.bin", "m.bin"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out, "1\t0\t-\ta.bin\n2\t1\t-\tm.bin\n");

    // Decrypted, the file loses 12 bytes: the digits are body.
    GenerateKey("KEY20261215.cpr");
    const Result d = Run({"decrypt", "-k", "KEY20261215.cpr", "--stdout", "m.bin"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out.size(),
              4 * ((shortHeaded('M').size() - 12) / 6) + (shortHeaded('M').size() - 12) % 6);
}

}  // namespace
