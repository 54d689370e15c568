#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tresolin/age/AgeArmor.h"
#include "tresolin/age/AgeFormat.h"
#include "tresolin/age/AgeRecipients.h"
#include "tresolin/age/AgeStream.h"
#include "tresolin/age/ParallelPayload.h"

namespace tresolin::age {

// A whole age file written from a plaintext given in any split: the header for the recipients,
// then the payload, armoured when asked. Constant memory. The payload is sealed on `threads`
// threads (ParallelPayload.h); the sink is called on the caller's thread only.
class AgeEncryptor {
public:
    // With a new random file key.
    AgeEncryptor(std::span<const Recipient* const> recipients, bool armor, ByteSink sink,
                 unsigned threads = 1);
    // With a file key the caller holds (to open what was written again, see AgeDecryptor).
    AgeEncryptor(std::span<const Recipient* const> recipients, const FileKey& fileKey, bool armor,
                 ByteSink sink, unsigned threads = 1);
    AgeEncryptor(const AgeEncryptor&) = delete;
    AgeEncryptor& operator=(const AgeEncryptor&) = delete;

    void Write(std::span<const std::uint8_t> plain);
    void Finish();

    // The file key the header wraps: kept by a caller that reads the written file back
    // (VerifyAgeFile) before it replaces anything with it.
    const FileKey& fileKey() const { return fileKey_; }
    std::uint64_t plaintextSize() const { return payload_->plaintextSize(); }

private:
    void Emit(std::span<const std::uint8_t> bytes);

    FileKey fileKey_;
    ByteSink sink_;
    std::optional<ArmorWriter> armor_;
    std::string header_;
    std::optional<ParallelPayloadEncryptor> payload_;
    bool headerWritten_ = false;
};

// The longest header a reader takes.
inline constexpr std::size_t kMaxHeaderSize = 16u << 20;

// A whole age file read from bytes given in any split, binary or armoured (told by its first
// bytes): the header is parsed and opened, then the payload's chunks go to the sink, each only
// after its tag checked. Finish throws unless the file was complete and intact. Every failure
// is an AgeError with its reason. Memory stays bounded: one chunk, and a header of at most
// kMaxHeaderSize. The identities are the caller's and must outlive it. The payload is opened on
// `threads` threads, the sink called on the caller's thread only.
class AgeDecryptor {
public:
    AgeDecryptor(std::span<const Identity* const> identities, ByteSink sink, unsigned threads = 1);
    // With the file key a writer holds: the header's MAC and the payload are checked with it,
    // whatever the stanzas.
    AgeDecryptor(const FileKey& fileKey, ByteSink sink, unsigned threads = 1);
    AgeDecryptor(const AgeDecryptor&) = delete;
    AgeDecryptor& operator=(const AgeDecryptor&) = delete;

    void Write(std::span<const std::uint8_t> bytes);
    void Finish();

    bool complete() const { return payload_ && payload_->complete(); }
    std::uint64_t plaintextSize() const { return payload_ ? payload_->plaintextSize() : 0; }
    bool armored() const { return mode_ == Mode::Armored; }
    // The parsed header, once its bytes have come.
    const std::optional<Header>& header() const { return header_; }

private:
    enum class Mode { Undecided, Binary, Armored };
    void Binary(std::span<const std::uint8_t> bytes);
    void OpenHeader();

    std::vector<const Identity*> identities_;
    std::optional<FileKey> knownKey_;
    ByteSink sink_;
    Mode mode_ = Mode::Undecided;
    std::vector<std::uint8_t> leading_;  // white space before an armour, or the first bytes
    std::optional<ArmorReader> armor_;
    std::vector<std::uint8_t> headerBytes_;
    // Where the search for the MAC line goes on: the header is parsed once it has come, not
    // again with every line, so that a long header costs its length once.
    std::size_t macSearchFrom_ = 0;
    std::optional<Header> header_;
    unsigned threads_;
    std::optional<ParallelPayloadDecryptor> payload_;
};

}  // namespace tresolin::age
