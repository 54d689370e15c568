#pragma once

#include <cstdint>

#include "tresolin/age/AgeProbe.h"
#include "tresolin/age/AgeSecrets.h"
#include "tresolin/age/ParallelPayload.h"

namespace tresolin::age {

// A file written by AgeEncryptor, read back before it replaces anything: the caller keeps the
// file key the encryptor used, so the file opens without any identity or passphrase.
struct VerifiedAgeFile {
    bool armored = false;
    std::uint64_t plaintextSize = 0;
};

// Reads the fileSize bytes of an age file (binary or armoured) through read and opens them with
// fileKey: the header's MAC, every chunk's tag, the final chunk and the end. The plaintext goes
// to the sink in order, each chunk only after its tag checked (a digest, to compare with what
// was sealed). Throws the AgeError of the first fault (HeaderMac for a changed header,
// PayloadDamaged, PayloadTruncated, ...), and what read throws. Memory stays bounded: a few
// chunks per thread and the header.
VerifiedAgeFile VerifyAgeFile(const ReadAt& read, std::uint64_t fileSize, const FileKey& fileKey,
                              unsigned threads, ByteSink plaintext);

// What the first bytes of a file held for a run show (ProbeAge on up to kProbeSize of them).
inline constexpr std::size_t kProbeSize = 64 * 1024;
AgeProbe ProbeAgeAt(const ReadAt& read, std::uint64_t fileSize);

}  // namespace tresolin::age
