#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {

// The payload of an age file: a 16-byte nonce right after the header, then the plaintext in
// chunks of 64 KiB, each sealed with ChaCha20-Poly1305 (IETF) under
// HKDF-SHA-256(file key, salt = nonce, info "payload") and the 12-byte nonce
// counter (11 bytes, big-endian, from 0) || 0x01 for the final chunk, 0x00 before it. Only the
// final chunk may be shorter, and it is empty only when the whole plaintext is.
inline constexpr std::size_t kPayloadNonceSize = 16;
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;

// The bytes a payload of this many plaintext bytes takes, its nonce included.
std::uint64_t SealedPayloadSize(std::uint64_t plaintextSize);

// How a sealed payload of a known size (its nonce included) is laid out in chunks: the size
// alone tells where each chunk begins and which one is the final one, so chunks can be opened
// out of order (on several threads). nullopt for a size no payload has: a chunk shorter than
// its tag, an empty final chunk after others, or no chunk at all.
struct PayloadLayout {
    std::uint64_t chunks = 0;        // chunk i starts at kPayloadNonceSize + i × kSealedChunkSize
    std::size_t lastSealedSize = 0;  // of the final chunk, its tag included
    std::uint64_t plaintextSize = 0;
};
std::optional<PayloadLayout> LayoutOfSealedPayload(std::uint64_t sealedSize);

using PayloadNonce = std::array<std::uint8_t, kPayloadNonceSize>;

// The payload key of one file. Sealing and opening a chunk by its index need nothing else, so
// chunks can be spread over threads: the methods are const and share no state.
class PayloadKey {
public:
    PayloadKey(const FileKey& fileKey, const PayloadNonce& nonce);

    // Seals plain (at most kChunkSize bytes) into out, plain.size() + kTagSize bytes.
    void SealChunk(std::uint64_t index, bool last, std::span<const std::uint8_t> plain,
                   std::span<std::uint8_t> out) const;
    // Opens sealed (kTagSize to kSealedChunkSize bytes) into out, sealed.size() - kTagSize
    // bytes; false, out wiped, when the tag does not check under this index and flag.
    [[nodiscard]] bool OpenChunk(std::uint64_t index, bool last,
                                 std::span<const std::uint8_t> sealed,
                                 std::span<std::uint8_t> out) const;

private:
    Secret<32> key_;
};

// Receives the bytes a stream releases, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Seals a plaintext given in any split, in constant memory (one chunk): the nonce first, then
// each chunk once the next byte shows that it is not the last one; Finish seals the final chunk.
class PayloadEncryptor {
public:
    PayloadEncryptor(const FileKey& fileKey, ByteSink sink);  // a fresh random nonce
    PayloadEncryptor(const FileKey& fileKey, const PayloadNonce& nonce, ByteSink sink);

    void Write(std::span<const std::uint8_t> plain);
    void Finish();

    std::uint64_t plaintextSize() const { return plaintextSize_; }

private:
    void SealHeld(bool last);

    PayloadNonce nonce_;
    PayloadKey key_;
    ByteSink sink_;
    SecretBytes held_;  // plaintext of the chunk not yet sealed
    std::size_t heldSize_ = 0;
    std::vector<std::uint8_t> sealed_;
    std::uint64_t index_ = 0;
    std::uint64_t plaintextSize_ = 0;
    bool nonceWritten_ = false;
    bool finished_ = false;
};

// Opens a payload (its nonce first) given in any split, in constant memory: a chunk's plaintext
// goes to the sink only after its tag checked. Finish tells whether the payload was complete:
// it throws when it ended without a final chunk. Every failure is an AgeError (PayloadDamaged,
// PayloadTruncated, PayloadEmptyFinalChunk, PayloadTrailingData), and after one the decryptor
// takes nothing more.
class PayloadDecryptor {
public:
    PayloadDecryptor(const FileKey& fileKey, ByteSink sink);

    void Write(std::span<const std::uint8_t> sealed);
    void Finish();

    bool complete() const { return complete_; }
    std::uint64_t plaintextSize() const { return plaintextSize_; }

private:
    void OpenHeld(std::size_t size, bool last);
    [[noreturn]] void Fail(AgeFailure failure, const char* what);
    void CheckUsable() const;

    FileKey fileKey_;
    ByteSink sink_;
    PayloadNonce nonce_{};
    std::size_t nonceSize_ = 0;
    std::optional<PayloadKey> key_;
    std::vector<std::uint8_t> held_;  // sealed bytes of the chunk not yet opened, and one more
    std::size_t heldSize_ = 0;
    SecretBytes plain_;
    std::uint64_t index_ = 0;
    std::uint64_t plaintextSize_ = 0;
    bool complete_ = false;
    bool failed_ = false;
};

}  // namespace tresolin::age
