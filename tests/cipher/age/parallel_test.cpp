// The payload sealed and opened on several threads: the same bytes as on one, in any split and
// around every chunk boundary; plaintext released in order and only once checked, nothing past
// the first bad chunk; a sink that fails stops the lanes.

#include <gtest/gtest.h>

#include <stdexcept>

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

// Compares the multi-threaded payload classes with the single-threaded PayloadEncryptor, whose
// output is the reference. Key and nonce are fixed, so sealed payloads can be compared byte for
// byte whatever the thread count or split. Data goes through Write in pieces, Finish ends the
// stream, and a Collector gathers what reaches the sink. The failure tests then damage or cut a
// sealed payload, or make the reader or the sink throw, and check how much plaintext came out
// before the error.
Bytes SealOnOne(const Bytes& plain) {
    Collector out;
    PayloadEncryptor encryptor(KeyOf(1), NonceOf(1), out.Sink());
    encryptor.Write(plain);
    encryptor.Finish();
    return out.bytes;
}

Bytes SealOn(unsigned threads, const Bytes& plain, const std::vector<std::size_t>& pieces) {
    Collector out;
    ParallelPayloadEncryptor encryptor(KeyOf(1), NonceOf(1), threads, out.Sink());
    FeedInPieces(encryptor, plain, pieces);
    encryptor.Finish();
    EXPECT_EQ(encryptor.plaintextSize(), plain.size());
    return out.bytes;
}

// plain is filled on failure too, with what the sink had received by then; failure is empty when
// the payload opened completely.
struct Opened {
    Bytes plain;
    std::optional<AgeFailure> failure;
};

// Turns an AgeError into a result; other exceptions pass through to the test. The collector is
// declared outside the try block, so it outlives the decryptor and still holds the released bytes
// after a throw.
Opened OpenOn(unsigned threads, const Bytes& sealed, const std::vector<std::size_t>& pieces) {
    Collector out;
    Opened opened;
    try {
        ParallelPayloadDecryptor decryptor(KeyOf(1), threads, out.Sink());
        FeedInPieces(decryptor, sealed, pieces);
        decryptor.Finish();
        EXPECT_TRUE(decryptor.complete());
        EXPECT_EQ(decryptor.plaintextSize(), out.bytes.size());
    } catch (const AgeError& e) {
        opened.failure = e.failure();
    }
    opened.plain = out.bytes;
    return opened;
}

// More chunks than any window below holds, so that slots are taken again.
constexpr std::size_t kMany = 23;

// Sizes on both sides of a chunk boundary, from an empty payload up to 24 chunks of which the last
// holds one byte.
const std::size_t kSizes[] = {0,
                              1,
                              kChunkSize - 1,
                              kChunkSize,
                              kChunkSize + 1,
                              2 * kChunkSize,
                              5 * kChunkSize + 333,
                              kMany* kChunkSize,
                              kMany* kChunkSize + 1};

// 1 MiB covers 16 chunks in one call. Pieces of kChunkSize line up with chunks when sealing but
// not when opening, where the nonce and the tags shift the boundaries. The last split mixes pieces
// smaller and larger than a chunk.
const std::vector<std::size_t> kSplits[] = {{1u << 20}, {kChunkSize}, {4096, 17, 70000}};

TEST(AgeParallelPayload, SealsTheSameBytesAsOneThreadAndOpensThem) {
    for (const std::size_t size : kSizes) {
        const Bytes plain = RandomPlaintext(size, static_cast<unsigned>(size));
        const Bytes expected = SealOnOne(plain);
        ASSERT_EQ(expected.size(), SealedPayloadSize(size));
        // One thread is included, so the parallel classes must also work without a second lane.
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            for (const auto& split : kSplits) {
                const Bytes sealed = SealOn(threads, plain, split);
                ASSERT_EQ(sealed, expected) << size << " bytes on " << threads << " threads";
                const Opened opened = OpenOn(threads, sealed, split);
                EXPECT_FALSE(opened.failure) << size << " bytes on " << threads << " threads";
                EXPECT_EQ(opened.plain, plain) << size << " bytes on " << threads << " threads";
            }
        }
    }
}

TEST(AgeParallelPayload, ReleasesNothingPastTheLastGoodChunk) {
    const Bytes plain = RandomPlaintext(kMany * kChunkSize + 500, 3);
    const Bytes sealed = SealOnOne(plain);
    // Offset of a sealed chunk's first byte: with a 16-byte nonce and 65552-byte sealed chunks,
    // at(11) is 16 + 721072 = 721088. at(12) - 1 is therefore the last tag byte of chunk 11.
    const auto at = [](std::size_t chunk) { return kPayloadNonceSize + chunk * kSealedChunkSize; };
    const auto flip = [&](std::size_t offset) {
        Bytes b = sealed;
        b[offset] ^= 0x80;
        return b;
    };
    const auto cut = [&](std::size_t size) {
        return Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct Row {
        const char* name;
        Bytes sealed;
        AgeFailure expected;
        std::size_t goodChunks;  // released, whole and in order, before the failure
    };
    // After a cut at(15), chunk 14 comes last but was sealed as not last, so it is withheld and 14
    // chunks are released. A cut 100 bytes into chunk 9 leaves a chunk whose tag cannot match,
    // which counts as damage. Ten bytes after chunk 22 are too few for a tag, so that is
    // truncation with all 23 full chunks released.
    const Row rows[] = {
        {"a byte in the middle chunk", flip(at(11) + 1000), AgeFailure::PayloadDamaged, 11},
        {"a tag in the middle chunk", flip(at(12) - 1), AgeFailure::PayloadDamaged, 11},
        {"a byte of the first chunk", flip(at(0)), AgeFailure::PayloadDamaged, 0},
        {"a byte of chunk 13", flip(at(13) + 70), AgeFailure::PayloadDamaged, 13},
        {"cut after 15 full chunks", cut(at(15)), AgeFailure::PayloadTruncated, 14},
        {"cut inside chunk 9", cut(at(9) + 100), AgeFailure::PayloadDamaged, 9},
        {"cut before the last chunk's tag", cut(at(kMany) + 10), AgeFailure::PayloadTruncated,
         kMany},
    };
    for (const Row& row : rows) {
        for (const unsigned threads : {2u, 5u}) {
            for (const auto& split : kSplits) {
                const Opened opened = OpenOn(threads, row.sealed, split);
                ASSERT_TRUE(opened.failure) << row.name;
                EXPECT_EQ(*opened.failure, row.expected) << row.name << ", " << threads;
                const std::size_t good = row.goodChunks * kChunkSize;
                // Has to hold before the comparison below, which reads as many bytes of plain as
                // were released.
                ASSERT_EQ(opened.plain.size(), good) << row.name << ", " << threads;
                EXPECT_TRUE(std::equal(opened.plain.begin(), opened.plain.end(), plain.begin()))
                    << row.name;
            }
        }
    }
}

TEST(AgeParallelPayload, OpensAHeldPayloadAtItsOffset) {
    const Bytes plain = RandomPlaintext(7 * kChunkSize + 9, 4);
    Bytes file = RandomPlaintext(123, 5);  // what comes before the payload (a header)
    const Bytes sealed = SealOnOne(plain);
    file.insert(file.end(), sealed.begin(), sealed.end());
    std::uint64_t readEnd = 0;
    // Checks that no read goes past the end of the file, and keeps the highest end asked for, to
    // show that the payload was read to its last byte.
    const ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        ASSERT_LE(offset + into.size(), file.size());
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        readEnd = std::max<std::uint64_t>(readEnd, offset + into.size());
    };
    for (const unsigned threads : {1u, 4u}) {
        Collector out;
        EXPECT_EQ(OpenPayloadAt(KeyOf(1), read, 123, sealed.size(), threads, out.Sink()),
                  plain.size());
        EXPECT_EQ(out.bytes, plain);
        EXPECT_EQ(readEnd, file.size());
        // The size given is all that is read: one chunk less is a cut payload.
        Collector cutOut;
        try {
            // Takes off the final chunk, 9 bytes and a 16-byte tag. Seven full chunks remain; the
            // seventh was not sealed as last, so only six are released.
            OpenPayloadAt(KeyOf(1), read, 123, sealed.size() - plain.size() % kChunkSize - kTagSize,
                          threads, cutOut.Sink());
            ADD_FAILURE() << "a cut payload opened";
        } catch (const AgeError& e) {
            EXPECT_EQ(e.failure(), AgeFailure::PayloadTruncated);
        }
        EXPECT_EQ(cutOut.bytes.size(), 6 * kChunkSize);
    }
    // A failing read ends the opening with its own error, after what checked before it.
    struct ReadFailed : std::exception {};
    // Chunk 3 begins at file offset 196795 and chunk 4 at 262347, so the limit falls between their
    // starts.
    const ReadAt failing = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > 200000) throw ReadFailed();
        read(offset, into);
    };
    Collector out;
    EXPECT_THROW(OpenPayloadAt(KeyOf(1), failing, 123, sealed.size(), 4, out.Sink()), ReadFailed);
    // How many chunks come out before the error is left open; they must be whole and match the
    // start of the plaintext.
    EXPECT_EQ(out.bytes.size() % kChunkSize, 0u);
    EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), plain.begin()));
}

TEST(AgeParallelPayload, ASinkThatFailsStopsTheStream) {
    const Bytes plain = RandomPlaintext(kMany * kChunkSize, 6);
    const Bytes sealed = SealOnOne(plain);
    for (const unsigned threads : {1u, 4u}) {
        int calls = 0;
        // Accepts three calls and throws on the fourth. The counter is shared by both halves of
        // the loop, hence the reset between them.
        const ByteSink failing = [&](std::span<const std::uint8_t>) {
            if (++calls == 4) throw std::runtime_error("disk full");
        };
        {
            ParallelPayloadEncryptor encryptor(KeyOf(1), NonceOf(1), threads, failing);
            // The sink's error may surface in Write or in Finish, so both stand in one statement.
            // It must arrive as the sink threw it.
            EXPECT_THROW(
                {
                    encryptor.Write(plain);
                    encryptor.Finish();
                },
                std::runtime_error);
            // Once the sink has failed the stream is over, and further use is reported as a
            // logic_error, not as the old error again.
            EXPECT_THROW(encryptor.Write(plain), std::logic_error);
        }
        // Counted after the encryptor is destroyed, so its destructor must not have called the
        // sink again either.
        EXPECT_EQ(calls, 4);
        calls = 0;
        {
            ParallelPayloadDecryptor decryptor(KeyOf(1), threads, failing);
            EXPECT_THROW(
                {
                    decryptor.Write(sealed);
                    decryptor.Finish();
                },
                std::runtime_error);
            EXPECT_THROW(decryptor.Finish(), std::logic_error);
            EXPECT_FALSE(decryptor.complete());
        }
        EXPECT_EQ(calls, 4);
    }
}

}  // namespace
}  // namespace tresolin::age
