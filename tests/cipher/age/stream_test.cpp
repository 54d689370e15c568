// The STREAM payload: round trips around the chunk boundary in every kind of split, chunks
// sealed by index alone, and every way a payload can be cut, changed or extended refused, with
// no unauthenticated byte released.

#include <gtest/gtest.h>

#include <thread>

#include "AgeTestSupport.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeStream.h"
#include "tresolin/age/ParallelPayload.h"

namespace tresolin::age {
namespace {

using testing::Bytes;
using testing::Collector;
using testing::FeedInPieces;
using testing::KeyOf;
using testing::NonceOf;
using testing::RandomPlaintext;

// Exercises the chunked payload through the streaming PayloadEncryptor and PayloadDecryptor and
// through PayloadKey, which seals or opens one chunk by its index and a last flag. Seal and Open
// drive the streams with a fixed key and nonce, so equal plaintext gives equal bytes.
// LayoutOfSealedPayload is checked to find the same chunks from the sealed size alone. The
// remaining tests build payloads the encryptor would not write and check both the reason for the
// refusal and the number of bytes released before it.
Bytes Seal(const Bytes& plain, const std::vector<std::size_t>& pieces = {1u << 20}) {
    Collector out;
    PayloadEncryptor encryptor(KeyOf(1), NonceOf(1), out.Sink());
    FeedInPieces(encryptor, plain, pieces);
    encryptor.Finish();
    return out.bytes;
}

// On failure plain still holds what was released before the error, which the damage tests measure.
struct Opened {
    Bytes plain;
    std::optional<AgeFailure> failure;
};

// threads > 1 opens on that many threads (ParallelPayloadDecryptor), 1 on the caller's.
Opened Open(const Bytes& sealed, const std::vector<std::size_t>& pieces = {1u << 20},
            unsigned threads = 1) {
    Collector out;
    Opened opened;
    // Generic, so that both decryptor classes go through the same calls. complete() is checked
    // only if neither Write nor Finish threw.
    const auto open = [&](auto& decryptor) {
        FeedInPieces(decryptor, sealed, pieces);
        decryptor.Finish();
        EXPECT_TRUE(decryptor.complete());
    };
    try {
        if (threads > 1) {
            ParallelPayloadDecryptor decryptor(KeyOf(1), threads, out.Sink());
            open(decryptor);
        } else {
            PayloadDecryptor decryptor(KeyOf(1), out.Sink());
            open(decryptor);
        }
    } catch (const AgeError& e) {
        opened.failure = e.failure();
    }
    opened.plain = out.bytes;
    return opened;
}

// One byte below, on and above the first two chunk boundaries, plus a payload of four chunks whose
// last holds 12345 bytes.
const std::size_t kSizes[] = {0,
                              1,
                              100,
                              kChunkSize - 1,
                              kChunkSize,
                              kChunkSize + 1,
                              2 * kChunkSize - 1,
                              2 * kChunkSize,
                              2 * kChunkSize + 1,
                              3 * kChunkSize + 12345};

TEST(AgeStream, RoundTripsAroundTheChunkBoundaryInAnySplit) {
    // Pieces of one sealed chunk stay shifted by the 16-byte nonce, and one byte more makes the
    // boundary drift through the pieces. The last split stops one byte short of a plaintext
    // boundary and then steps across it.
    const std::vector<std::vector<std::size_t>> splits = {
        {1u << 20},         {1}, {7, 65536, 3}, {kSealedChunkSize}, {kSealedChunkSize + 1},
        {kChunkSize - 1, 2}};
    for (const std::size_t size : kSizes) {
        const Bytes plain = RandomPlaintext(size, static_cast<unsigned>(size));
        const Bytes sealed = Seal(plain);
        EXPECT_EQ(sealed.size(), SealedPayloadSize(size)) << size;
        for (const auto& split : splits) {
            // Single bytes over megabytes take long and show nothing more than 7-byte pieces.
            if (split.size() == 1 && split[0] == 1 && size > 3 * kChunkSize) continue;
            EXPECT_EQ(Seal(plain, split), sealed) << size;  // the split changes nothing
            const Opened opened = Open(sealed, split);
            EXPECT_FALSE(opened.failure) << size;
            EXPECT_EQ(opened.plain, plain) << size;
        }
    }
}

TEST(AgeStream, ChunkLayoutIsTheFormats) {
    // 0 bytes: one empty final chunk; a multiple of 64 KiB: a full final chunk, no empty one.
    EXPECT_EQ(SealedPayloadSize(0), 16u + 16u);
    EXPECT_EQ(SealedPayloadSize(kChunkSize), 16u + kSealedChunkSize);
    // The extra byte costs 17: itself and a tag of its own. That makes 16 + 65552 + 17 = 65585
    // bytes.
    EXPECT_EQ(SealedPayloadSize(kChunkSize + 1), 16u + kSealedChunkSize + 17u);

    const Bytes plain = RandomPlaintext(2 * kChunkSize + 5, 4);
    const Bytes sealed = Seal(plain);
    // The nonce stands unencrypted in front of the chunks, so every chunk offset below starts from
    // 16.
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + 16, NonceOf(1).begin()));
    const PayloadKey key(KeyOf(1), NonceOf(1));
    Bytes out(kChunkSize);
    const std::span<const std::uint8_t> s(sealed);
    // Chunk 0 and 1 open as not last, chunk 2 only as last.
    EXPECT_TRUE(key.OpenChunk(0, false, s.subspan(16, kSealedChunkSize), out));
    // The last flag is part of each chunk's nonce, so the same bytes do not authenticate under the
    // other flag. OpenChunk reports this by returning false.
    EXPECT_FALSE(key.OpenChunk(0, true, s.subspan(16, kSealedChunkSize), out));
    EXPECT_TRUE(key.OpenChunk(1, false, s.subspan(16 + kSealedChunkSize, kSealedChunkSize), out));
    EXPECT_FALSE(key.OpenChunk(2, false, s.subspan(16 + 2 * kSealedChunkSize), out));
    EXPECT_TRUE(key.OpenChunk(2, true, s.subspan(16 + 2 * kSealedChunkSize), out));
    // The buffer has room for a full chunk, but the final one fills only its first 5 bytes.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 5, plain.end() - 5));
}

TEST(AgeStream, ChunksSealedByIndexOnSeveralThreadsMakeTheSamePayload) {
    const Bytes plain = RandomPlaintext(7 * kChunkSize + 999, 5);
    const Bytes sealed = Seal(plain);
    const PayloadKey key(KeyOf(1), NonceOf(1));
    const std::size_t chunks = 8;
    // The total is known beforehand: 16 for the nonce, 459751 of plaintext and 8 tags of 16 make
    // 459895 bytes, so each thread can write straight to its place.
    Bytes parallel(16 + plain.size() + chunks * kTagSize);
    const PayloadNonce nonce = NonceOf(1);
    // SealChunk writes only a chunk, so the nonce has to be put in front by hand.
    std::copy(nonce.begin(), nonce.end(), parallel.begin());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            // Each thread takes every fourth chunk, thread 3 for instance chunks 3 and 7. The
            // output ranges do not overlap, so no lock is needed around the buffer.
            for (std::size_t i = t; i < chunks; i += 4) {
                // A full chunk except at the end, where chunk 7 gets 459751 - 458752 = 999 bytes.
                const std::size_t n = std::min(kChunkSize, plain.size() - i * kChunkSize);
                key.SealChunk(i, i + 1 == chunks, std::span(plain).subspan(i * kChunkSize, n),
                              std::span(parallel).subspan(16 + i * kSealedChunkSize, n + kTagSize));
            }
        });
    }
    // Reading the buffer before all threads have ended would be a data race.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(parallel, sealed);

    // Opened back to front, each chunk found from the payload's size alone.
    const auto layout = LayoutOfSealedPayload(sealed.size());
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->chunks, chunks);
    Bytes opened(layout->plaintextSize);
    // Testing before the decrement runs i from 7 down to 0 without the unsigned index wrapping.
    // The reverse order shows that no chunk depends on an earlier one having been opened.
    for (std::size_t i = chunks; i-- > 0;) {
        const bool last = i + 1 == chunks;
        // Sizes here include the tag: 999 + 16 = 1015 for the last chunk. The plaintext span is
        // shorter by kTagSize.
        const std::size_t n = last ? layout->lastSealedSize : kSealedChunkSize;
        ASSERT_TRUE(key.OpenChunk(i, last, std::span(sealed).subspan(16 + i * kSealedChunkSize, n),
                                  std::span(opened).subspan(i * kChunkSize, n - kTagSize)));
    }
    EXPECT_EQ(opened, plain);
}

TEST(AgeStream, EveryDamageCutOrAdditionIsRefused) {
    const Bytes three = Seal(RandomPlaintext(2 * kChunkSize + 100, 6));  // chunks 64K, 64K, 100
    const Bytes two = Seal(RandomPlaintext(2 * kChunkSize, 7));          // chunks 64K, 64K(last)
    const PayloadKey key(KeyOf(1), NonceOf(1));

    // Sealed chunks made by hand for what the encryptor never writes.
    const auto chunk = [&](std::uint64_t index, bool last, std::size_t size) {
        Bytes sealed(size + kTagSize);
        key.SealChunk(index, last, RandomPlaintext(size, 9), sealed);
        return sealed;
    };
    const auto cat = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const PayloadNonce payloadNonce = NonceOf(1);
    // The same nonce as in key, so hand-made chunks placed after it are read under the key that
    // sealed them.
    const Bytes nonce(payloadNonce.begin(), payloadNonce.end());
    const auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 1;
        return b;
    };
    const auto cut = [](Bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };

    struct Row {
        const char* name;
        Bytes sealed;
        AgeFailure expected;
        std::size_t released;  // plaintext bytes the sink may have had before the failure
    };
    // The reason depends on what can still be proved. A full chunk sealed as not last but ending
    // the payload means truncation; one sealed as last but followed by bytes means trailing data.
    // In both cases that chunk is withheld. A byte added after a short final chunk only makes that
    // chunk longer, so its tag fails and it counts as damage. An empty final chunk after a full
    // one is refused although its tag is valid.
    const Row rows[] = {
        {"nothing", {}, AgeFailure::PayloadTruncated, 0},
        {"a cut nonce", cut(three, 9), AgeFailure::PayloadTruncated, 0},
        {"a nonce without chunks", nonce, AgeFailure::PayloadTruncated, 0},
        {"a chunk shorter than its tag", cut(three, 16 + 10), AgeFailure::PayloadTruncated, 0},
        {"cut inside the last chunk", cut(three, three.size() - 1), AgeFailure::PayloadDamaged,
         2 * kChunkSize},
        {"cut inside the first chunk", cut(three, 16 + 1000), AgeFailure::PayloadDamaged, 0},
        {"cut after a full chunk", cut(three, 16 + kSealedChunkSize), AgeFailure::PayloadTruncated,
         0},
        {"cut after two full chunks", cut(three, 16 + 2 * kSealedChunkSize),
         AgeFailure::PayloadTruncated, kChunkSize},
        {"a byte of the first chunk changed", flip(three, 16 + 5), AgeFailure::PayloadDamaged, 0},
        {"a tag of the second chunk changed", flip(three, 16 + 2 * kSealedChunkSize - 1),
         AgeFailure::PayloadDamaged, kChunkSize},
        {"a byte of the last chunk changed", flip(three, three.size() - 20),
         AgeFailure::PayloadDamaged, 2 * kChunkSize},
        {"the nonce changed", flip(three, 0), AgeFailure::PayloadDamaged, 0},
        {"a byte after a short final chunk", cat({three, Bytes{0}}), AgeFailure::PayloadDamaged,
         2 * kChunkSize},
        {"bytes after a full final chunk", cat({two, Bytes(5, 0)}), AgeFailure::PayloadTrailingData,
         kChunkSize},
        {"a chunk after the final one",
         cat({nonce, chunk(0, true, kChunkSize), chunk(1, true, 10)}),
         AgeFailure::PayloadTrailingData, 0},
        {"an empty final chunk after a full one",
         cat({nonce, chunk(0, false, kChunkSize), chunk(1, true, 0)}),
         AgeFailure::PayloadEmptyFinalChunk, kChunkSize},
        {"a short chunk that is not flagged last", cat({nonce, chunk(0, false, 10)}),
         AgeFailure::PayloadDamaged, 0},
        {"chunks swapped", cat({nonce, chunk(1, false, kChunkSize), chunk(0, true, 10)}),
         AgeFailure::PayloadDamaged, 0},
        {"a chunk left out", cat({nonce, chunk(0, false, kChunkSize), chunk(2, true, 10)}),
         AgeFailure::PayloadDamaged, kChunkSize},
    };
    for (const Row& row : rows) {
        for (const auto& split :
             {std::vector<std::size_t>{1u << 20}, std::vector<std::size_t>{4096, 17}}) {
            // The same reason and the same bytes released on one thread and on several.
            for (const unsigned threads : {1u, 3u}) {
                const Opened opened = Open(row.sealed, split, threads);
                // Stops the test here if the payload opened, since the next line dereferences the
                // optional.
                ASSERT_TRUE(opened.failure) << row.name << ", " << threads << " threads";
                EXPECT_EQ(*opened.failure, row.expected) << row.name << ", " << threads;
                // Only whole chunks that checked were released, never a byte of the failing one.
                EXPECT_EQ(opened.plain.size(), row.released) << row.name << ", " << threads;
            }
        }
    }
}

TEST(AgeStream, TheSizeAloneTellsTheChunksOfAPayload) {
    // Every size the encryptor writes is laid out as it wrote it.
    for (const std::size_t size : kSizes) {
        const auto layout = LayoutOfSealedPayload(SealedPayloadSize(size));
        ASSERT_TRUE(layout) << size;
        EXPECT_EQ(layout->plaintextSize, size);
        // Rounds up: 65537 bytes give (65537 + 65535) / 65536 = 2 chunks. Zero is the exception,
        // with one empty chunk.
        EXPECT_EQ(layout->chunks, size == 0 ? 1 : (size + kChunkSize - 1) / kChunkSize) << size;
        // Subtracting 1 before the remainder and adding it after keeps a full last chunk at 65536
        // instead of 0: 65536 bytes give 65552 sealed, 65537 give 17.
        EXPECT_EQ(layout->lastSealedSize,
                  size == 0 ? kTagSize : (size - 1) % kChunkSize + 1 + kTagSize)
            << size;
    }
    // And no payload has these sizes.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{16}, std::uint64_t{31},
          std::uint64_t{16 + kSealedChunkSize + 15}, std::uint64_t{16 + kSealedChunkSize + 16},
          std::uint64_t{16 + 2 * kSealedChunkSize + 1}}) {
        // These leave too little after the nonce or after the full chunks: nothing, 15 bytes or a
        // single byte, which cannot hold a tag, or exactly 16 after a full chunk, which would be a
        // forbidden empty final chunk.
        EXPECT_FALSE(LayoutOfSealedPayload(size)) << size;
    }
}

TEST(AgeStream, AnEmptyPayloadIsOneEmptyFinalChunk) {
    const Bytes sealed = Seal({});
    // The 16-byte nonce and the tag of the empty chunk.
    ASSERT_EQ(sealed.size(), 32u);
    const Opened opened = Open(sealed);
    EXPECT_FALSE(opened.failure);
    EXPECT_TRUE(opened.plain.empty());
}

TEST(AgeStream, AChunkIsReleasedOnlyOnceItsTagChecked) {
    const Bytes plain = RandomPlaintext(2 * kChunkSize + 1, 8);
    const Bytes sealed = Seal(plain);
    Collector out;
    PayloadDecryptor decryptor(KeyOf(1), out.Sink());
    // Everything but the last byte of the first chunk: nothing may come out yet.
    decryptor.Write(std::span(sealed).first(16 + kSealedChunkSize - 1));
    EXPECT_TRUE(out.bytes.empty());
    // The first chunk is whole, but it could still be the final one until a byte follows.
    decryptor.Write(std::span(sealed).subspan(16 + kSealedChunkSize - 1, 1));
    EXPECT_TRUE(out.bytes.empty());
    // The first byte of chunk 1 proves that chunk 0 is not the last, so it can now be opened and
    // released.
    decryptor.Write(std::span(sealed).subspan(16 + kSealedChunkSize, 1));
    EXPECT_EQ(out.bytes.size(), kChunkSize);
    // Completes chunk 1 and brings the 17 bytes of chunk 2. That one is held back, because only
    // Finish can tell that nothing follows.
    decryptor.Write(std::span(sealed).subspan(16 + kSealedChunkSize + 1));
    EXPECT_EQ(out.bytes.size(), 2 * kChunkSize);
    EXPECT_FALSE(decryptor.complete());
    decryptor.Finish();
    EXPECT_TRUE(decryptor.complete());
    EXPECT_EQ(out.bytes, plain);
}

TEST(AgeStream, AnotherFileKeyOpensNothing) {
    const Bytes sealed = Seal(RandomPlaintext(1000, 2));
    Collector out;
    PayloadDecryptor decryptor(KeyOf(2), out.Sink());
    // The 1000 bytes make a single short chunk, which waits for Finish. Write therefore does not
    // throw, and the wrong key shows only below.
    decryptor.Write(sealed);
    try {
        decryptor.Finish();
        ADD_FAILURE() << "opened with another key";
    } catch (const AgeError& e) {
        // A wrong key cannot be told from changed data, as both fail at the tag.
        EXPECT_EQ(e.failure(), AgeFailure::PayloadDamaged);
    }
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_THROW(decryptor.Write(sealed), std::logic_error);  // nothing more after a failure
}

}  // namespace
}  // namespace tresolin::age
