// The parts of the file layer that are the same on every platform.

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "Changed.h"
#include "FileIO.h"
#include "WriteBehind.h"

namespace tresolin::io {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) CloseQuietly(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) CloseQuietly(handle_);
}

void ReplacementFile::WriteAll(const void* buffer, std::size_t count) {
    if (behind_) {
        behind_->Push(buffer, count);
        return;
    }
    WriteNow(buffer, count);
    if (written_ >= kWriteBehindFrom) {
        try {
            behind_ = std::make_unique<WriteBehind>(
                [this](const std::uint8_t* bytes, std::size_t n) { WriteNow(bytes, n); }, written_);
        } catch (const std::system_error&) {
            // No thread to be had (a limit on processes): the file is written here, as a small
            // one is.
        }
    }
}

void ReplacementFile::FinishWriting() {
    if (behind_) behind_->Finish();
}

void ReplacementFile::StopWriting() noexcept {
    behind_.reset();
}

void HeldFile::ReadExactly(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > identity_.size || count > identity_.size - offset) {
        throw IoError(EINVAL, "Lesen", Path(), "Lesen über das Dateiende hinaus");
    }
    file_.SeekTo(offset);
    if (file_.Read(buffer, count) != count) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Lesen", Path(), kChangedReason);
    }
    if (coarseTimes_) {
        // A run may read a piece twice (a decryption reads as much as the longer header, then
        // its data from the end of the shorter one): only what lies beyond is new.
        if (offset <= digested_ && offset + count > digested_) {
            const auto seen = static_cast<std::size_t>(digested_ - offset);
            digest_.Add(static_cast<const std::uint8_t*>(buffer) + seen, count - seen);
            digested_ = offset + count;
        } else if (offset > digested_) {
            digestInOrder_ = false;
        }
    }
}

void HeldFile::CheckContentUnchanged() const {
    // A run reads its source once, from the start on; one that did not leaves this to the
    // times.
    if (!coarseTimes_ || !digestInOrder_ || digested_ == 0) return;
    // By name: the run may have let go of the file already (it must, on FUSE file systems).
    File again = File::OpenExisting(Path(), File::Access::ReadOnly);
    StreamDigest digest;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
    for (std::uint64_t done = 0; done < digested_;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), digested_ - done));
        const std::size_t got = again.Read(buffer.data(), want);
        if (got == 0) break;
        digest.Add(buffer.data(), got);
        done += got;
        if (got < want) break;
    }
    if (digest.Value() != digest_.Value()) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

}  // namespace tresolin::io
