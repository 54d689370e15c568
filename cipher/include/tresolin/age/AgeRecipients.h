#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresolin/age/AgeFormat.h"
#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {

// Who a file key is wrapped for: one stanza of the header per recipient.
class Recipient {
public:
    virtual ~Recipient() = default;
    virtual Stanza Wrap(const FileKey& fileKey) const = 0;
};

// Who can unwrap it: the file key from the first stanza addressed to this identity, nullopt
// when none is. A stanza of the identity's type that breaks its rules is refused (AgeError),
// stanzas of other types are passed over.
class Identity {
public:
    virtual ~Identity() = default;
    virtual std::optional<FileKey> Unwrap(std::span<const Stanza> stanzas) const = 0;
};

inline constexpr std::string_view kX25519RecipientHrp = "age";
inline constexpr std::string_view kX25519IdentityHrp = "AGE-SECRET-KEY-";

// An X25519 public key, written age1… (Bech32, lower case).
class X25519Recipient : public Recipient {
public:
    explicit X25519Recipient(const std::array<std::uint8_t, 32>& publicKey)
        : publicKey_(publicKey) {}
    // Throws AgeError(BadBech32) for anything but an age1… key of 32 bytes.
    static X25519Recipient Parse(std::string_view text);
    std::string ToString() const;
    const std::array<std::uint8_t, 32>& publicKey() const { return publicKey_; }

    // A fresh ephemeral share per stanza; the body is the file key sealed with
    // HKDF(shared secret, share || recipient, "age-encryption.org/v1/X25519").
    Stanza Wrap(const FileKey& fileKey) const override;

private:
    std::array<std::uint8_t, 32> publicKey_;
};

// An X25519 secret key, written AGE-SECRET-KEY-1… (Bech32, upper case).
class X25519Identity : public Identity {
public:
    explicit X25519Identity(const Secret<32>& secretKey);
    static X25519Identity Generate();
    // Throws AgeError(BadBech32) for anything but an AGE-SECRET-KEY-1… key of 32 bytes; the
    // message never holds the text.
    static X25519Identity Parse(std::string_view text);
    // The secret key as text: a secret, wiped by the holder.
    SecretBytes ToString() const;
    X25519Recipient ToRecipient() const { return X25519Recipient(publicKey_); }

    std::optional<FileKey> Unwrap(std::span<const Stanza> stanzas) const override;

private:
    Secret<32> secretKey_;
    std::array<std::uint8_t, 32> publicKey_;
};

// The passphrase types: the stanza "-> scrypt <salt> <work factor>", the wrap key
// scrypt(N = 2^work factor, r = 8, p = 1) of the passphrase over
// "age-encryption.org/v1/scrypt" || salt. Such a stanza is always the header's only one.
inline constexpr int kDefaultScryptWorkFactor = 18;  // what age writes: about a second
inline constexpr int kMaxScryptWorkFactor = 22;      // what age accepts: 4 GiB of memory

class ScryptRecipient : public Recipient {
public:
    explicit ScryptRecipient(SecretBytes passphrase, int workFactor = kDefaultScryptWorkFactor);
    Stanza Wrap(const FileKey& fileKey) const override;

private:
    SecretBytes passphrase_;
    int workFactor_;
};

class ScryptIdentity : public Identity {
public:
    explicit ScryptIdentity(SecretBytes passphrase, int maxWorkFactor = kMaxScryptWorkFactor);
    // Refuses a work factor above the maximum before any work (WorkFactorTooHigh).
    std::optional<FileKey> Unwrap(std::span<const Stanza> stanzas) const override;

private:
    SecretBytes passphrase_;
    int maxWorkFactor_;
};

}  // namespace tresolin::age
