// The parts of the file layer that are the same on every platform.

#include <system_error>
#include <utility>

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

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

}  // namespace tresolin::io
