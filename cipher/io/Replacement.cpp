// The parts of ReplacementFile that are the same on every platform.

#include "FileIO.h"
#include "WriteBehind.h"

namespace tresolin::io {

void ReplacementFile::WriteAll(const void* buffer, std::size_t count) {
    if (behind_) {
        behind_->Push(buffer, count);
        return;
    }
    WriteNow(buffer, count);
    if (written_ >= kWriteBehindFrom) {
        behind_ = std::make_unique<WriteBehind>(
            [this](const std::uint8_t* bytes, std::size_t n) { WriteNow(bytes, n); }, written_);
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
