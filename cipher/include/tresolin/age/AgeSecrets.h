#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tresolin::age {

// Starts libsodium once per process (thread-safe); throws AgeError(Sodium) when it cannot.
// Every entry point of the library calls it, so callers need not.
void EnsureSodium();

// Overwrites memory so that the compiler cannot drop it as a dead store.
void Wipe(void* data, std::size_t size) noexcept;

// Compares in time that does not depend on where the bytes differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Fills with bytes of the system's random source.
void RandomBytes(std::span<std::uint8_t> out);

// A fixed-size secret that wipes itself when it goes and wherever it was copied.
template <std::size_t N>
class Secret {
public:
    Secret() noexcept : bytes_{} {}
    explicit Secret(std::span<const std::uint8_t, N> from) noexcept {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = from[i];
    }
    Secret(const Secret& other) noexcept : bytes_(other.bytes_) {}
    Secret& operator=(const Secret& other) noexcept {
        bytes_ = other.bytes_;
        return *this;
    }
    ~Secret() { Wipe(bytes_.data(), N); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
    std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_);
    }
    bool operator==(const Secret& other) const noexcept {
        return ConstantTimeEqual(span(), other.span());
    }

private:
    std::array<std::uint8_t, N> bytes_;
};

// The 16 random bytes every stanza of a file wraps and the payload key comes from.
using FileKey = Secret<16>;

// A new file key from libsodium's random source.
FileKey NewFileKey();

// A byte string that wipes itself (passphrases, decoded secret keys, plaintext buffers).
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> from) : bytes_(from.begin(), from.end()) {}
    explicit SecretBytes(const std::string& from) : bytes_(from.begin(), from.end()) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            Wipe(bytes_.data(), bytes_.size());
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            Wipe(bytes_.data(), bytes_.size());
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { Wipe(bytes_.data(), bytes_.size()); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    std::span<std::uint8_t> span() noexcept { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tresolin::age
