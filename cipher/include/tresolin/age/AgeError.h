#pragma once

#include <stdexcept>
#include <string>

namespace tresolin::age {

// Why an age file, key or text was refused. Front ends word their lines by this, never by the
// message, which is for logs and tests and never holds a secret.
enum class AgeFailure {
    BadBase64,   // not canonical base64 (padding, stray bits, other characters)
    BadBech32,   // checksum, mixed case, wrong prefix or length of an age1/AGE-SECRET-KEY-1 key
    NotAgeFile,  // no version line of age, no armour
    UnsupportedVersion,      // age-encryption.org/ followed by another version than v1
    MalformedHeader,         // a line of the header breaks its grammar (a CR included)
    BadStanza,               // a stanza of a known type with wrong arguments or body
    ScryptNotAlone,          // a scrypt stanza beside another stanza
    WorkFactorTooHigh,       // scrypt work factor above what is accepted
    ZeroSharedSecret,        // X25519 gave the all-zero value (a low-order share)
    NoIdentityMatched,       // no identity opened any stanza: wrong key or passphrase
    HeaderMac,               // the header was changed (its MAC does not match the file key)
    PayloadDamaged,          // a chunk failed its tag
    PayloadTruncated,        // the payload ends before its final chunk
    PayloadEmptyFinalChunk,  // an empty final chunk after other chunks
    PayloadTrailingData,     // bytes after the final chunk
    BadArmor,                // armour lines, markers or padding not as written by age
    ArmorTrailingData,       // anything but white space after the end line
    BadKeyFile,              // a line of an identity or recipients file that is no key
    Sodium,                  // libsodium failed to start or refused an operation
};

class AgeError : public std::runtime_error {
public:
    AgeError(AgeFailure failure, const std::string& what)
        : std::runtime_error(what), failure_(failure) {}
    AgeFailure failure() const noexcept { return failure_; }

private:
    AgeFailure failure_;
};

}  // namespace tresolin::age
