// The component's settings, their side effects and its error boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"

namespace tresolin {
namespace {

using testing::ScriptedPlatform;

// Checks what setting a property of TBaseCryption does to its other properties and to its key
// blocks, and what its error boxes say. Each test builds its own component on the fixture's
// scripted platform and pattern storage key, and the platform records message boxes in a list that
// the tests read. The error caption belongs to the class, not the object, and each construction
// resets it, so a test that needs a name sets it after constructing. Block checks use half-open
// byte ranges: tables of 256 bytes fill 0 to 2047, and the trailer follows from 2048.
bool AllZero(const KeyBlockBytes& b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to), [](auto v) { return v == 0; });
}

// Number of characters (code points) in a UTF-8 text.
std::size_t CharCount(const std::string& s) {
    // Counts every byte except UTF-8 continuation bytes, which have the form 10xxxxxx. "ü" is C3
    // BC: C3 masks to C0 and counts, BC masks to 80 and does not, so the letter counts once.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// GoogleTest makes a new fixture for each test, so recorded messages do not carry over. Components
// local to a test body are destroyed before these members.
class ComponentTest : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = testing::PatternStorageKey();
};

TEST_F(ComponentTest, NewComponentHasItsDefaultsAndAGeneratedKey) {
    // Set before construction, because the constructor already generates a key.
    platform.clockStep = 1;
    TBaseCryption c(nullptr, storage, platform);
    EXPECT_EQ(c.About(), "1.0.3.51");
    EXPECT_FALSE(c.KeyGenerate());
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::NONE);
    EXPECT_EQ(c.Fileoption(), TFunction::AUTO);
    EXPECT_EQ(c.FileSource(), "..not use");
    EXPECT_FALSE(c.Cryptkey());
    EXPECT_FALSE(c.Extendedkey());
    EXPECT_EQ(c.KeyVersion(), TKeyVersion::Ver100_110);
    EXPECT_EQ(c.TypeOfSource(), TSourceType::FileSource);
    EXPECT_EQ(c.TypeOfDestination(), TDestinationType::FileDestination);
    EXPECT_TRUE(c.KeyDate().empty());
    EXPECT_EQ(c.CryptStream().Size(), 0u);
    for (int t = 1; t <= 8; ++t) EXPECT_EQ(c.KeyOption().Pos(t), 0);

    // With all eight positions at 0 the working key is still the plain copy of the key block.
    EXPECT_EQ(c.WorkKey(), c.KeyBlock());
    EXPECT_FALSE(AllZero(c.KeyBlock(), 0, 2048)) << "construction generates a key";
    EXPECT_TRUE(AllZero(c.AuxBlock(), 0, kKeyBlockSize));
    // Nothing may lie behind the eight tables and the eight trailer bytes, 2048 + 8 = 2056, in any
    // of the four blocks.
    for (const KeyBlockBytes* b : {&c.KeyBlock(), &c.WorkKey(), &c.AuxBlock(), &c.StorageKey()}) {
        EXPECT_TRUE(AllZero(*b, 2056, kKeyBlockSize));
    }
}

TEST_F(ComponentTest, StorageKeyFillsTablesOneToFourAndTrailerOneToFour) {
    TBaseCryption c(nullptr, storage, platform);
    const auto& sk = c.StorageKey();
    EXPECT_TRUE(std::equal(storage.begin(), storage.begin() + 1024, sk.begin()));
    // The bytes behind the four stored tables do not keep their offset: storage[1024] lands at
    // 2048, behind the room for all eight tables, and tables five to eight stay zero.
    EXPECT_TRUE(std::equal(storage.begin() + 1024, storage.end(), sk.begin() + 2048));
    EXPECT_TRUE(AllZero(sk, 1024, 2048));
    EXPECT_TRUE(AllZero(sk, 2052, kKeyBlockSize));
}

TEST_F(ComponentTest, CaptionFollowsConstructionAndName) {
    TBaseCryption c(nullptr, storage, platform);
    EXPECT_EQ(TBaseCryption::ErrorCaption(), "SELF TCryption Component - Error");
    c.SetName("");
    // An empty name is used as it is, which leaves the leading space; the default text does not
    // come back.
    EXPECT_EQ(TBaseCryption::ErrorCaption(), " Component - Error");
    c.SetName("BaseCryption1");
    EXPECT_EQ(c.Name(), "BaseCryption1");
    EXPECT_EQ(TBaseCryption::ErrorCaption(), "BaseCryption1 Component - Error");
    // The caption is class-wide: the newest construction wins.
    TBaseCryption other(nullptr, storage, platform);
    EXPECT_EQ(TBaseCryption::ErrorCaption(), "SELF TCryption Component - Error");
}

TEST_F(ComponentTest, FileSourceIsDroppedInTheDialogModes) {
    TBaseCryption c(nullptr, storage, platform);
    c.SetFileSource("/data/a.txt");
    // This read has a side effect that the next check depends on: in AUTO the getter returns the
    // placeholder and also clears the stored name.
    EXPECT_EQ(c.FileSource(), "..not use");
    c.SetFileoption(TFunction::MANUAL);
    EXPECT_EQ(c.FileSource(), "") << "reading in AUTO cleared the stored name";

    c.SetFileSource("/data/b.txt");
    EXPECT_EQ(c.FileSource(), "/data/b.txt");
    // Read twice to show that in MANUAL the getter leaves the name alone.
    EXPECT_EQ(c.FileSource(), "/data/b.txt");
    c.SetFileoption(TFunction::MANUALSTREAM);
    EXPECT_EQ(c.FileSource(), "/data/b.txt");
    c.SetFileoption(TFunction::AUTOSTREAM);
    EXPECT_EQ(c.FileSource(), "..not use");
}

TEST_F(ComponentTest, FileoptionKeepsSourceAndDestinationKindsInStep) {
    TBaseCryption c(nullptr, storage, platform);
    struct Case {
        TFunction option;
        TSourceType source;
        TDestinationType destination;
    };
    // The order matters. A new component starts in AUTO and each row differs from the one before,
    // so every write is a real change; with AUTO first, that row would test nothing.
    const Case cases[] = {
        {TFunction::MANUALSTREAM, TSourceType::StreamSource, TDestinationType::StreamDestination},
        {TFunction::MANUAL, TSourceType::FileSource, TDestinationType::FileDestination},
        {TFunction::AUTOSTREAM, TSourceType::StreamSource, TDestinationType::StreamDestination},
        {TFunction::AUTO, TSourceType::FileSource, TDestinationType::FileDestination},
    };
    for (const auto& k : cases) {
        c.SetFileoption(k.option);
        EXPECT_EQ(c.TypeOfSource(), k.source);
        EXPECT_EQ(c.TypeOfDestination(), k.destination);
    }
    // Writing the current value again changes nothing, even hand-set mismatches.
    c.SetTypeOfSource(TSourceType::StreamSource);
    c.SetTypeOfDestination(TDestinationType::StreamDestination);
    // The last row left the option at AUTO, so this is a repeat. A real change to AUTO would have
    // put both kinds back to file.
    c.SetFileoption(TFunction::AUTO);
    EXPECT_EQ(c.TypeOfSource(), TSourceType::StreamSource);
    EXPECT_EQ(c.TypeOfDestination(), TDestinationType::StreamDestination);
}

TEST_F(ComponentTest, SetkeyposAppliesOnlySetposition) {
    TBaseCryption c(nullptr, storage, platform);
    std::mt19937 rng(5);
    // Random bytes make a shift or rotation visible, which a table of equal bytes would hide.
    testing::RandomWorkKey(c, rng);
    const KeyBlockBytes before = c.WorkKey();
    // Writing OK or NONE is ignored, not stored: the property stays NONE here, and stays OK
    // further down when NONE is written after an application.
    c.SetSetkeypos(TKeyGenerate::OK);
    c.SetSetkeypos(TKeyGenerate::NONE);
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::NONE);
    EXPECT_EQ(c.WorkKey(), before);

    c.KeyOption().SetPos1(1);
    // The one value that acts: it applies the positions to the working key and then reads back as
    // OK.
    c.SetSetkeypos(TKeyGenerate::SETPOSITION);
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::OK);
    const KeyBlockBytes once = c.WorkKey();
    EXPECT_NE(once, before);
    c.SetSetkeypos(TKeyGenerate::NONE);
    EXPECT_EQ(c.Setkeypos(), TKeyGenerate::OK);
    EXPECT_EQ(c.WorkKey(), once);
    // A second application without reset rotates again.
    c.SetSetkeypos(TKeyGenerate::SETPOSITION);
    // Two applications at position 1 move table 1 by two places and rotate each byte right by two
    // bits. A byte 0x05 becomes 0x01 | 0x40 = 0x41, the cast dropping the bits above the eighth.
    // The loop ends at i = 253, since before[i + 2] would leave the table after that.
    for (std::size_t i = 0; i + 2 < 256; ++i) {
        const std::uint8_t v = before[i + 2];
        const std::uint8_t rotated2 = static_cast<std::uint8_t>((v >> 2) | (v << 6));
        ASSERT_EQ(c.WorkKey()[i], rotated2) << "table 1 byte " << i;
    }
}

TEST_F(ComponentTest, KeyGenerateFalseChangesNothing) {
    TBaseCryption c(nullptr, storage, platform);
    const KeyBlockBytes key = c.KeyBlock();
    const KeyBlockBytes work = c.WorkKey();
    // A regeneration would show as a changed key block or working key, so both are compared with
    // their copies.
    c.SetKeyGenerate(false);
    EXPECT_EQ(c.KeyBlock(), key);
    EXPECT_EQ(c.WorkKey(), work);
    EXPECT_FALSE(c.KeyGenerate());
}

TEST_F(ComponentTest, OwnedComponentIsDestroyedWithItsOwner) {
    auto* owner = new TComponent(nullptr);
    // On the heap, because the owner deletes it; the test must neither delete nor use it after the
    // owner is gone.
    auto* c = new TBaseCryption(owner, storage, platform);
    ASSERT_EQ(owner->Components().size(), 1u);
    EXPECT_EQ(owner->Components()[0], c);
    delete owner;  // frees c too; the sanitizer build would report a leak or double free
}

struct ErrorCase {
    int code;
    std::string firstLine;
    std::string rest;
    // Expected length in code points, with the four line end characters included. Code 2 has 71 +
    // 77 + 4 = 152, though its two umlauts make it 154 bytes.
    std::size_t chars;
};

// Takes WithParamInterface and not TestWithParam, which would bring in a second Test base beside
// the one from ComponentTest.
class ErrorBoxTest : public ComponentTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorBoxTest, TextHasLfCrLineEndsAndIsShownOnce) {
    const ErrorCase& k = GetParam();
    TBaseCryption c(nullptr, storage, platform);
    c.SetName("BaseCryption1");
    c.ShowCryptionError(k.code);
    // Each line ends in LF CR, the reverse of the usual Windows order, and the last line has it
    // too. An exact comparison keeps that order from being tidied up.
    const std::string expected = k.firstLine + "\n\r" + k.rest + "\n\r";
    EXPECT_EQ(TBaseCryption::ErrorText(), expected);
    EXPECT_EQ(CharCount(TBaseCryption::ErrorText()), k.chars);
    // Fatal, so that the element is not read from an empty list; it also proves that one call
    // shows one box.
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].caption, "BaseCryption1 Component - Error");
    EXPECT_EQ(platform.messages[0].text, expected);
}

// Each case is named after its code, as in "Code2". Test names must be unique, so a second case
// with the same code would need another naming rule.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorBoxTest,
    ::testing::Values(
        ErrorCase{2, "Tresolin darf nur auf einer Diskette unverschlüsselt abgelegt werden !!",
                  "Bitte eine andere Einstellung wählen oder den Parameter Cryptkey einschalten.",
                  152},
        ErrorCase{3, "ACHTUNG ein IO-Fehler wurde verursacht!",
                  "Fehler beim schließen oder löschen der Originaldatei."
                  "Bitte prüfen Sie, ob ein anderes Programm noch einen Zugriff hat.",
                  161},
        ErrorCase{4, "ACHTUNG ein IO-Fehler wurde verursacht!",
                  "Fehler beim schließen oder umbennenen der neuen verschlüsselten "
                  "Originaldatei."
                  "Bitte prüfen Sie, ob ein anderes Programm noch einen Zugriff hat.",
                  186}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
}  // namespace tresolin
