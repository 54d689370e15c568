// The header's rules, each a row: what the format refuses is refused with its reason, what it
// allows (an unknown stanza) is passed over.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AgeBase64.h"
#include "AgeTestSupport.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFormat.h"
#include "tresolin/age/AgeRecipients.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::ToBytes;

// age's own example identity and the file key every header here wraps.
const char* const kSecretKey =
    "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";

FileKey TestFileKey() {
    FileKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

const X25519Identity& TestIdentity() {
    static const X25519Identity identity = X25519Identity::Parse(kSecretKey);
    return identity;
}

Stanza X25519Stanza() {
    return TestIdentity().ToRecipient().Wrap(TestFileKey());
}

Stanza ScryptStanza(int workFactor = 10) {
    return ScryptRecipient(SecretBytes(std::string("passphrase")), workFactor).Wrap(TestFileKey());
}

// A header with a MAC that holds for these stanzas.
std::string HeaderOf(std::vector<Stanza> stanzas) {
    return EncodeHeader(stanzas, TestFileKey());
}

// A header of one stanza of ours, changed before the MAC is made, so that only the identity's
// own rules can refuse it.
std::string ScryptHeader(const std::function<void(Stanza&)>& change) {
    Stanza s = ScryptStanza();
    change(s);
    return HeaderOf({s});
}
std::string X25519Header(const std::function<void(Stanza&)>& change) {
    Stanza s = X25519Stanza();
    change(s);
    return HeaderOf({s});
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from + " in the header");
    return text.replace(at, from.size(), to);
}

// The MAC line's base64, and the line that holds it.
std::string MacOf(const std::string& header) {
    return header.substr(header.rfind("--- ") + 4, 43);
}

// Moves one base64 character to its neighbour in the alphabet.
char Neighbour(char c) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return alphabet[(alphabet.find(c) + 1) % 64];
}

struct Outcome {
    bool opened = false;
    AgeFailure failure = AgeFailure::Sodium;
    std::string message;
};

Outcome Open(const std::string& text, const Identity& identity) {
    Outcome outcome;
    try {
        const Bytes bytes = ToBytes(text);
        const std::optional<Header> header = ParseHeader(bytes, true);
        if (!header) throw std::logic_error("ParseHeader at the end gave no header");
        const Identity* identities[] = {&identity};
        const FileKey key = OpenHeader(*header, bytes, identities);
        outcome.opened = key == TestFileKey();
    } catch (const AgeError& e) {
        outcome.failure = e.failure();
        outcome.message = e.what();
    }
    return outcome;
}

TEST(AgeHeader, WrittenHeaderHasTheFormatsShapeAndOpens) {
    const std::string header = HeaderOf({X25519Stanza()});
    EXPECT_TRUE(header.starts_with("age-encryption.org/v1\n-> X25519 "));
    const std::size_t macLine = header.rfind("\n--- ");
    ASSERT_NE(macLine, std::string::npos);
    EXPECT_EQ(header.size() - macLine, 1 + 4 + 43 + 1u);
    EXPECT_TRUE(Open(header, TestIdentity()).opened);

    // The parser gives the header's size, so the payload starts right after it.
    const Bytes withPayload = ToBytes(header + "PAYLOAD");
    const auto parsed = ParseHeader(withPayload, true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size, header.size());
    EXPECT_EQ(parsed->macInputSize, macLine + 4);
}

TEST(AgeHeader, ACutHeaderAsksForMoreUntilTheEnd) {
    const std::string header = HeaderOf({X25519Stanza()});
    for (std::size_t n = 0; n < header.size(); ++n) {
        const Bytes part = ToBytes(header.substr(0, n));
        EXPECT_FALSE(ParseHeader(part, false)) << n;
        if (n > 0) {
            EXPECT_THROW(ParseHeader(part, true), AgeError) << n;
        }
    }
}

TEST(AgeHeader, EveryRuleOfTheHeaderIsKept) {
    const ScryptIdentity passphrase(SecretBytes(std::string("passphrase")));
    struct Row {
        const char* name;
        std::function<std::string()> header;
        AgeFailure expected;
        bool scrypt = false;
    };
    const Row rows[] = {
        {"not an age file", [] { return std::string("hello world\n"); }, AgeFailure::NotAgeFile},
        {"version v2", [] { return Replace(HeaderOf({X25519Stanza()}), "org/v1\n", "org/v2\n"); },
         AgeFailure::UnsupportedVersion},
        {"version empty", [] { return Replace(HeaderOf({X25519Stanza()}), "org/v1\n", "org/\n"); },
         AgeFailure::UnsupportedVersion},
        {"CR in the version line",
         [] { return Replace(HeaderOf({X25519Stanza()}), "org/v1\n", "org/v1\r\n"); },
         AgeFailure::MalformedHeader},
        {"CR after the stanza line",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return h.insert(h.find('\n', h.find("-> ")), "\r");
         },
         AgeFailure::MalformedHeader},
        {"CR after the body",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return h.insert(h.rfind("\n---"), "\r");
         },
         AgeFailure::MalformedHeader},
        {"CR after the MAC",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return h.insert(h.size() - 1, "\r");
         },
         AgeFailure::MalformedHeader},
        {"all LF turned CRLF",
         [] {
             std::string h = HeaderOf({X25519Stanza()}), out;
             for (char c : h) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         AgeFailure::MalformedHeader},
        {"no stanza",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return "age-encryption.org/v1\n" + h.substr(h.rfind("--- "));
         },
         AgeFailure::MalformedHeader},
        {"a line that is no stanza",
         [] { return Replace(HeaderOf({X25519Stanza()}), "-> X25519", "=> X25519"); },
         AgeFailure::MalformedHeader},
        {"an empty stanza argument",
         [] { return Replace(HeaderOf({X25519Stanza()}), "-> X25519 ", "-> X25519  "); },
         AgeFailure::MalformedHeader},
        {"an arrow without a type",
         [] { return Replace(HeaderOf({X25519Stanza()}), "-> X25519 ", "->  "); },
         AgeFailure::MalformedHeader},
        {"a body line of 65 columns",
         [] {
             Stanza s{"example.org/other", {}, testing::RandomPlaintext(60, 1)};
             std::string h = HeaderOf({s, X25519Stanza()});
             return h.insert(h.find('\n', h.find("-> example")) + 1 + 64, "A");
         },
         AgeFailure::MalformedHeader},
        {"a body of 48 bytes without its empty last line",
         [] {
             Stanza s{"example.org/other", {}, testing::RandomPlaintext(48, 1)};
             std::string h = HeaderOf({X25519Stanza(), s});
             return Replace(h, "\n\n---", "\n---");
         },
         AgeFailure::BadBase64},
        {"MAC line without its space",
         [] { return Replace(HeaderOf({X25519Stanza()}), "\n--- ", "\n---"); },
         AgeFailure::MalformedHeader},
        {"MAC of the wrong length",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return h.insert(h.size() - 1, "AAAA");
         },
         AgeFailure::MalformedHeader},
        {"non-canonical base64 in the MAC",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             h[h.size() - 2] = Neighbour(h[h.size() - 2]);  // its last two bits carry nothing
             return h;
         },
         AgeFailure::BadBase64},
        {"non-canonical base64 in the share",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             const std::size_t end = h.find('\n', h.find("-> X25519 "));
             h[end - 1] = Neighbour(h[end - 1]);
             return h;
         },
         AgeFailure::BadBase64},
        {"non-canonical base64 in the body",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             const std::size_t end = h.rfind("\n---");
             h[end - 1] = Neighbour(h[end - 1]);
             return h;
         },
         AgeFailure::BadBase64},
        {"padding in the body",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             return h.insert(h.rfind("\n---"), "=");
         },
         AgeFailure::BadBase64},
        {"a wrong MAC",
         [] {
             std::string h = HeaderOf({X25519Stanza()});
             h[h.rfind("--- ") + 4] = Neighbour(h[h.rfind("--- ") + 4]);
             return h;
         },
         AgeFailure::HeaderMac},
        {"a stanza added under the old MAC",
         [] {
             const Stanza x = X25519Stanza();
             const std::string mac = MacOf(HeaderOf({x}));
             const std::string h = HeaderOf({x, Stanza{"example.org/other", {}, {}}});
             return h.substr(0, h.rfind("--- ") + 4) + mac + "\n";
         },
         AgeFailure::HeaderMac},
        {"a scrypt stanza beside an X25519 one",
         [] {
             return HeaderOf({X25519Stanza(), ScryptStanza()});
         },
         AgeFailure::ScryptNotAlone},
        {"two scrypt stanzas",
         [] {
             return HeaderOf({ScryptStanza(), ScryptStanza()});
         },
         AgeFailure::ScryptNotAlone, true},
        {"a scrypt stanza beside an unknown one",
         [] {
             return HeaderOf({ScryptStanza(), Stanza{"example.org/other", {}, {}}});
         },
         AgeFailure::ScryptNotAlone, true},
        {"scrypt work factor 23", [] { return ScryptHeader([](Stanza& s) { s.args[1] = "23"; }); },
         AgeFailure::WorkFactorTooHigh, true},
        {"scrypt work factor 100",
         [] { return ScryptHeader([](Stanza& s) { s.args[1] = "100"; }); },
         AgeFailure::WorkFactorTooHigh, true},
        {"scrypt work factor with a leading zero",
         [] { return ScryptHeader([](Stanza& s) { s.args[1] = "010"; }); }, AgeFailure::BadStanza,
         true},
        {"scrypt work factor 0", [] { return ScryptHeader([](Stanza& s) { s.args[1] = "0"; }); },
         AgeFailure::BadStanza, true},
        {"scrypt work factor not decimal",
         [] { return ScryptHeader([](Stanza& s) { s.args[1] = "1e1"; }); }, AgeFailure::BadStanza,
         true},
        {"scrypt without its work factor",
         [] { return ScryptHeader([](Stanza& s) { s.args.pop_back(); }); }, AgeFailure::BadStanza,
         true},
        {"scrypt with a salt of 15 bytes",
         [] { return ScryptHeader([](Stanza& s) { s.args[0] = EncodeBase64(Bytes(15, 1)); }); },
         AgeFailure::BadStanza, true},
        {"scrypt with a body of 33 bytes",
         [] { return ScryptHeader([](Stanza& s) { s.body.push_back(0); }); }, AgeFailure::BadStanza,
         true},
        {"X25519 all-zero share",
         [] { return X25519Header([](Stanza& s) { s.args[0] = EncodeBase64(Bytes(32, 0)); }); },
         AgeFailure::ZeroSharedSecret},
        {"X25519 share of order 8",
         [] {
             // A point of small order: every secret key gives the all-zero shared secret.
             const Bytes point = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae, 0x16, 0x56, 0xe3,
                                  0xfa, 0xf1, 0x9f, 0xc4, 0x6a, 0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32,
                                  0xb1, 0xfd, 0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
             return X25519Header([&](Stanza& s) { s.args[0] = EncodeBase64(point); });
         },
         AgeFailure::ZeroSharedSecret},
        {"X25519 without its share", [] { return X25519Header([](Stanza& s) { s.args.clear(); }); },
         AgeFailure::BadStanza},
        {"X25519 with an argument too many",
         [] { return X25519Header([](Stanza& s) { s.args.push_back("extra"); }); },
         AgeFailure::BadStanza},
        {"X25519 share of 31 bytes",
         [] { return X25519Header([](Stanza& s) { s.args[0] = EncodeBase64(Bytes(31, 9)); }); },
         AgeFailure::BadStanza},
        {"X25519 body of 31 bytes",
         [] { return X25519Header([](Stanza& s) { s.body.pop_back(); }); }, AgeFailure::BadStanza},
        {"X25519 stanza for another key",
         [] { return HeaderOf({X25519Identity::Generate().ToRecipient().Wrap(TestFileKey())}); },
         AgeFailure::NoIdentityMatched},
        {"only an unknown stanza",
         [] {
             return HeaderOf({Stanza{"example.org/other", {"a"}, {}}});
         },
         AgeFailure::NoIdentityMatched},
    };
    for (const Row& row : rows) {
        const Identity& identity =
            row.scrypt ? static_cast<const Identity&>(passphrase) : TestIdentity();
        const Outcome outcome = Open(row.header(), identity);
        EXPECT_FALSE(outcome.opened) << row.name;
        EXPECT_EQ(outcome.failure, row.expected) << row.name << ": " << outcome.message;
    }
}

TEST(AgeHeader, UnknownStanzasArePassedOver) {
    const Stanza unknown{"example.org/enigma", {"arg1", "arg2"}, testing::RandomPlaintext(100, 3)};
    const Stanza emptyBody{"other", {}, {}};
    EXPECT_TRUE(Open(HeaderOf({unknown, X25519Stanza()}), TestIdentity()).opened);
    EXPECT_TRUE(Open(HeaderOf({X25519Stanza(), emptyBody, unknown}), TestIdentity()).opened);
    // A stanza for another X25519 key before ours is passed over too.
    EXPECT_TRUE(Open(HeaderOf({X25519Identity::Generate().ToRecipient().Wrap(TestFileKey()),
                               X25519Stanza()}),
                     TestIdentity())
                    .opened);
}

TEST(AgeHeader, ScryptStanzaAloneOpensWithItsPassphraseOnly) {
    const std::string header = HeaderOf({ScryptStanza(12)});
    EXPECT_TRUE(Open(header, ScryptIdentity(SecretBytes(std::string("passphrase")))).opened);
    const Outcome wrong = Open(header, ScryptIdentity(SecretBytes(std::string("passphrasf"))));
    EXPECT_EQ(wrong.failure, AgeFailure::NoIdentityMatched);
    // A lower limit of our own refuses before any work.
    EXPECT_EQ(Open(header, ScryptIdentity(SecretBytes(std::string("passphrase")), 11)).failure,
              AgeFailure::WorkFactorTooHigh);
    // An X25519 identity finds nothing for it.
    EXPECT_EQ(Open(header, TestIdentity()).failure, AgeFailure::NoIdentityMatched);
    // Given stanzas that no parser checked, the identity keeps the rule itself.
    const Stanza stanzas[] = {ScryptStanza(), X25519Stanza()};
    try {
        ScryptIdentity(SecretBytes(std::string("passphrase"))).Unwrap(stanzas);
        ADD_FAILURE() << "unwrapped a scrypt stanza beside another";
    } catch (const AgeError& e) {
        EXPECT_EQ(e.failure(), AgeFailure::ScryptNotAlone);
    }
}

TEST(AgeHeader, MakeHeaderRefusesAPassphraseBesideOthersAndNoRecipient) {
    const ScryptRecipient passphrase(SecretBytes(std::string("pw")), 10);
    const X25519Recipient recipient = TestIdentity().ToRecipient();
    const Recipient* both[] = {&recipient, &passphrase};
    try {
        MakeHeader(both, TestFileKey());
        ADD_FAILURE() << "made a header with a passphrase beside a recipient";
    } catch (const AgeError& e) {
        EXPECT_EQ(e.failure(), AgeFailure::ScryptNotAlone);
    }
    EXPECT_THROW(MakeHeader({}, TestFileKey()), std::invalid_argument);
}

}  // namespace
}  // namespace tresolin::age
