// The message catalogue reader of builds without libintl, and its choice of language: the
// same catalogue file and the same variables must give the same texts as gettext does.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Catalogue.h"

namespace tresolin::cli {
namespace {

// A catalogue as msgfmt lays it out, in either byte order: header, the two tables of
// (length, offset), then the texts each ending in NUL.
std::string CatalogueBytes(const std::vector<std::pair<std::string, std::string>>& texts,
                           bool bigEndian) {
    // The header and both tables gather in `bytes` while the texts gather in `strings`; they are
    // joined only at the end, so every offset must be worked out before its text has a place in
    // the file.
    std::string bytes;
    const auto put = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            // The first byte put out is the highest in big-endian order (shifts 24, 16, 8, 0) and
            // the lowest in little-endian order (0, 8, 16, 24).
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    const auto count = static_cast<std::uint32_t>(texts.size());
    const std::uint32_t originals = 28;
    // Each table takes 8 bytes per text. With three texts the English table starts at 28, the
    // German one at 52 and the first text at 76.
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t offset = translations + 8 * count;
    put(0x950412de);
    put(0);
    put(count);
    put(originals);
    put(translations);
    put(0);  // no hash table
    put(0);
    std::string strings;
    // The English pass must come first: it fills the table at `originals`, and the German pass
    // then lands exactly at `translations`. `offset` runs on through both passes, as the texts do
    // in `strings`.
    for (const bool translated : {false, true}) {
        for (const auto& [english, german] : texts) {
            const std::string& text = translated ? german : english;
            put(static_cast<std::uint32_t>(text.size()));
            put(offset);
            // The stored length leaves out the NUL, but the next text starts after it.
            offset += static_cast<std::uint32_t>(text.size()) + 1;
            strings += text;
            strings.push_back('\0');
        }
    }
    return bytes + strings;
}

// Keep these sorted by their English text: the format requires that order and CatalogueBytes
// writes them as they come. The empty text carries the catalogue's own header.
const std::vector<std::pair<std::string, std::string>> kTexts = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"file %1 of %2", "Datei %1 von %2"},
    {"link to a folder", "Verknüpfung auf einen Ordner"},
};

TEST(CatalogueTest, FindsEachTranslationInBothByteOrders) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const auto catalogue = Catalogue::Parse(CatalogueBytes(kTexts, bigEndian));
        // Must stop the test on failure, since the lines below dereference the optional.
        ASSERT_TRUE(catalogue.has_value());
        EXPECT_STREQ(catalogue->Find("file %1 of %2"), "Datei %1 von %2");
        EXPECT_STREQ(catalogue->Find("link to a folder"), "Verknüpfung auf einen Ordner");
        // A mere prefix of a stored text must not match.
        EXPECT_EQ(catalogue->Find("link to a"), nullptr);
        // The header is no message.
        EXPECT_EQ(catalogue->Find(""), nullptr);
    }
}

TEST(CatalogueTest, RefusesWhatIsNoWellFormedCatalogue) {
    const std::string good = CatalogueBytes(kTexts, false);
    std::string badMagic = good;
    badMagic[0] = 'x';
    std::string offsetBeyondEnd = good;
    // The second entry of the English table starts at 36 and its offset field at 40. Setting byte
    // 41 turns offset 77 (0x4d) into 0x7f4d, far past the end of this 195-byte file.
    offsetBeyondEnd[28 + 8 + 4 + 1] = '\x7f';  // the second English text's offset
    std::string noNul = good;
    // The last byte is the NUL of the last German text; the size stays the same, so a check of
    // lengths alone would not notice.
    noNul.back() = 'x';
    std::string newerRevision = good;
    // The revision fills bytes 4 to 7, its upper half being the major number. In little-endian
    // order byte 6 makes it 0x00010000, major 1.
    newerRevision[6] = 1;
    // The cuts fall in different parts: 12 bytes end inside the 28-byte header, 40 inside the
    // English table, and five bytes off the end leave the last text running past it.
    const std::map<std::string, std::string> cases = {
        {"empty", ""},
        {"header cut", good.substr(0, 12)},
        {"tables cut", good.substr(0, 40)},
        {"texts cut", good.substr(0, good.size() - 5)},
        {"bad magic", badMagic},
        {"offset beyond the end", offsetBeyondEnd},
        {"text without its NUL", noNul},
        {"unknown major revision", newerRevision},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(Catalogue::Parse(bytes).has_value()) << name;
    }
}

// The catalogue this build compiled from the German translations.
TEST(CatalogueTest, ReadsTheBuiltGermanCatalogue) {
    const auto catalogue = Catalogue::Load(std::string(TRESOLIN_RUNTIME_DIR) +
                                           "/locale/de/LC_MESSAGES/tresolin-cli.mo");
    ASSERT_TRUE(catalogue.has_value());
    EXPECT_STREQ(catalogue->Find("link to a folder"), "Verknüpfung auf einen Ordner");
    EXPECT_STREQ(catalogue->Find("Reason: %1"), "Grund: %1");
    EXPECT_EQ(Catalogue::Load(std::string(TRESOLIN_RUNTIME_DIR) + "/no-such.mo"), std::nullopt);
}

struct LanguageCase {
    const char* name;
    // A name left out is unset, while one mapped to "" is set but empty; the cases tell the two
    // apart.
    std::map<std::string, std::string> variables;
    std::string systemLanguage;
    // In order of preference, compared exactly, so a language too many or out of place fails too.
    std::vector<std::string> wanted;
};

TEST(WantedLanguagesTest, WeighsTheVariablesAsGettextDoes) {
    // A full locale yields itself without codeset or modifier, then its bare language: de_AT@euro
    // gives de_AT, de. Plain C or POSIX yields nothing even with LANGUAGE set, whereas C.UTF-8
    // still lets LANGUAGE count and comes last as C.
    const std::vector<LanguageCase> cases = {
        {"nothing set", {}, "", {}},
        {"system language only", {}, "de_DE", {"de_DE", "de"}},
        {"C", {{"LANG", "C"}}, "de_DE", {}},
        {"C ignores LANGUAGE", {{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, "", {}},
        {"POSIX", {{"LC_MESSAGES", "POSIX"}}, "", {}},
        {"German with codeset", {{"LANG", "de_DE.UTF-8"}}, "", {"de_DE", "de"}},
        {"Austrian with modifier", {{"LANG", "de_AT@euro"}}, "", {"de_AT", "de"}},
        {"LC_ALL over LANG",
         {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
         "",
         {"en_US", "en"}},
        {"LC_MESSAGES over LANG",
         {{"LC_MESSAGES", "de_DE"}, {"LANG", "en_GB"}},
         "",
         {"de_DE", "de"}},
        {"empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "de_DE"}}, "", {"de_DE", "de"}},
        {"variables over the system", {{"LANG", "fr_FR.UTF-8"}}, "de_DE", {"fr_FR", "fr"}},
        {"LANGUAGE list first",
         {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr:de"}},
         "",
         {"fr", "de", "C"}},
        {"LANGUAGE with the system language", {{"LANGUAGE", "de"}}, "en_US", {"de", "en_US", "en"}},
    };
    for (const LanguageCase& c : cases) {
        // Takes the place of getenv, with null for an unset name, so the cases neither read nor
        // change the environment of the test process. The pointers stay valid because `cases`
        // outlives the call.
        const auto variable = [&](const char* name) -> const char* {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(WantedLanguages(variable, c.systemLanguage), c.wanted) << c.name;
    }
}

}  // namespace
}  // namespace tresolin::cli
