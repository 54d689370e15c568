// Whole age files: the header and the payload together, binary and armoured, opened by the
// right identity or passphrase only, read back with the file key the writer holds, and told
// apart from other files by the probe.

#include <gtest/gtest.h>

#include "AgeTestSupport.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFile.h"
#include "tresolin/age/AgeKeys.h"
#include "tresolin/age/AgeProbe.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::Collector;
using testing::FeedInPieces;
using testing::RandomPlaintext;
using testing::ToBytes;
using testing::ToText;

// Runs whole files through AgeEncryptor and AgeDecryptor and compares the plaintext, or the
// failure, with what the recipients, identities or file key in use should give. Encrypt and
// Decrypt feed the streams in uneven pieces, call Finish last and gather the output in a
// Collector; DecryptWith is the form for a list of identities. Damage is made by editing the
// encrypted bytes at positions counted from the header's end or the file's end, so those tests
// depend on the exact layout of header and payload. Keys are new in each run, while the plaintexts
// come from fixed seeds.
Bytes Encrypt(const Bytes& plain, std::vector<const Recipient*> recipients, bool armor,
              FileKey* keyOut = nullptr) {
    Collector out;
    AgeEncryptor encryptor(recipients, armor, out.Sink());
    // An empty plaintext causes no Write at all, so the file for size 0 must be complete through
    // the constructor and Finish alone.
    FeedInPieces(encryptor, plain, {1000, 70000});
    encryptor.Finish();
    // Read after Finish and copied out, because the encryptor is gone when this function returns.
    if (keyOut) *keyOut = encryptor.fileKey();
    return out.bytes;
}

struct Decrypted {
    Bytes plain;
    std::optional<AgeFailure> failure;
    bool armored = false;
};

// The arguments go to the decryptor's constructor ahead of the sink, so one helper serves both
// ways to open a file: a span of identities or a file key.
template <typename... Args>
Decrypted Decrypt(const Bytes& file, Args&&... args) {
    Collector out;
    Decrypted result;
    try {
        AgeDecryptor decryptor(std::forward<Args>(args)..., out.Sink());
        FeedInPieces(decryptor, file, {3, 5000});
        decryptor.Finish();
        EXPECT_TRUE(decryptor.complete());
        // Reached only when nothing was thrown; after a failure armored stays false whatever the
        // file was.
        result.armored = decryptor.armored();
    } catch (const AgeError& e) {
        result.failure = e.failure();
    }
    // Set on both paths, so a test can check that a refused file released no plaintext.
    result.plain = out.bytes;
    return result;
}

Decrypted DecryptWith(const Bytes& file, std::vector<const Identity*> identities) {
    // The span points into the by-value vector, which lives until this call has returned.
    return Decrypt(file, std::span<const Identity* const>(identities));
}

TEST(AgeFile, RoundTripsToSeveralRecipientsBinaryAndArmoured) {
    const X25519Identity alice = X25519Identity::Generate();
    const X25519Identity bob = X25519Identity::Generate();
    const X25519Identity eve = X25519Identity::Generate();
    const X25519Recipient a = alice.ToRecipient(), b = bob.ToRecipient();
    for (const bool armor : {false, true}) {
        // No data, one byte, exactly one full chunk, and one byte that needs a second chunk.
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, kChunkSize, kChunkSize + 1}) {
            const Bytes plain = RandomPlaintext(size, 3);
            const Bytes file = Encrypt(plain, {&a, &b}, armor);
            EXPECT_EQ(LooksArmored(file), armor);
            for (const Identity* who :
                 {static_cast<const Identity*>(&alice), static_cast<const Identity*>(&bob)}) {
                // eve comes first and matches no stanza, so the decryptor has to go on to the next
                // identity instead of giving up.
                const Decrypted d = DecryptWith(file, {&eve, who});
                EXPECT_FALSE(d.failure) << size;
                EXPECT_EQ(d.plain, plain) << size;
                EXPECT_EQ(d.armored, armor);
            }
            const Decrypted wrong = DecryptWith(file, {&eve});
            EXPECT_EQ(wrong.failure, AgeFailure::NoIdentityMatched);
            EXPECT_TRUE(wrong.plain.empty());
        }
    }
}

TEST(AgeFile, PassphraseFilesOpenWithTheirPassphraseOnly) {
    const ScryptRecipient recipient(SecretBytes(std::string("correct horse")), 10);
    const Bytes plain = RandomPlaintext(5000, 4);
    const Bytes file = Encrypt(plain, {&recipient}, false);
    const ScryptIdentity right(SecretBytes(std::string("correct horse")));
    // Differs from the right passphrase in its last letter only. The result is the same failure as
    // for a key pair that does not match.
    const ScryptIdentity wrong(SecretBytes(std::string("correct horsf")));
    EXPECT_EQ(DecryptWith(file, {&right}).plain, plain);
    EXPECT_EQ(DecryptWith(file, {&wrong}).failure, AgeFailure::NoIdentityMatched);
}

TEST(AgeFile, TheWritersFileKeyReadsItBackWithoutAnyIdentity) {
    const X25519Identity identity = X25519Identity::Generate();
    const X25519Recipient recipient = identity.ToRecipient();
    // Three full chunks and a short last one of 7 bytes.
    const Bytes plain = RandomPlaintext(3 * kChunkSize + 7, 5);
    for (const bool armor : {false, true}) {
        FileKey key;
        Bytes file = Encrypt(plain, {&recipient}, armor, &key);
        const Decrypted back = Decrypt(file, key);
        EXPECT_FALSE(back.failure);
        EXPECT_EQ(back.plain, plain);
        // Another key fails at the header's MAC, before any payload.
        EXPECT_EQ(Decrypt(file, NewFileKey()).failure, AgeFailure::HeaderMac);
        // Binary only: there the third byte from the end lies in the last chunk's 16-byte tag, and
        // the intact header still passes its MAC. In armour the same position is a dash of the end
        // line, so the armour would break before the payload is judged.
        if (!armor) {
            file[file.size() - 3] ^= 0x40;
            EXPECT_EQ(Decrypt(file, key).failure, AgeFailure::PayloadDamaged);
        }
    }
}

TEST(AgeFile, DamageAnywhereIsRefusedWithItsReason) {
    const X25519Identity identity = X25519Identity::Generate();
    const X25519Recipient recipient = identity.ToRecipient();
    const Bytes plain = RandomPlaintext(2 * kChunkSize + 10, 6);
    const Bytes file = Encrypt(plain, {&recipient}, false);
    // The MAC line is the header's last, so the first LF after "--- " ends the header, and
    // headerSize is the offset of the payload nonce.
    const std::size_t headerSize = ToText(file).find("\n", ToText(file).find("--- ")) + 1;
    const auto changed = [&](std::size_t at) {
        Bytes b = file;
        b[at] ^= 1;
        return b;
    };
    // Another base64 character in the middle of a line keeps the text canonical.
    const auto neighbour = [&](std::size_t at) {
        const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        Bytes b = file;
        // Takes the next character of the alphabet, with '/' going round to 'A'. The last
        // character of a 43-column line would not do: it carries two spare bits that must be zero.
        b[at] =
            static_cast<std::uint8_t>(alphabet[(alphabet.find(static_cast<char>(b[at])) + 1) % 64]);
        return b;
    };
    const auto cut = [&](std::size_t size) {
        return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct Row {
        const char* name;
        Bytes file;
        AgeFailure expected;
    };
    // The MAC line takes the header's last 48 bytes and the stanza body's LF the one before, so
    // headerSize - 60 is inside the body. The wrapped key then no longer opens, which shows before
    // the MAC can be checked. The last chunk is 10 + 16 = 26 bytes long, so file.size() - 30 falls
    // in the tag of the chunk before it.
    const Row rows[] = {
        {"empty", {}, AgeFailure::NotAgeFile},
        {"cut in the header", cut(headerSize - 10), AgeFailure::MalformedHeader},
        {"cut after the header", cut(headerSize), AgeFailure::PayloadTruncated},
        {"cut in the payload", cut(file.size() - 1), AgeFailure::PayloadDamaged},
        {"a character of the stanza body", neighbour(headerSize - 60),
         AgeFailure::NoIdentityMatched},
        {"a byte of the payload nonce", changed(headerSize + 3), AgeFailure::PayloadDamaged},
        {"a byte of the payload", changed(file.size() - 30), AgeFailure::PayloadDamaged},
        {"plain text", ToBytes("just some text\n"), AgeFailure::NotAgeFile},
    };
    for (const Row& row : rows) {
        const Decrypted d = DecryptWith(row.file, {&identity});
        ASSERT_TRUE(d.failure) << row.name;
        EXPECT_EQ(*d.failure, row.expected) << row.name;
    }
}

TEST(AgeFile, OtherFilesAndOverlongHeadersAreRefusedWithoutHoldingThem) {
    const X25519Identity identity = X25519Identity::Generate();
    const Identity* identities[] = {&identity};
    Collector out;
    // A file of another kind, with no line end to wait for: refused at its first bytes.
    AgeDecryptor zip(identities, out.Sink());
    const Bytes start = {'P', 'K', 3, 4, 20, 0, 0, 0};
    try {
        // The refusal must come from Write itself; Finish is never called here.
        zip.Write(start);
        ADD_FAILURE() << "took a zip file as the start of an age file";
    } catch (const AgeError& e) {
        EXPECT_EQ(e.failure(), AgeFailure::NotAgeFile);
    }
    // A header that never ends: refused once it passes the limit.
    std::string huge = "age-encryption.org/v1\n-> example.org/big\n";
    // A body line of the full 64 columns says that another follows, so this one stanza never ends.
    const std::string line = std::string(64, 'A') + "\n";
    while (huge.size() <= kMaxHeaderSize) huge += line;
    AgeDecryptor big(identities, out.Sink());
    try {
        big.Write(ToBytes(huge));
        ADD_FAILURE() << "held a header beyond the limit";
    } catch (const AgeError& e) {
        EXPECT_EQ(e.failure(), AgeFailure::MalformedHeader);
    }
    // Both decryptors share this collector, so one check covers them.
    EXPECT_TRUE(out.bytes.empty());
}

// The header is parsed once its MAC line has come whole, wherever the pieces split it (the
// MAC line's start included); a header without one is refused at the limit in any split.
TEST(AgeFile, LongHeadersOpenInAnySplitAndEndlessOnesAreRefusedAtTheLimit) {
    const X25519Identity identity = X25519Identity::Generate();
    std::vector<X25519Recipient> others;
    for (int i = 0; i < 300; ++i) others.push_back(X25519Identity::Generate().ToRecipient());
    std::vector<const Recipient*> recipients;
    // Pointers are taken only once others is full; while it grows, its elements may move.
    for (const X25519Recipient& other : others) recipients.push_back(&other);
    const X25519Recipient mine = identity.ToRecipient();
    // Added last, so the matching stanza comes after 300 that belong to other keys.
    recipients.push_back(&mine);
    const Identity* identities[] = {&identity};
    const Bytes plain = RandomPlaintext(kChunkSize + 5, 9);
    for (const bool armor : {false, true}) {
        const Bytes file = Encrypt(plain, recipients, armor);
        // From one byte per Write, which splits the MAC line at each position, to the whole file
        // in a single call, where header and payload arrive together.
        for (const std::vector<std::size_t>& pieces :
             {std::vector<std::size_t>{1}, {2, 3}, {4096}, {file.size()}}) {
            Collector out;
            AgeDecryptor decryptor(identities, out.Sink());
            FeedInPieces(decryptor, file, pieces);
            decryptor.Finish();
            EXPECT_EQ(out.bytes, plain) << armor << " " << pieces.front();
        }
    }
    std::string endless = "age-encryption.org/v1\n";
    // Each stanza is complete, as its 43-column body line is shorter than 64. No single stanza is
    // malformed, so only the size limit can end this header.
    const std::string stanza =
        "-> X25519 " + std::string(43, 'A') + "\n" + std::string(43, 'A') + "\n";
    while (endless.size() <= kMaxHeaderSize + kChunkSize) endless += stanza;
    const Bytes bytes = ToBytes(endless);
    // A stanza is 98 bytes long and 777 is 7 * 98 + 91, so the ends of the pieces wander through
    // the stanzas.
    for (const std::size_t piece : {std::size_t{64} * 1024, std::size_t{777}}) {
        Collector out;
        AgeDecryptor decryptor(identities, out.Sink());
        try {
            FeedInPieces(decryptor, bytes, {piece});
            decryptor.Finish();
            ADD_FAILURE() << "took a header without a MAC line beyond the limit";
        } catch (const AgeError& e) {
            EXPECT_EQ(e.failure(), AgeFailure::MalformedHeader);
        }
        EXPECT_TRUE(out.bytes.empty());
    }
}

TEST(AgeFile, ProbeTellsAgeFilesAndTheirRecipientTypes) {
    const X25519Recipient a = X25519Identity::Generate().ToRecipient();
    const X25519Recipient b = X25519Identity::Generate().ToRecipient();
    const ScryptRecipient p(SecretBytes(std::string("pw")), 10);
    const Bytes binary = Encrypt(RandomPlaintext(100, 1), {&a, &b}, false);
    const Bytes armored = Encrypt(RandomPlaintext(100, 1), {&p}, true);

    AgeProbe probe = ProbeAge(binary);
    EXPECT_EQ(probe.kind, AgeFileKind::Binary);
    // Two recipients of the same type give one entry.
    EXPECT_EQ(probe.recipientTypes, std::vector<std::string>{"X25519"});
    EXPECT_TRUE(probe.headerComplete);

    probe = ProbeAge(armored);
    EXPECT_EQ(probe.kind, AgeFileKind::Armored);
    EXPECT_EQ(probe.recipientTypes, std::vector<std::string>{"scrypt"});
    EXPECT_TRUE(probe.headerComplete);

    // The first bytes alone: the kind, and the types as far as they reach.
    probe = ProbeAge(std::span(binary).first(40));
    // The version line takes 22 bytes and the first stanza's argument line runs to byte 76, so 40
    // bytes end inside it and no type is known yet.
    EXPECT_EQ(probe.kind, AgeFileKind::Binary);
    EXPECT_EQ(probe.recipientTypes, std::vector<std::string>{});
    EXPECT_FALSE(probe.headerComplete);
    probe = ProbeAge(std::span(binary).first(120));
    // 22 + 54 + 44 = 120: the version line and exactly the first stanza with its body, but no MAC
    // line.
    EXPECT_EQ(probe.recipientTypes, std::vector<std::string>{"X25519"});
    EXPECT_FALSE(probe.headerComplete);

    const std::string mixed = "age-encryption.org/v1\n-> piv-p256 abc\nAAAA\n-> X25519 x\n";
    probe = ProbeAge(ToBytes(mixed));
    // Types are listed in the order of the file. The second stanza has no body and "x" is no real
    // key share, yet its type counts: the argument line is enough.
    EXPECT_EQ(probe.recipientTypes, (std::vector<std::string>{"piv-p256", "X25519"}));

    // The version line needs its LF to count. Armour around something else is not age either:
    // "AAAA" decodes to three zero bytes, not to a header.
    for (const std::string text :
         {"", "age-encryption.org/v2\n", "age-encryption.org/v1", "plain text\n",
          "-----BEGIN PGP MESSAGE-----\n", "-----BEGIN AGE ENCRYPTED FILE-----\nAAAA\n"}) {
        EXPECT_EQ(ProbeAge(ToBytes(text)).kind, AgeFileKind::NotAge) << text;
    }
}

}  // namespace
}  // namespace tresolin::age
