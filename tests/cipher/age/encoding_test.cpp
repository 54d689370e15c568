// The format's small pieces, each against its own definition: base64 as age has it, Bech32
// (BIP 173) and HKDF-SHA-256 (RFC 5869).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgeBase64.h"
#include "AgeTestSupport.h"
#include "Bech32.h"
#include "Hkdf.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::ToBytes;

Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

template <typename F>
AgeFailure FailureOf(F f) {
    try {
        f();
    } catch (const AgeError& e) {
        return e.failure();
    }
    ADD_FAILURE() << "no AgeError";
    return AgeFailure::Sodium;
}

TEST(AgeBase64, EncodesRfc4648VectorsWithoutPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4"},
        {"\xfb\xef", "++8"}};
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(EncodeBase64(ToBytes(plain)), text);
        EXPECT_EQ(DecodeBase64(text), ToBytes(plain)) << text;
    }
}

TEST(AgeBase64, RefusesEverythingButTheCanonicalUnpaddedForm) {
    const char* refused[] = {
        "Zg==",   // padding
        "Zm8=",   // padding
        "Zh",     // stray bits after the last byte (h = 33, low four bits set)
        "Zm9",    // stray bits (9 = 61, low two bits set)
        "Z",      // a length no base64 text has
        "Zm9vY",  // the same after a whole group
        "Zm-v",   // URL alphabet
        "Zm_v",
        "Zm 9v",  // white space
        "Zm9v\n",
    };
    for (const char* text : refused) {
        EXPECT_EQ(FailureOf([&] { DecodeBase64(text); }), AgeFailure::BadBase64) << text;
    }
}

TEST(AgeBase64, PaddedFormOfTheArmourIsCanonicalToo) {
    EXPECT_EQ(EncodePaddedBase64(ToBytes("f")), "Zg==");
    EXPECT_EQ(EncodePaddedBase64(ToBytes("fo")), "Zm8=");
    EXPECT_EQ(DecodePaddedBase64("Zm8="), ToBytes("fo"));
    EXPECT_EQ(DecodePaddedBase64("Zm9vYmFy"), ToBytes("foobar"));
    for (const char* text : {"Zg", "Zh==", "Zm9=", "Z===", "Zg=A", "====", "Zm8"}) {
        EXPECT_EQ(FailureOf([&] { DecodePaddedBase64(text); }), AgeFailure::BadBase64) << text;
    }
}

TEST(AgeBase64, StanzaBodyIsWrappedAt64ColumnsWithAShorterLastLine) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lines;  // the lengths of the lines, line ends not counted
    };
    const Case cases[] = {{0, {0}},      {1, {2}},      {32, {43}},        {47, {63}},
                          {48, {64, 0}}, {49, {64, 2}}, {96, {64, 64, 0}}, {100, {64, 64, 6}}};
    for (const Case& c : cases) {
        const Bytes body = testing::RandomPlaintext(c.size, 7);
        const std::string text = WrapStanzaBody(body);
        std::vector<std::size_t> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t lf = text.find('\n', at);
            ASSERT_NE(lf, std::string::npos);
            lines.push_back(lf - at);
            at = lf + 1;
        }
        EXPECT_EQ(lines, c.lines) << c.size;
    }
}

TEST(Bech32, KnownValidStringsDecodeAndEncodeBack) {
    // BIP 173's valid checksums, and age's own example key pair.
    const char* valid[] = {
        "A12UEL5L",
        "a12uel5l",
        ("an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedc"
         "haractersbio1tt5tgs"),  // one text, split for its length
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "?1ezyfcl",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
        "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"};
    for (const char* text : valid) {
        EXPECT_NO_THROW(DecodeBech32(text)) << text;
    }
    // Data that fits in whole bytes encodes back to the very text.
    const auto age = DecodeBech32("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
    EXPECT_EQ(age.hrp, "age");
    EXPECT_EQ(age.data.size(), 32u);
    EXPECT_EQ(EncodeBech32("age", age.data, false),
              "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
    EXPECT_EQ(DecodeBech32("a1qqqd87cq").data, Bytes{0});  // one byte, two zero bits after it
    const auto upper = DecodeBech32("A12UEL5L");
    EXPECT_EQ(upper.hrp, "A");
    EXPECT_TRUE(upper.data.empty());
    EXPECT_EQ(EncodeBech32("a", {}, true), "A12UEL5L");
}

TEST(Bech32, RefusesBadChecksumsCaseAndPadding) {
    const char* invalid[] = {
        "pzry9x0s0muk",   // no separator
        "1pzry9x0s0muk",  // empty prefix
        "x1b4n0q5v",      // a character outside the charset
        "li1dgmt3",       // checksum too short
        "A1G7SGD8",       // checksum computed over the upper-case prefix
        "a12UEL5L",       // mixed case
        "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwk",  // one character changed
        "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujw",   // cut
        "a1qpamnt9j",  // right checksum, but the two bits after the byte are not zero
        "a1q3g6mn3",   // right checksum, but five bits left over: no whole byte
    };
    for (const char* text : invalid) {
        EXPECT_EQ(FailureOf([&] { DecodeBech32(text); }), AgeFailure::BadBech32) << text;
    }
}

TEST(Hkdf, Rfc5869TestCasesOneToThree) {
    struct Case {
        const char *ikm, *salt, *info;
        std::size_t length;
        const char* okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
         "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
         "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        Bytes okm(c.length);
        HkdfSha256(FromHex(c.ikm), FromHex(c.salt), std::span<const std::uint8_t>(FromHex(c.info)),
                   okm);
        EXPECT_EQ(Hex(okm), c.okm);
    }
}

TEST(Hkdf, HmacSha256MatchesRfc4231CaseTwo) {
    // Key "Jefe", data "what do ya want for nothing?".
    EXPECT_EQ(Hex(HmacSha256(ToBytes("Jefe"), ToBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace tresolin::age
