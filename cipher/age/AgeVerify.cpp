#include "AgeVerify.h"

#include <algorithm>
#include <vector>

#include "tresolin/age/AgeFile.h"

namespace tresolin::age {

VerifiedAgeFile VerifyAgeFile(const ReadAt& read, std::uint64_t fileSize, const FileKey& fileKey,
                              unsigned threads, ByteSink plaintext) {
    // The decryptor with the writer's key checks the MAC over the header's own bytes, then
    // opens the payload; armour is told and taken off by it as for any reader.
    AgeDecryptor decryptor(fileKey, std::move(plaintext), threads);
    std::vector<std::uint8_t> buffer(4 * kSealedChunkSize);
    for (std::uint64_t at = 0; at < fileSize;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fileSize - at));
        const std::span<std::uint8_t> piece(buffer.data(), n);
        read(at, piece);
        decryptor.Write(piece);
        at += n;
    }
    decryptor.Finish();
    return VerifiedAgeFile{decryptor.armored(), decryptor.plaintextSize()};
}

AgeProbe ProbeAgeAt(const ReadAt& read, std::uint64_t fileSize) {
    std::vector<std::uint8_t> prefix(
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kProbeSize)));
    if (!prefix.empty()) read(0, prefix);
    return ProbeAge(prefix);
}

}  // namespace tresolin::age
