// The pieces of a line that the black-box runs cannot reach in every form: the escaping of
// byte sequences that only look like UTF-8, and the rounding of sizes at their unit bounds.

#include <gtest/gtest.h>

#include <string>

#include "EscapedName.h"
#include "Messages.h"

namespace {

using tresolin::cli::EscapedName;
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

}  // namespace
