// The ASCII armour: written as strict PEM with LF, read with LF or CRLF and white space around
// the block, everything else refused.

#include <gtest/gtest.h>

#include "AgeTestSupport.h"
#include "tresolin/age/AgeArmor.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::Collector;
using testing::FeedInPieces;
using testing::RandomPlaintext;
using testing::ToBytes;
using testing::ToText;

// Checks the armour by writing bytes as text, reading them back, and altering the text by hand to
// see which failure comes out. Armor and Dearmor are the two halves: each drives a stream object
// through Write and then Finish into a Collector, so the tests compare whole values. Dearmor turns
// an AgeError into a field of its result, which lets one loop go through a table of bad texts. The
// random input comes from fixed seeds, so positions worked out by hand hold in each run.
std::string Armor(const Bytes& data) {
    Collector out;
    ArmorWriter writer(out.Sink());
    // Pieces of 5 and 100 bytes in turn make Write stop inside a line: after the first 5 bytes, 43
    // more are needed to fill its 48.
    FeedInPieces(writer, data, {5, 100});
    writer.Finish();
    return ToText(out.bytes);
}

struct Read {
    Bytes data;
    // Empty when the whole text was read without an AgeError.
    std::optional<AgeFailure> failure;
};

Read Dearmor(const std::string& text, std::size_t piece = 1u << 20) {
    Collector out;
    Read read;
    try {
        ArmorReader reader(out.Sink());
        FeedInPieces(reader, ToBytes(text), {piece});
        reader.Finish();
    } catch (const AgeError& e) {
        read.failure = e.failure();
    }
    // Taken after the catch, so it also holds what the reader released before it failed.
    read.data = out.bytes;
    return read;
}

TEST(AgeArmor, WritesStrictPemWithLf) {
    const Bytes data = RandomPlaintext(100, 1);
    const std::string text = Armor(data);
    EXPECT_TRUE(text.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
    EXPECT_TRUE(text.ends_with("\n-----END AGE ENCRYPTED FILE-----\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // 100 bytes: 48, 48 and 4 to a line, so lines of 64, 64 and 8 columns, the last padded.
    const std::string body = text.substr(35, text.size() - 35 - 33);
    // 35 and 33 are the lengths of the begin and end lines with their LF. The body has 139
    // characters: LFs at 64, 129 and 138, the last line from 130 to 137, so its two padding signs
    // start at 136.
    ASSERT_EQ(body.size(), 64 + 1 + 64 + 1 + 8 + 1u);
    EXPECT_EQ(body[64], '\n');
    EXPECT_EQ(body[129], '\n');
    EXPECT_EQ(body.substr(136, 3), "==\n");
}

TEST(AgeArmor, RoundTripsEverySizeAndSplit) {
    // 47, 48 and 49 lie around a full line, and 1, 2 and 3 bytes need two, one and no padding
    // signs. Size 0 is left out because armour without data is refused, as a row further down
    // shows.
    for (const std::size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 96u, 1000u, 70000u}) {
        const Bytes data = RandomPlaintext(size, static_cast<unsigned>(size));
        const std::string text = Armor(data);
        for (const std::size_t piece : {1u, 13u, 1u << 20}) {
            const Read read = Dearmor(text, piece);
            EXPECT_FALSE(read.failure) << size;
            EXPECT_EQ(read.data, data) << size;
        }
    }
}

TEST(AgeArmor, ReadsCrlfAndWhiteSpaceAroundTheBlock) {
    const Bytes data = RandomPlaintext(200, 2);
    const std::string lf = Armor(data);
    std::string crlf;
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string noFinalLf = lf.substr(0, lf.size() - 1);
    for (const std::string& text :
         {crlf, " \t\r\n\n" + lf + "\n\n  \t", "\n" + crlf + "\r\n", noFinalLf}) {
        const Read read = Dearmor(text);
        EXPECT_FALSE(read.failure);
        EXPECT_EQ(read.data, data);
    }
}

TEST(AgeArmor, RefusesWhatStrictPemDoesNotAllow) {
    const std::string good = Armor(RandomPlaintext(100, 3));  // lines of 64, 64 and 8 columns
    const std::string begin = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    const std::string end = "-----END AGE ENCRYPTED FILE-----\n";
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Start of the 8-column last line. good has 207 characters; the search goes back from 172,
    // just before that line's own LF at 173, finds the LF at 164 and gives 165. A search from 173
    // would give the start of the end line instead.
    const std::size_t lastLine = good.rfind('\n', good.size() - end.size() - 2) + 1;
    struct Row {
        const char* name;
        std::string text;
        AgeFailure expected;
    };
    // ArmorTrailingData is kept for text after a complete block. In "AB==" the B stands for 1, so
    // the four bits that belong to no byte are not zero.
    const Row rows[] = {
        {"garbage after the end line", good + "x", AgeFailure::ArmorTrailingData},
        {"a second block after the end", good + good, AgeFailure::ArmorTrailingData},
        {"garbage before the begin line", "x" + good, AgeFailure::BadArmor},
        {"another label", replaced(good, "AGE ENCRYPTED FILE-----\n", "AGE ENCRYPTED FILES-----\n"),
         AgeFailure::BadArmor},
        {"label in lower case", replaced(good, "BEGIN AGE", "BEGIN age"), AgeFailure::BadArmor},
        {"no end line", good.substr(0, good.size() - end.size()), AgeFailure::BadArmor},
        {"cut in the middle", good.substr(0, 80), AgeFailure::BadArmor},
        {"no data", begin + end, AgeFailure::BadArmor},
        {"a line of 68 columns", replaced(good, "\n", "\nAAAA"), AgeFailure::BadArmor},
        {"a short line before the last", replaced(good, begin, begin + "AAAA\n"),
         AgeFailure::BadArmor},
        {"a line that is no multiple of 4", good.substr(0, lastLine) + "AAA\n" + end,
         AgeFailure::BadArmor},
        {"padding in a full line",
         good.substr(0, lastLine) + std::string(60, 'A') + "AA==\n" + "AAAA\n" + end,
         AgeFailure::BadArmor},
        {"non-canonical padding bits", good.substr(0, lastLine) + "AB==\n" + end,
         AgeFailure::BadArmor},
        {"unpadded last line", good.substr(0, lastLine) + "AA\n" + end, AgeFailure::BadArmor},
        {"white space inside a line", replaced(good, begin, begin + " "), AgeFailure::BadArmor},
        {"an empty line inside", replaced(good, begin, begin + "\n"), AgeFailure::BadArmor},
        {"a lone CR line end", replaced(good, begin, "-----BEGIN AGE ENCRYPTED FILE-----\r"),
         AgeFailure::BadArmor},
    };
    for (const Row& row : rows) {
        const Read read = Dearmor(row.text);
        // Ends the test when no failure came, since the next line reads the optional's value.
        ASSERT_TRUE(read.failure) << row.name;
        EXPECT_EQ(*read.failure, row.expected) << row.name;
    }
}

TEST(AgeArmor, TellsArmourFromOtherText) {
    EXPECT_TRUE(LooksArmored(ToBytes("  \n-----BEGIN AGE ENCRYPTED FILE-----\nYWdl")));
    EXPECT_TRUE(LooksArmored(ToBytes("-----BEGIN AGE")));  // a start that may become armour
    EXPECT_FALSE(LooksArmored(ToBytes("-----BEGIN PGP MESSAGE-----\n")));
    EXPECT_FALSE(LooksArmored(ToBytes("age-encryption.org/v1\n")));
    EXPECT_FALSE(LooksArmored(ToBytes("   ")));
}

}  // namespace
}  // namespace tresolin::age
