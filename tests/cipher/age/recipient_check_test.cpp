// The recipients of a call checked before anything is written: refused with the lines of the
// age program, never repeating a secret given by mistake.

#include <gtest/gtest.h>

#include "AgeRecipientCheck.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

// Checks that RecipientProblem describes the first bad recipient of a call, and that
// ParseRecipients throws an AgeError with exactly that text, or parses the list when there is no
// problem. RecipientsFileProblem is held to the same for a whole file, where the message gives a
// line number instead of the text. Valid and secret keys are generated on each run, so the
// expected lines are built from them.
TEST(AgeRecipientCheck, RefusesWhatAgeRefusesWithItsLine) {
    const std::string good = X25519Identity::Generate().ToRecipient().ToString();
    const SecretBytes secret = X25519Identity::Generate().ToString();
    const std::string secretText(secret.span().begin(), secret.span().end());
    std::string badChecksum = good;
    // The last character belongs to the checksum, and the swap stays within the charset, so the
    // text fails on its checksum alone.
    badChecksum.back() = badChecksum.back() == 'q' ? 'p' : 'q';
    struct Row {
        std::vector<std::string> texts;
        std::optional<std::string> line;  // the start of the line, nullopt for none
    };
    // The prefix decides the wording: lower-case "age1" with bad data is malformed, upper-case
    // "AGE1" is unknown. Quotes, backslashes and control characters are escaped inside the quoted
    // text, and an identity is described without being quoted. A repeated recipient is accepted
    // and kept twice.
    const Row rows[] = {
        {{good}, std::nullopt},
        {{good, good}, std::nullopt},
        {{"foo"}, "unknown recipient type: \"foo\""},
        {{good, ""}, "unknown recipient type: \"\""},
        {{"a\"b\\c\td\x01"}, "unknown recipient type: \"a\\\"b\\\\c\\td\\x01\""},
        {{"AGE1QQQQ"}, "unknown recipient type: \"AGE1QQQQ\""},
        {{badChecksum}, "malformed recipient \"" + badChecksum + "\": "},
        {{"age1qqqq"}, "malformed recipient \"age1qqqq\": "},
        {{good + " "}, "malformed recipient \"" + good + " \": "},
        {{"age1yubikey1qqqqqq"}, "unsupported recipient type: \"age1yubikey1qqqqqq\""},
        {{"ssh-ed25519 AAAA"}, "unsupported recipient type: \"ssh-ed25519 AAAA\""},
        {{secretText}, "unknown recipient type: an identity"},
    };
    for (const Row& row : rows) {
        const std::optional<std::string> problem = RecipientProblem(row.texts);
        if (!row.line) {
            // The message is evaluated only when the check fails, so the empty optional is not
            // dereferenced.
            EXPECT_FALSE(problem) << *problem;
            EXPECT_EQ(ParseRecipients(row.texts).size(), row.texts.size());
            continue;
        }
        ASSERT_TRUE(problem) << *row.line;
        // Only the start is compared, because a malformed line goes on with a reason.
        EXPECT_TRUE(problem->starts_with(*row.line)) << *problem;
        // A secret key given by mistake is never repeated.
        EXPECT_EQ(problem->find(secretText.substr(16)), std::string::npos) << *problem;
        try {
            (void)ParseRecipients(row.texts);
            ADD_FAILURE() << "parsed: " << *row.line;
        } catch (const AgeError& e) {
            EXPECT_EQ(e.what(), *problem);
        }
    }
}

TEST(AgeRecipientCheck, RefusesARecipientsFileByItsLineNumber) {
    const std::string good = X25519Identity::Generate().ToRecipient().ToString();
    const SecretBytes secret = X25519Identity::Generate().ToString();
    const std::string secretText(secret.span().begin(), secret.span().end());
    const std::string prefix = "failed to parse recipient file \"team.txt\": \"team.txt\": ";
    struct Row {
        std::string text;
        std::optional<std::string> line;
    };
    const Row rows[] = {
        {"# the team\n\n" + good + "\n" + good + "\r\n", std::nullopt},
        {good, std::nullopt},
        {"# c\n\n" + good + "\nfoo\n", prefix + "malformed recipient at line 4"},
        {" " + good + "\n", prefix + "malformed recipient at line 1"},
        {good + "\n" + secretText + "\n", prefix + "malformed recipient at line 2"},
        {"", prefix + "no recipients found"},
        {"# only a comment\n\n", prefix + "no recipients found"},
    };
    for (const Row& row : rows) {
        const std::optional<std::string> problem = RecipientsFileProblem("team.txt", row.text);
        // Compares the whole message, and nullopt with nullopt for a good file.
        EXPECT_EQ(problem, row.line) << row.text;
    }
}

}  // namespace
}  // namespace tresolin::age
