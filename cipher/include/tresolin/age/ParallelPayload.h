#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "tresolin/age/AgeStream.h"

namespace tresolin::age {

// The payload's chunks are independent once the payload key is known, so they are sealed and
// opened on several threads. Memory stays bounded whatever the size: a window of threads + 2
// slots of four chunks in flight, each with its input and output buffer (5 MiB for 8 threads).
// The sink is called on the caller's thread only (in Write or Finish), with the chunks in order,
// so it needs no locking.
//
// threads <= 1 is the single-thread path (PayloadEncryptor, PayloadDecryptor) with no thread
// started; for a given key and nonce the bytes are the same whatever the thread count.
class ChunkLanes;

// The threads a run gives its payload: the cores, at most 8 (beyond that, the file's reads and
// writes on the caller's thread are what a run waits for).
unsigned DefaultPayloadThreads();

// As PayloadEncryptor: the nonce first, then each chunk once the next byte shows that it is
// not the last one; Finish seals the final chunk and releases all that is left.
class ParallelPayloadEncryptor {
public:
    ParallelPayloadEncryptor(const FileKey& fileKey, unsigned threads, ByteSink sink);
    ParallelPayloadEncryptor(const FileKey& fileKey, const PayloadNonce& nonce, unsigned threads,
                             ByteSink sink);
    ~ParallelPayloadEncryptor();
    ParallelPayloadEncryptor(const ParallelPayloadEncryptor&) = delete;
    ParallelPayloadEncryptor& operator=(const ParallelPayloadEncryptor&) = delete;

    void Write(std::span<const std::uint8_t> plain);
    void Finish();

    std::uint64_t plaintextSize() const { return plaintextSize_; }

private:
    void WriteNonce();

    PayloadNonce nonce_;
    ByteSink sink_;
    std::optional<PayloadEncryptor> single_;
    std::unique_ptr<ChunkLanes> lanes_;
    std::uint64_t plaintextSize_ = 0;
    bool nonceWritten_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

// As PayloadDecryptor: a chunk's plaintext goes to the sink only after its tag checked, and
// after every chunk before it; the first chunk that fails ends the stream with the AgeError the
// single-thread path gives for it, with nothing of it or after it released.
class ParallelPayloadDecryptor {
public:
    ParallelPayloadDecryptor(const FileKey& fileKey, unsigned threads, ByteSink sink);
    ~ParallelPayloadDecryptor();
    ParallelPayloadDecryptor(const ParallelPayloadDecryptor&) = delete;
    ParallelPayloadDecryptor& operator=(const ParallelPayloadDecryptor&) = delete;

    void Write(std::span<const std::uint8_t> sealed);
    void Finish();

    bool complete() const { return complete_; }
    std::uint64_t plaintextSize() const { return plaintextSize_; }

private:
    void CheckUsable() const;

    FileKey fileKey_;
    unsigned threads_;
    ByteSink sink_;
    std::optional<PayloadDecryptor> single_;
    PayloadNonce nonce_{};
    std::size_t nonceSize_ = 0;
    std::unique_ptr<ChunkLanes> lanes_;
    std::uint64_t plaintextSize_ = 0;
    bool complete_ = false;
    bool failed_ = false;
};

// Reads exactly into.size() bytes at offset, or throws (a held file read back, for instance).
using ReadAt = std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Opens the payload that takes the sealedSize bytes at offset of a source (its nonce first),
// releasing plaintext to the sink as ParallelPayloadDecryptor does. Returns the plaintext size;
// throws the decryptor's AgeErrors, and what read throws.
std::uint64_t OpenPayloadAt(const FileKey& fileKey, const ReadAt& read, std::uint64_t offset,
                            std::uint64_t sealedSize, unsigned threads, ByteSink sink);

}  // namespace tresolin::age
