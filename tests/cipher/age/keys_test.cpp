// Identity and recipients files as age-keygen writes them and age reads them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "AgeTestSupport.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeKeys.h"

namespace tresolin::age {
namespace {

using testing::ToText;

// Checks that X25519 identities and recipients survive parsing and printing, and that whole key
// files are written and read in age-keygen's format. One fixed key pair serves as the known
// answer, while freshly generated identities cover what must hold for arbitrary keys. Text that
// differs on each run is compared by shape through Matches, everything else by value. Refusals
// must arrive as AgeError, and for an identity file its message must point to the line without
// showing the key.
const char* const kSecretKey =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
const char* const kRecipient = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";

// Whether text matches a shape in which kDigit stands for a digit, kBech32 for a character of
// the Bech32 charset (in either case) and everything else for itself.
constexpr char kDigit = '\x01';
// Both markers are control bytes, which the expected texts do not contain, so a shape can hold
// ordinary text unescaped.
constexpr char kBech32 = '\x02';
// The lengths must agree first, so that shape[i] stays in range. Case is not checked here, because
// the charset holds both cases; a test that cares about case has to check it separately.
bool Matches(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    const std::string_view charset =
        "qpzry9x8gf2tvdw0s3jn54khce6mua7lQPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == kDigit    ? (text[i] >= '0' && text[i] <= '9')
                        : shape[i] == kBech32 ? charset.find(text[i]) != std::string_view::npos
                                              : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

TEST(AgeKeys, TheFormatsExampleKeyPairBelongsTogether) {
    const X25519Identity identity = X25519Identity::Parse(kSecretKey);
    EXPECT_EQ(identity.ToRecipient().ToString(), kRecipient);
    EXPECT_EQ(ToText(identity.ToString().span()), kSecretKey);
    EXPECT_EQ(X25519Recipient::Parse(kRecipient).publicKey(), identity.ToRecipient().publicKey());
}

TEST(AgeKeys, KeysOfTheWrongKindCaseOrLengthAreRefused) {
    // Each key is well formed except for its case, so these two show that an identity is taken
    // only in upper case and a recipient only in lower case.
    std::string lower = kSecretKey;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string upper = kRecipient;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {std::string(kRecipient), lower}) {
        EXPECT_THROW(X25519Identity::Parse(text), AgeError) << text;
    }
    for (const std::string& text :
         {std::string(kSecretKey), upper, std::string("age1qqqqqqqqqqqqqqqqqqqq"),
          std::string("ssh-ed25519 AAAA")}) {
        EXPECT_THROW(X25519Recipient::Parse(text), AgeError) << text;
    }
}

TEST(AgeKeys, IdentityFileHasAgeKeygensThreeLines) {
    const X25519Identity identity = X25519Identity::Generate();
    const std::string text =
        ToText(FormatIdentityFile(identity, "2027-01-03T22:30:00+01:00").span());
    // 58 characters are the data part of a 32-byte key: 256 bits in groups of 5 make 52
    // characters, and the Bech32 checksum adds 6.
    const std::string b58(58, kBech32);
    EXPECT_TRUE(Matches(text, "# created: 2027-01-03T22:30:00+01:00\n# public key: age1" + b58 +
                                  "\nAGE-SECRET-KEY-1" + b58 + "\n"))
        << "not age-keygen's shape";
    // The public key in lower case, the secret one in upper case.
    EXPECT_EQ(text.find_first_of("abcdefghijklmnopqrstuvwxyz", text.find("AGE-SECRET-KEY-1")),
              std::string::npos);
    EXPECT_NE(text.find(identity.ToRecipient().ToString()), std::string::npos);
    const auto parsed = ParseIdentityFile(text);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].ToRecipient().ToString(), identity.ToRecipient().ToString());
    // Two new identities are never the same.
    EXPECT_NE(X25519Identity::Generate().ToRecipient().ToString(),
              identity.ToRecipient().ToString());
}

TEST(AgeKeys, CreatedTimeIsRfc3339) {
    // The epoch, a fixed moment in 2006 and the present, all in whatever zone the machine has.
    // Only the shape can be checked, so "Z" and both signs of an offset are accepted.
    for (const std::time_t moment : {std::time_t{0}, std::time_t{1136214245}, std::time(nullptr)}) {
        const std::string text = Rfc3339LocalTime(moment);
        std::string date = "0000-00-00T00:00:00";
        // Each 0 of the template becomes the digit marker; the dashes, the colons and the T must
        // match literally.
        for (char& c : date) c = c == '0' ? kDigit : c;
        const std::string offset = std::string(2, kDigit) + ":" + std::string(2, kDigit);
        EXPECT_TRUE(Matches(text, date + "Z") || Matches(text, date + "+" + offset) ||
                    Matches(text, date + "-" + offset))
            << text;
    }
}

#ifndef _WIN32
TEST(AgeKeys, CreatedTimeIsLocalTimeWithItsOffset) {
    const char* saved = std::getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer from getenv. From then on
    // saved only tells whether TZ was set at all.
    const std::string before = saved ? saved : "";
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {{"UTC0", "2006-01-02T22:04:05Z"},
                 {"XST-5:30", "2006-01-03T03:34:05+05:30"},  // POSIX zones count west
                 {"MST7", "2006-01-02T15:04:05-07:00"}};
    // 1136239445 is 22:04:05 UTC on 2 January 2006. Five and a half hours east that is 03:34:05 on
    // the next day, so the date must move with the offset; seven hours west it is 15:04:05. Zero
    // offset is written as Z.
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(Rfc3339LocalTime(1136239445), c.text) << c.zone;
    }
    // TZ belongs to the whole process, so it is put back for later tests. An unset variable is
    // removed again, not left empty.
    if (saved) {
        setenv("TZ", before.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif

TEST(AgeKeys, ReadingSkipsCommentsAndEmptyLinesAndTakesCrlf) {
    const std::string second = ToText(X25519Identity::Generate().ToString().span());
    // Mixes both line endings, blank lines and a bare "#", and ends the last key without a
    // newline.
    const std::string text = std::string("# a comment\r\n\r\n") + kSecretKey + "\r\n\n#\n" + second;
    const auto identities = ParseIdentityFile(text);
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(identities[0].ToRecipient().ToString(), kRecipient);

    const auto recipients = ParseRecipientsFile(std::string("# team\n") + kRecipient + "\n\n" +
                                                identities[1].ToRecipient().ToString() + "\r\n");
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0].ToString(), kRecipient);
}

TEST(AgeKeys, ABadLineIsNamedByNumberNeverByItsText) {
    // A secret key with one character changed: the message must not repeat it.
    std::string damaged = kSecretKey;
    // Index 20 lies past the 16-character prefix. The replacement stays in the Bech32 charset and
    // in upper case, so it is the checksum that fails.
    damaged[20] = damaged[20] == 'Q' ? 'P' : 'Q';
    const struct {
        std::string text;
        const char* line;
    } cases[] = {{"# c\n" + damaged + "\n", "line 2"},
                 {std::string(kSecretKey) + "\n  " + kSecretKey + "\n", "line 2"},
                 {std::string(kRecipient) + "\n", "line 1"}};
    // Comment lines count towards the number, an indented key is refused, and so is a recipient in
    // an identity file.
    for (const auto& c : cases) {
        try {
            ParseIdentityFile(c.text);
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const AgeError& e) {
            EXPECT_EQ(e.failure(), AgeFailure::BadKeyFile);
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
            // The searched group repeats through the key, so it would still be found although the
            // damage breaks its first occurrence.
            EXPECT_EQ(std::string(e.what()).find("GFPYYSJZ"), std::string::npos)
                << "the message shows the key";
        }
    }
    // A file that yields no key is an error, not an empty list.
    EXPECT_THROW(ParseIdentityFile("# only a comment\n\n"), AgeError);
    EXPECT_THROW(ParseRecipientsFile(std::string(kSecretKey) + "\n"), AgeError);
    EXPECT_THROW(ParseRecipientsFile(""), AgeError);
}

}  // namespace
}  // namespace tresolin::age
