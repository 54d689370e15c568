// Identity and recipients files as age-keygen writes them and age reads them.

#include <gtest/gtest.h>

#include <regex>

#include "AgeError.h"
#include "AgeKeys.h"
#include "AgeTestSupport.h"

namespace tresolin::age {
namespace {

using testing::ToText;

const char* const kSecretKey =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
const char* const kRecipient = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";

TEST(AgeKeys, TheFormatsExampleKeyPairBelongsTogether) {
    const X25519Identity identity = X25519Identity::Parse(kSecretKey);
    EXPECT_EQ(identity.ToRecipient().ToString(), kRecipient);
    EXPECT_EQ(ToText(identity.ToString().span()), kSecretKey);
    EXPECT_EQ(X25519Recipient::Parse(kRecipient).publicKey(), identity.ToRecipient().publicKey());
}

TEST(AgeKeys, KeysOfTheWrongKindCaseOrLengthAreRefused) {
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
    const std::regex shape(
        "# created: 2027-01-03T22:30:00\\+01:00\n# public key: age1[02-9ac-hj-np-z]{58}\n"
        "AGE-SECRET-KEY-1[02-9AC-HJ-NP-Z]{58}\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << "not age-keygen's shape";
    EXPECT_NE(text.find(identity.ToRecipient().ToString()), std::string::npos);
    const auto parsed = ParseIdentityFile(text);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].ToRecipient().ToString(), identity.ToRecipient().ToString());
    // Two new identities are never the same.
    EXPECT_NE(X25519Identity::Generate().ToRecipient().ToString(),
              identity.ToRecipient().ToString());
}

TEST(AgeKeys, CreatedTimeIsRfc3339) {
    const std::regex rfc3339("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})");
    for (const std::time_t moment : {std::time_t{0}, std::time_t{1136214245}, std::time(nullptr)}) {
        EXPECT_TRUE(std::regex_match(Rfc3339LocalTime(moment), rfc3339))
            << Rfc3339LocalTime(moment);
    }
}

TEST(AgeKeys, ReadingSkipsCommentsAndEmptyLinesAndTakesCrlf) {
    const std::string second = ToText(X25519Identity::Generate().ToString().span());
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
    damaged[20] = damaged[20] == 'Q' ? 'P' : 'Q';
    const struct {
        std::string text;
        const char* line;
    } cases[] = {{"# c\n" + damaged + "\n", "line 2"},
                 {std::string(kSecretKey) + "\n  " + kSecretKey + "\n", "line 2"},
                 {std::string(kRecipient) + "\n", "line 1"}};
    for (const auto& c : cases) {
        try {
            ParseIdentityFile(c.text);
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const AgeError& e) {
            EXPECT_EQ(e.failure(), AgeFailure::BadKeyFile);
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("GFPYYSJZ"), std::string::npos)
                << "the message shows the key";
        }
    }
    EXPECT_THROW(ParseIdentityFile("# only a comment\n\n"), AgeError);
    EXPECT_THROW(ParseRecipientsFile(std::string(kSecretKey) + "\n"), AgeError);
    EXPECT_THROW(ParseRecipientsFile(""), AgeError);
}

}  // namespace
}  // namespace tresolin::age
