#pragma once
// A checksum of a byte stream that does not depend on how the stream is cut into pieces: what
// a run read of its source, compared with the source read again. It finds changes made by
// another program, not by an adversary (who could as well change the file after the run).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tresolin::io {

class StreamDigest {
public:
    void Add(const void* data, std::size_t count) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (count > 0 && carried_ > 0) {
            carry_[carried_++] = *bytes++;
            --count;
            if (carried_ == 8) {
                Mix(carry_);
                carried_ = 0;
            }
        }
        for (; count >= 8; bytes += 8, count -= 8) Mix(bytes);
        std::memcpy(carry_, bytes, count);
        carried_ = count;
    }

    std::uint64_t Value() const {
        std::uint64_t state = state_;
        for (std::size_t i = 0; i < carried_; ++i) {
            state = (state ^ carry_[i]) * kPrime;
        }
        return (state ^ (state >> 31)) * kPrime;
    }

private:
    static constexpr std::uint64_t kPrime = 0x100000001b3u * 0x9E3779B97F4A7C15u;

    void Mix(const std::uint8_t* word) {
        std::uint64_t value;
        std::memcpy(&value, word, 8);
        state_ = ((state_ << 27 | state_ >> 37) ^ value) * kPrime;
    }

    std::uint64_t state_ = 0xcbf29ce484222325u;
    std::uint8_t carry_[8] = {};
    std::size_t carried_ = 0;
};

}  // namespace tresolin::io
