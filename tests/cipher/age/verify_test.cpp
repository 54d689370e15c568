// A written file read back with its writer's file key (what a run checks before it replaces a
// file), and the probe of a held file.

#include <gtest/gtest.h>

#include "AgeTestSupport.h"
#include "AgeVerify.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFile.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::Collector;
using testing::RandomPlaintext;
using testing::ToBytes;
using testing::ToText;

// Round trips through AgeEncryptor and VerifyAgeFile, with the probe tested on the same kind of
// files. Write gives the file bytes together with the file key that made them, and Verify feeds
// both back through a ReaderOf callback and collects the plaintext that comes out. Verify turns an
// AgeError into a value, so a test can check the kind of failure and how much plaintext was
// released before it. The damage test finds its offsets in the header text and therefore works on
// a binary file.
struct Written {
    Bytes file;
    FileKey fileKey;
};

Written Write(const Bytes& plain, std::vector<const Recipient*> recipients, bool armor,
              unsigned threads) {
    // Declared before the encryptor, whose sink writes into it, so it is destroyed after the
    // encryptor.
    Collector out;
    AgeEncryptor encryptor(recipients, armor, out.Sink(), threads);
    // Hands the plaintext over in pieces: 250000 bytes go in as 100000, 100000 and 50000. An empty
    // plaintext makes no Write call at all, so Finish alone has to complete a valid file.
    for (std::size_t at = 0; at < plain.size(); at += 100000) {
        encryptor.Write(
            std::span(plain).subspan(at, std::min<std::size_t>(100000, plain.size() - at)));
    }
    encryptor.Finish();
    // EXPECT, because a fatal ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(encryptor.plaintextSize(), plain.size());
    return {out.bytes, encryptor.fileKey()};
}

// The callback holds a reference, so the bytes must outlive it. A read past the end throws
// std::out_of_range, which Verify does not catch as an AgeError, so it cannot pass for an expected
// failure.
ReadAt ReaderOf(const Bytes& file) {
    return [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset + into.size() > file.size()) throw std::out_of_range("read past the end");
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    };
}

// Either file or failure is set after Verify. The plaintext is filled in both cases, as far as the
// sink received it.
struct Verified {
    std::optional<VerifiedAgeFile> file;
    std::optional<AgeFailure> failure;
    Bytes plain;
};

Verified Verify(const Bytes& file, const FileKey& key, unsigned threads) {
    Verified v;
    Collector out;
    try {
        v.file = VerifyAgeFile(ReaderOf(file), file.size(), key, threads, out.Sink());
    } catch (const AgeError& e) {
        v.failure = e.failure();
    }
    // Taken after the catch so that a failed run also reports what it had already released.
    v.plain = out.bytes;
    return v;
}

TEST(AgeVerify, TheWrittenFileOpensWithTheFileKeyAlone) {
    const X25519Recipient a = X25519Identity::Generate().ToRecipient();
    const X25519Recipient b = X25519Identity::Generate().ToRecipient();
    const ScryptRecipient passphrase(SecretBytes(std::string("correct horse")), 10);
    // The passphrase has a set of its own because the age format allows no other recipient beside
    // a scrypt one.
    const std::vector<const Recipient*> recipientSets[] = {{&a}, {&a, &b}, {&passphrase}};
    // No plaintext, exactly one full chunk, and nine full chunks with a tail of 5 bytes: the edges
    // of the chunking and a run long enough to share among four threads.
    for (const std::size_t size : {std::size_t{0}, kChunkSize, 9 * kChunkSize + 5}) {
        const Bytes plain = RandomPlaintext(size, 8);
        for (const auto& recipients : recipientSets) {
            for (const bool armor : {false, true}) {
                for (const unsigned threads : {1u, 4u}) {
                    const Written w = Write(plain, recipients, armor, threads);
                    const Verified v = Verify(w.file, w.fileKey, threads);
                    // Fatal, since v.file is dereferenced below and is empty after a failure.
                    ASSERT_FALSE(v.failure) << size << (armor ? " armoured" : " binary");
                    EXPECT_EQ(v.file->armored, armor);
                    EXPECT_EQ(v.file->plaintextSize, size);
                    EXPECT_EQ(v.plain, plain);
                    // Any other key fails at the header, before a byte of plaintext.
                    const Verified other = Verify(w.file, NewFileKey(), threads);
                    EXPECT_EQ(other.failure, AgeFailure::HeaderMac);
                    EXPECT_TRUE(other.plain.empty());
                }
            }
        }
    }
}

TEST(AgeVerify, ABytesChangeOrACutIsFound) {
    const X25519Recipient a = X25519Identity::Generate().ToRecipient();
    const X25519Recipient b = X25519Identity::Generate().ToRecipient();
    const Bytes plain = RandomPlaintext(6 * kChunkSize + 77, 9);
    const Written w = Write(plain, {&a, &b}, false, 3);
    const std::string text = ToText(w.file);
    // The search includes the preceding line break so that it matches only at a line start; adding
    // 1 moves from that break to the first dash.
    const std::size_t macLine = text.find("\n--- ") + 1;
    // One past the line break that ends the MAC line, which is where the payload nonce begins.
    const std::size_t headerSize = text.find('\n', macLine) + 1;
    const std::size_t secondStanza = text.find("-> X25519", text.find("-> X25519") + 1);
    // A letter for another one keeps base64 canonical, so the MAC is what finds it.
    const auto letter = [&](std::size_t at) {
        Bytes f = w.file;
        f[at] = f[at] == 'A' ? 'B' : 'A';
        return f;
    };
    const auto flip = [&](std::size_t at) {
        Bytes f = w.file;
        f[at] ^= 0x01;
        return f;
    };
    const auto cut = [&](std::size_t size) {
        return Bytes(w.file.begin(), w.file.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // Offset of sealed chunk i, counted from 0. The plaintext of six full chunks and 77 bytes
    // gives chunks 0 to 6, the last one short.
    const auto chunkAt = [&](std::size_t i) {
        return headerSize + kPayloadNonceSize + i * kSealedChunkSize;
    };
    struct Row {
        const char* name;
        Bytes file;
        AgeFailure expected;
        // Plaintext bytes that reach the sink before the failure, a whole number of chunks in each
        // row.
        std::size_t released;
    };
    // Chunks before the damaged one are released, so damage in chunk 3 leaves three. A cut at
    // chunkAt(5) keeps chunks 0 to 4 intact, but chunk 4 is not sealed as the last one, so only
    // four are released and the file counts as truncated. Losing one byte instead breaks the seal
    // of chunk 6. A changed nonce gives another payload key, so even chunk 0 fails.
    const Row rows[] = {
        {"the first stanza's share", letter(text.find("-> X25519 ") + 12), AgeFailure::HeaderMac,
         0},
        {"the second stanza's body", letter(secondStanza + 60), AgeFailure::HeaderMac, 0},
        {"the MAC", letter(macLine + 10), AgeFailure::HeaderMac, 0},
        {"the version line", flip(3), AgeFailure::NotAgeFile, 0},
        {"the payload nonce", flip(headerSize + 2), AgeFailure::PayloadDamaged, 0},
        {"a chunk in the middle", flip(chunkAt(3) + 4000), AgeFailure::PayloadDamaged,
         3 * kChunkSize},
        {"the last chunk", flip(w.file.size() - 1), AgeFailure::PayloadDamaged, 6 * kChunkSize},
        {"cut after a full chunk", cut(chunkAt(5)), AgeFailure::PayloadTruncated, 4 * kChunkSize},
        {"cut by one byte", cut(w.file.size() - 1), AgeFailure::PayloadDamaged, 6 * kChunkSize},
        {"cut in the header", cut(macLine + 5), AgeFailure::MalformedHeader, 0},
        {"cut after the header", cut(headerSize), AgeFailure::PayloadTruncated, 0},
    };
    for (const Row& row : rows) {
        // The released size must not depend on how the chunks are shared among threads.
        for (const unsigned threads : {1u, 4u}) {
            const Verified v = Verify(row.file, w.fileKey, threads);
            ASSERT_TRUE(v.failure) << row.name;
            EXPECT_EQ(*v.failure, row.expected) << row.name << ", " << threads << " threads";
            EXPECT_EQ(v.plain.size(), row.released) << row.name << ", " << threads << " threads";
        }
    }
    // Armoured, a changed character of the armour is found too.
    const Written armored = Write(plain, {&a}, true, 2);
    Bytes changed = armored.file;
    // Half way in lies well inside the payload. Line breaks are skipped so that the change hits a
    // base64 character and leaves the armour's line structure whole.
    std::size_t middle = changed.size() / 2;
    while (changed[middle] == '\n') ++middle;
    changed[middle] = changed[middle] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Verify(changed, armored.fileKey, 2).failure, AgeFailure::PayloadDamaged);
}

TEST(AgeVerify, AHeldFileIsToldByItsFirstBytes) {
    const X25519Recipient a = X25519Identity::Generate().ToRecipient();
    const Written binary = Write(RandomPlaintext(200000, 1), {&a}, false, 1);
    const Written armored = Write(RandomPlaintext(200000, 1), {&a}, true, 1);
    struct Row {
        const char* name;
        Bytes file;
        AgeFileKind kind;
    };
    // The text row begins like the version line but departs from it after the domain, so a match
    // on the first few characters is not enough.
    const Row rows[] = {
        {"binary", binary.file, AgeFileKind::Binary},
        {"armoured", armored.file, AgeFileKind::Armored},
        {"empty", {}, AgeFileKind::NotAge},
        {"text", ToBytes("age-encryption.org is a site\n"), AgeFileKind::NotAge},
        {"random", RandomPlaintext(100000, 2), AgeFileKind::NotAge},
    };
    for (const Row& row : rows) {
        const AgeProbe probe = ProbeAgeAt(ReaderOf(row.file), row.file.size());
        EXPECT_EQ(probe.kind, row.kind) << row.name;
        // Only the kind is checked for files that are not age; the header fields are compared just
        // for the two written ones.
        if (row.kind != AgeFileKind::NotAge) {
            EXPECT_TRUE(probe.headerComplete) << row.name;
            EXPECT_EQ(probe.recipientTypes, std::vector<std::string>{"X25519"}) << row.name;
        }
    }
}

}  // namespace
}  // namespace tresolin::age
