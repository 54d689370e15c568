#include "tresolin/age/AgeSecrets.h"

#include <sodium.h>

#include "tresolin/age/AgeError.h"

namespace tresolin::age {

void EnsureSodium() {
    // sodium_init is safe to call again, but once is enough; a static makes it once per process.
    static const int result = sodium_init();
    if (result < 0) throw AgeError(AgeFailure::Sodium, "libsodium could not be initialised");
}

void Wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) sodium_memzero(data, size);
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(std::span<std::uint8_t> out) {
    EnsureSodium();
    randombytes_buf(out.data(), out.size());
}

FileKey NewFileKey() {
    FileKey key;
    RandomBytes(key.span());
    return key;
}

}  // namespace tresolin::age
