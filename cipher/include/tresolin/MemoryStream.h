#pragma once
// An in-memory byte stream with a read/write position, as the stream modes of a file run use.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tresolin {

class TMemoryStream {
public:
    std::uint64_t Size() const { return data_.size(); }
    std::uint64_t Position() const { return position_; }
    void SetPosition(std::uint64_t position) { position_ = position; }
    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    void Clear() {
        data_.clear();
        position_ = 0;
    }

    // Writes at the position, growing the stream as needed; takes every byte.
    std::size_t Write(const void* buffer, std::size_t count) {
        if (count == 0) return 0;
        if (position_ + count > data_.size()) data_.resize(position_ + count);
        std::memcpy(data_.data() + position_, buffer, count);
        position_ += count;
        return count;
    }

    // Reads up to count bytes from the position.
    std::size_t Read(void* buffer, std::size_t count) {
        if (position_ >= data_.size()) return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, data_.size() - position_));
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

}  // namespace tresolin
