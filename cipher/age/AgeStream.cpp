/*
 * Seals a payload as a nonce followed by authenticated chunks, and opens it again, with input
 * arriving in pieces of arbitrary size. The nonce and the file key give one payload key; each
 * chunk's own nonce carries its index and a flag for the last chunk, so reordered, cut or extended
 * payloads fail to open. Encryptor and decryptor each hold back a chunk until they know whether
 * more follows, and pass results to a sink in order. Finish must be called, as it handles the
 * final chunk. The two size functions work out the same layout by arithmetic alone.
 */
#include "tresolin/age/AgeStream.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Hkdf.h"

namespace tresolin::age {
namespace {

using ChunkNonce = std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES>;

// Index 258 with last set gives byte 9 = 1, byte 10 = 2 and byte 11 = 1, the rest zero.
ChunkNonce MakeChunkNonce(std::uint64_t index, bool last) {
    ChunkNonce nonce{};
    // Bytes 0..10 are the counter, big-endian; an index fits in the low eight of them.
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(index >> (8 * i));
    nonce[11] = last ? 1 : 0;
    return nonce;
}

}  // namespace

std::uint64_t SealedPayloadSize(std::uint64_t plaintextSize) {
    // Empty plaintext still takes one chunk, so that there is a tag to check. Otherwise the
    // division rounds up: kChunkSize bytes make one chunk, one byte more makes two.
    const std::uint64_t chunks =
        plaintextSize == 0 ? 1 : (plaintextSize + kChunkSize - 1) / kChunkSize;
    return kPayloadNonceSize + plaintextSize + chunks * kTagSize;
}

std::optional<PayloadLayout> LayoutOfSealedPayload(std::uint64_t sealedSize) {
    // The smallest payload is the nonce and one empty chunk. Past this test, a rest of 0 means at
    // least one full chunk.
    if (sealedSize < kPayloadNonceSize + kTagSize) return std::nullopt;
    const std::uint64_t chunks = sealedSize - kPayloadNonceSize;
    const std::uint64_t full = chunks / kSealedChunkSize;
    const std::uint64_t rest = chunks % kSealedChunkSize;
    PayloadLayout layout;
    if (rest == 0) {
        layout.chunks = full;
        layout.lastSealedSize = kSealedChunkSize;
    } else {
        // A rest shorter than a tag is no chunk; a bare tag is an empty chunk, final only alone.
        if (rest < kTagSize || (rest == kTagSize && full > 0)) return std::nullopt;
        layout.chunks = full + 1;
        layout.lastSealedSize = static_cast<std::size_t>(rest);
    }
    // Each chunk carries one tag. Two full chunks and a rest of kTagSize + 5 give three chunks,
    // and their three tags come off the total.
    layout.plaintextSize = chunks - layout.chunks * kTagSize;
    return layout;
}

PayloadKey::PayloadKey(const FileKey& fileKey, const PayloadNonce& nonce) {
    // The payload key depends on both inputs: the same file key with another nonce gives an
    // unrelated key.
    HkdfSha256(fileKey.span(), nonce, "payload", key_.span());
}

// The caller must not seal two different plaintexts with the same index and flag under one key, as
// that would repeat a nonce. out receives plain.size() + kTagSize bytes.
void PayloadKey::SealChunk(std::uint64_t index, bool last, std::span<const std::uint8_t> plain,
                           std::span<std::uint8_t> out) const {
    if (plain.size() > kChunkSize || out.size() < plain.size() + kTagSize) {
        throw std::invalid_argument("SealChunk: chunk too long or output too short");
    }
    const ChunkNonce nonce = MakeChunkNonce(index, last);
    unsigned long long size = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &size, plain.data(), plain.size(),
                                              nullptr, 0, nullptr, nonce.data(), key_.data());
}

// Returns false when the tag does not match, but throws for sizes that the caller should have
// ruled out.
bool PayloadKey::OpenChunk(std::uint64_t index, bool last, std::span<const std::uint8_t> sealed,
                           std::span<std::uint8_t> out) const {
    if (sealed.size() < kTagSize || sealed.size() > kSealedChunkSize ||
        out.size() < sealed.size() - kTagSize) {
        throw std::invalid_argument("OpenChunk: chunk of an impossible size or output too short");
    }
    const ChunkNonce nonce = MakeChunkNonce(index, last);
    unsigned long long size = 0;
    // libsodium checks the tag before it writes any plaintext.
    return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &size, nullptr, sealed.data(),
                                                     sealed.size(), nullptr, 0, nonce.data(),
                                                     key_.data()) == 0;
}

namespace {
PayloadNonce RandomNonce() {
    PayloadNonce nonce;
    RandomBytes(nonce);
    return nonce;
}
}  // namespace

PayloadEncryptor::PayloadEncryptor(const FileKey& fileKey, ByteSink sink)
    : PayloadEncryptor(fileKey, RandomNonce(), std::move(sink)) {}

// For a nonce chosen by the caller. Using it again with the same file key would repeat the key and
// all chunk nonces, so it must be new for each payload.
PayloadEncryptor::PayloadEncryptor(const FileKey& fileKey, const PayloadNonce& nonce, ByteSink sink)
    : nonce_(nonce),
      key_(fileKey, nonce),
      sink_(std::move(sink)),
      held_(kChunkSize),
      sealed_(kSealedChunkSize) {}

void PayloadEncryptor::Write(std::span<const std::uint8_t> plain) {
    if (finished_) throw std::logic_error("PayloadEncryptor: Write after Finish");
    if (!nonceWritten_) {
        sink_(nonce_);
        nonceWritten_ = true;
    }
    while (!plain.empty()) {
        // A full chunk is sealed only when more follows: the last one carries the flag.
        if (heldSize_ == kChunkSize) SealHeld(false);
        // heldSize_ is below kChunkSize here, because a full buffer was sealed just above, so n is
        // at least 1 and the loop ends.
        const std::size_t n = std::min(plain.size(), kChunkSize - heldSize_);
        std::memcpy(held_.data() + heldSize_, plain.data(), n);
        heldSize_ += n;
        plaintextSize_ += n;
        plain = plain.subspan(n);
    }
}

void PayloadEncryptor::Finish() {
    if (finished_) return;
    // With no Write before it, the nonce still has to go out, followed by a single empty chunk.
    if (!nonceWritten_) {
        sink_(nonce_);
        nonceWritten_ = true;
    }
    // After a Write with data the buffer holds 1 to kChunkSize bytes, since a full chunk waits for
    // more. The final chunk is thus empty only when the whole plaintext is.
    SealHeld(true);
    finished_ = true;
    Wipe(held_.data(), held_.size());
}

void PayloadEncryptor::SealHeld(bool last) {
    key_.SealChunk(index_, last, held_.span().first(heldSize_), sealed_);
    ++index_;
    sink_(std::span<const std::uint8_t>(sealed_).first(heldSize_ + kTagSize));
    heldSize_ = 0;
}

// held_ has room for one byte more than a sealed chunk; that byte shows that the chunk before it
// is not the last.
PayloadDecryptor::PayloadDecryptor(const FileKey& fileKey, ByteSink sink)
    : fileKey_(fileKey), sink_(std::move(sink)), held_(kSealedChunkSize + 1), plain_(kChunkSize) {
    EnsureSodium();
}

void PayloadDecryptor::CheckUsable() const {
    if (failed_) throw std::logic_error("PayloadDecryptor: used after a failure");
    if (complete_) throw std::logic_error("PayloadDecryptor: used after Finish");
}

void PayloadDecryptor::Fail(AgeFailure failure, const char* what) {
    failed_ = true;
    // plain_ may hold plaintext of an earlier chunk, or of one that opened only with the other
    // flag.
    Wipe(plain_.data(), plain_.size());
    throw AgeError(failure, what);
}

void PayloadDecryptor::Write(std::span<const std::uint8_t> sealed) {
    CheckUsable();
    if (sealed.empty()) return;  // its data() may be null, which memcpy must not get
    // The nonce may arrive split over several calls. The key can be derived only once it is
    // complete, and what is left of this piece goes on to the chunks.
    if (nonceSize_ < kPayloadNonceSize) {
        const std::size_t n = std::min(sealed.size(), kPayloadNonceSize - nonceSize_);
        std::memcpy(nonce_.data() + nonceSize_, sealed.data(), n);
        nonceSize_ += n;
        sealed = sealed.subspan(n);
        if (nonceSize_ < kPayloadNonceSize) return;
        key_.emplace(fileKey_, nonce_);
    }
    while (!sealed.empty()) {
        const std::size_t n = std::min(sealed.size(), held_.size() - heldSize_);
        std::memcpy(held_.data() + heldSize_, sealed.data(), n);
        heldSize_ += n;
        sealed = sealed.subspan(n);
        // A full sealed chunk with a byte after it cannot be the final one.
        if (heldSize_ == held_.size()) {
            OpenHeld(kSealedChunkSize, false);
            // The extra byte is the first of the next chunk. The buffer is therefore never left
            // full, and Finish finds at most kSealedChunkSize bytes in it.
            held_[0] = held_[kSealedChunkSize];
            heldSize_ = 1;
        }
    }
}

// Chunks reach the sink before the end has been seen, so the output may be taken as the whole
// plaintext only after this returns.
void PayloadDecryptor::Finish() {
    CheckUsable();
    if (nonceSize_ < kPayloadNonceSize)
        Fail(AgeFailure::PayloadTruncated, "the age payload is cut off before its nonce");
    // Checked first because OpenChunk would throw invalid_argument, not AgeError, for a chunk
    // shorter than a tag.
    if (heldSize_ < kTagSize) {
        Fail(AgeFailure::PayloadTruncated, index_ == 0
                                               ? "the age payload has no chunk"
                                               : "the age payload is cut off: no final chunk");
    }
    OpenHeld(heldSize_, true);
    complete_ = true;
    Wipe(plain_.data(), plain_.size());
}

void PayloadDecryptor::OpenHeld(std::size_t size, bool last) {
    const std::span<const std::uint8_t> chunk(held_.data(), size);
    if (!key_->OpenChunk(index_, last, chunk, plain_.span())) {
        // Tell a cut or an appended file from a damaged one by trying the other flag.
        if (key_->OpenChunk(index_, !last, chunk, plain_.span())) {
            // A short chunk is never followed by another, so only a full one means a cut.
            if (last && size == kSealedChunkSize) {
                Fail(AgeFailure::PayloadTruncated, "the age payload is cut off after a full chunk");
            }
            if (!last)
                Fail(AgeFailure::PayloadTrailingData,
                     "data after the final chunk of the age payload");
        }
        Fail(AgeFailure::PayloadDamaged,
             "an age payload chunk failed its authentication (damaged or changed)");
    }
    const std::size_t plainSize = size - kTagSize;
    // The writer makes an empty chunk only for an empty payload, at index 0. LayoutOfSealedPayload
    // refuses the same shape by size.
    if (last && plainSize == 0 && index_ > 0) {
        Fail(AgeFailure::PayloadEmptyFinalChunk, "the age payload ends with an empty final chunk");
    }
    ++index_;
    plaintextSize_ += plainSize;
    // Reached only after the tag and the flag have been checked; an empty payload never calls the
    // sink.
    if (plainSize != 0) sink_(plain_.span().first(plainSize));
}

}  // namespace tresolin::age
