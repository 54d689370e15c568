// The block loops of every run, and runs whose source stays as it is: their result goes to
// the caller block by block, so a front end can show or copy the other form of a file without
// changing it and without holding it in memory. Both kinds share the loops, so the bytes, the
// block sizes and the tails are the same.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"

namespace tresolin {
namespace {

// Encryption reads 16387 groups of four; expanded they are 98322 bytes. Decryption of an
// expanded body reads 16386 groups of six. Both are whole groups, so only the last block of a
// source can have a tail.
constexpr std::size_t kRawBlock = 65548;
constexpr std::size_t kExpandedBlock = 98322;
constexpr std::size_t kEncodedReadBlock = 98316;

std::size_t Wanted(std::uint64_t position, std::uint64_t size, std::size_t block) {
    return position >= size
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(block, size - position));
}

}  // namespace

void TBaseCryption::EncryptBody(const SourceReader& read, std::uint64_t size, bool extended,
                                const ResultWriter& write) {
    std::vector<std::uint8_t> raw(kRawBlock, kFillByte);
    std::vector<std::uint8_t> encoded(kExpandedBlock, kFillByte);
    std::uint64_t done = 0;
    std::size_t count;
    do {
        std::fill(raw.begin(), raw.end(), kFillByte);
        const std::size_t wanted = Wanted(done, size, kRawBlock);
        count = wanted == 0 ? 0 : read(done, raw.data(), wanted);
        done += count;
        EncryptBlock(raw.data(), count);
        const std::uint8_t* bytes = raw.data();
        std::int64_t toWrite = static_cast<std::int64_t>(count);
        if (extended) {
            // A short read is the end of the source, and only there may a tail stand.
            const bool atEnd = count < kRawBlock || done >= size;
            std::int64_t readPos = static_cast<std::int64_t>(done);
            ExpandBlock(raw.data(), encoded.data(), atEnd, readPos, toWrite);
            bytes = encoded.data();
        }
        if (count > 0) write(bytes, static_cast<std::size_t>(toWrite));
        platform_.RunProgress(std::min(done, size), size);
        platform_.ProcessMessages();
    } while (count != 0);
}

void TBaseCryption::DecryptBody(const SourceReader& read, std::uint64_t start, std::uint64_t size,
                                bool extended, const ResultWriter& write) {
    std::vector<std::uint8_t> raw(kRawBlock, kFillByte);
    std::vector<std::uint8_t> encoded(kEncodedReadBlock, kFillByte);
    std::uint64_t readPos = start;
    std::int64_t count;
    do {
        std::fill(raw.begin(), raw.end(), kFillByte);
        std::fill(encoded.begin(), encoded.end(), kFillByte);
        if (!extended) {
            const std::size_t wanted = Wanted(readPos, size, kRawBlock);
            count = static_cast<std::int64_t>(wanted == 0 ? 0 : read(readPos, raw.data(), wanted));
            readPos += static_cast<std::uint64_t>(count);
        } else {
            const std::size_t wanted = Wanted(readPos, size, kEncodedReadBlock);
            const std::size_t n = wanted == 0 ? 0 : read(readPos, encoded.data(), wanted);
            readPos += n;
            const bool atEnd = n < kEncodedReadBlock || readPos >= size;
            auto position = static_cast<std::int64_t>(readPos);
            count = static_cast<std::int64_t>(n);
            CompactBlock(encoded.data(), raw.data(), atEnd, position, count);
            readPos = static_cast<std::uint64_t>(position);
        }
        DecryptBlock(raw.data(), static_cast<std::size_t>(count));
        if (count > 0) write(raw.data(), static_cast<std::size_t>(count));
        platform_.RunProgress(std::min(readPos, size), size);
        platform_.ProcessMessages();
    } while (count != 0);
}

void TBaseCryption::EncryptTo(const SourceReader& read, std::uint64_t size,
                              const ResultWriter& write) {
    const BusyGuard busy(*this);
    ResetWorkingKey();
    SetSetkeypos(TKeyGenerate::SETPOSITION);
    const auto header = fileformat::ComposeHeader(extendedkey_, *keyOption_, keyVersion_, keyDate_);
    const std::size_t headerLength = fileformat::HeaderLength(keyVersion_);
    if (headerLength > 0) write(header.data(), headerLength);
    EncryptBody(read, size, extendedkey_, write);
}

void TBaseCryption::DecryptTo(const std::string& sourceName, const SourceReader& read,
                              std::uint64_t size, const ResultWriter& write) {
    const BusyGuard busy(*this);
    ResetWorkingKey();
    fileformat::HeaderBytes header;
    header.fill(kFillByte);
    const std::size_t readable = keyVersion_ == TKeyVersion::V130_1xx ? 0 : header.size();
    const std::size_t wanted = Wanted(0, size, readable);
    std::size_t got = wanted == 0 ? 0 : read(0, header.data(), wanted);
    const std::size_t headerLength =
        fileformat::HeaderLengthOfFile(header.data(), got, keyVersion_);
    bool extended = extendedkey_;
    if (headerLength > 0) {
        // As in place: only a whole header is taken for one, its length the file's.
        if (fileformat::ClassifyHeader(header.data(), got) == 0) {
            throw io::IoError(io::IoReason::NotEncrypted, EINVAL, "Entschlüsseln", sourceName,
                              fileformat::kNoHeaderReason);
        }
    }
    TakeHeaderPositions(header.data(), headerLength, extended);
    got = std::min(got, headerLength);
    DecryptBody(read, got, size, extended, write);
}

void TBaseCryption::TakeHeaderPositions(const std::uint8_t* header, std::size_t headerLength,
                                        bool& extended) {
    if (headerLength == 0) return;
    extended = header[2] == fileformat::kModeExtended;
    for (int t = 1; t <= 8; ++t) keyOption_->SetPos(t, header[static_cast<std::size_t>(2 + t)]);
    SetSetkeypos(TKeyGenerate::SETPOSITION);
}

std::optional<std::vector<std::uint8_t>> TBaseCryption::DecryptedStart(
    const std::vector<std::uint8_t>& bytes, bool reachesEnd, std::size_t plainBytes) {
    const std::size_t headerLength =
        fileformat::HeaderLengthOfFile(bytes.data(), bytes.size(), keyVersion_);
    if (bytes.size() < headerLength) return std::nullopt;
    ResetWorkingKey();
    bool extended = extendedkey_;
    TakeHeaderPositions(bytes.data(), headerLength, extended);
    const std::uint8_t* body = bytes.data() + headerLength;
    const std::size_t available = bytes.size() - headerLength;
    // Room for the groups a block of the extended encoding may end in.
    std::vector<std::uint8_t> plain(plainBytes + 8);
    std::int64_t count;
    if (extended) {
        count = static_cast<std::int64_t>(std::min(available, plainBytes / 4 * 6));
        // Only a read that reached the end of the file may end in a tail.
        const bool atEnd = reachesEnd && count == static_cast<std::int64_t>(available);
        std::int64_t position = count;
        CompactBlock(body, plain.data(), atEnd, position, count);
    } else {
        count = static_cast<std::int64_t>(std::min(available, plainBytes));
        std::copy_n(body, count, plain.begin());
    }
    DecryptBlock(plain.data(), static_cast<std::size_t>(count));
    plain.resize(static_cast<std::size_t>(count));
    return plain;
}

}  // namespace tresolin
