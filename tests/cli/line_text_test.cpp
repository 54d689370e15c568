// The pieces of a line that the black-box runs cannot reach in every form: the escaping of
// byte sequences that only look like UTF-8, and the rounding of sizes at their unit bounds.

#include <gtest/gtest.h>

#include <string>

#include "EscapedName.h"
#include "Messages.h"
#include "ProgressLine.h"

namespace {

using tresolin::cli::ColumnsOf;
using tresolin::cli::EscapedName;
using tresolin::cli::FittedLine;
using tresolin::cli::HumanSize;

struct EscapeCase {
    const char* label;
    std::string name;
    std::string shown;
};

TEST(EscapedNameTest, KeepsUtf8AndEscapesWhatOnlyLooksLikeIt) {
    const std::vector<EscapeCase> cases = {
        {"four-byte character", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt"},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"overlong slash", "a\xc0\xaf", "a\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut off at the end", "euro\xe2\x82", "euro\\xe2\\x82"},
        {"lead byte before ASCII", "\xc3(", "\\xc3("},
        {"lone continuation", "\x80x", "\\x80x"},
        {"DEL and NUL-free controls", "a\x7f\x01", "a\\x7f\\x01"},
        {"no-break space stays",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapedName(c.name), c.shown) << c.label;
    }
}

TEST(HumanSizeTest, RoundsToTheShownDigitsAndGoesUpAUnitAtFourDigits) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10188, "9.9 KiB"},
        {10189, "10 KiB"},  // 9.95 KiB rounds up to ten, shown without a decimal
        {348160, "340 KiB"},
        {1022976, "999 KiB"},
        {1023488, "1.0 MiB"},  // 999.5 KiB would round to four digits
        {std::uint64_t{7} << 30, "7.0 GiB"},
        {~std::uint64_t{0}, "16 EiB"},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(HumanSize(bytes), shown) << bytes;
    }
}

struct FitCase {
    const char* label;
    std::string prefix, name, suffix;
    std::size_t columns;
    std::string shown;
};

// A progress line stays below the terminal's width, the name shortened in its middle, the
// counts kept whole; East Asian wide characters take two columns.
TEST(FittedLineTest, ShortensTheNameInItsMiddleAndKeepsTheCounts) {
    const std::string path = "ordner/unterordner/noch-tiefer/datei-mit-langem-namen.bin";
    std::string umlauts, wide;
    for (int i = 0; i < 60; ++i) umlauts += "\xc3\xa4";   // ä
    for (int i = 0; i < 30; ++i) wide += "\xe6\xbc\xa2";  // 漢
    const auto repeat = [](const std::string& piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += piece;
        return text;
    };
    const std::string cli = "tresolin-cli: ";
    const std::vector<FitCase> cases = {
        {"fits", cli, "a.bin", ": 5 %", 80, "tresolin-cli: a.bin: 5 %"},
        {"width unknown", cli, path, ": 5 %", 0, cli + path + ": 5 %"},
        {"one column to spare", cli, "abcdefgh", ": 5 %", 28, "tresolin-cli: abcdefgh: 5 %"},
        {"as wide as the terminal", cli, "abcdefgh", ": 5 %", 27,
         "tresolin-cli: abc\xe2\x80\xa6"
         "fgh: 5 %"},
        {"long path", cli, path, ": 100 %", 40,
         "tresolin-cli: ordner/u\xe2\x80\xa6namen.bin: 100 %"},
        {"umlauts", cli, umlauts, ": 100 %", 40,
         cli + repeat("\xc3\xa4", 8) + "\xe2\x80\xa6" + repeat("\xc3\xa4", 9) + ": 100 %"},
        {"wide characters", cli, wide, ": 100 %", 40,
         cli + repeat("\xe6\xbc\xa2", 4) + "\xe2\x80\xa6" + repeat("\xe6\xbc\xa2", 4) + ": 100 %"},
        {"no room for the prefix", cli, path, ": 100 %", 12, "o\xe2\x80\xa6in: 100 %"},
        {"name without the prefix", cli, "abc.bin", ": 7 %", 15, "abc.bin: 7 %"},
        {"room for the counts alone", cli, path, ": 100 %", 6, "100 %"},
        {"count line", cli, "", "Datei 10 von 20", 20, "Datei 10 von 20"},
    };
    for (const FitCase& c : cases) {
        const std::string line = FittedLine(c.prefix, c.name, c.suffix, c.columns);
        EXPECT_EQ(line, c.shown) << c.label;
        if (c.columns != 0) {
            EXPECT_LT(ColumnsOf(line), c.columns) << c.label;
        }
    }
}

}  // namespace
