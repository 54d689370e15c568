#pragma once
// A checksum of a byte stream that does not depend on how the stream is cut into pieces: what
// a run read of its source, compared with the source read again; what a decryption wrote,
// compared by undo with the file it finds. It finds changes made by another program or by
// hand, not by an adversary (who could as well change the file after the run).
//
// Four lanes take turns word by word, so that the multiplications of one lane do not wait for
// the last one's: a run over a large file sums it up at the speed of memory.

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
            if (carried_ == kChunk) {
                Mix(carry_);
                carried_ = 0;
            }
        }
        // All of it went into the carry, which must stay.
        if (carried_ > 0) return;
        for (; count >= kChunk; bytes += kChunk, count -= kChunk) Mix(bytes);
        std::memcpy(carry_, bytes, count);
        carried_ = count;
    }

    std::uint64_t Value() const {
        std::uint64_t state = kSeed;
        for (const std::uint64_t lane : lanes_) state = (state ^ lane) * kPrime;
        for (std::size_t i = 0; i < carried_; ++i) {
            state = (state ^ carry_[i]) * kPrime;
        }
        return (state ^ (state >> 31)) * kPrime;
    }

private:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kChunk = 8 * kLanes;
    static constexpr std::uint64_t kPrime = 0x100000001b3u * 0x9E3779B97F4A7C15u;
    static constexpr std::uint64_t kSeed = 0xcbf29ce484222325u;

    void Mix(const std::uint8_t* chunk) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            std::uint64_t value;
            std::memcpy(&value, chunk + 8 * lane, 8);
            std::uint64_t& state = lanes_[lane];
            state = ((state << 27 | state >> 37) ^ value) * kPrime;
        }
    }

    std::uint64_t lanes_[kLanes] = {kSeed, kSeed + 1, kSeed + 2, kSeed + 3};
    std::uint8_t carry_[kChunk] = {};
    std::size_t carried_ = 0;
};

}  // namespace tresolin::io
