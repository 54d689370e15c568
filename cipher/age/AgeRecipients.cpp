/*
 * Wraps a file key into header stanzas and unwraps it again, for X25519 key pairs and for scrypt
 * passphrases. Both ways derive a 32-byte wrap key, from a shared secret or from a passphrase, and
 * seal the file key under it with ChaCha20-Poly1305. Wrap puts into the stanza what the other side
 * needs to derive the same wrap key: the ephemeral share, or the salt and work factor. Unwrap
 * checks the stanza's shape first, then derives and tries to open. A malformed stanza throws,
 * while a key that does not fit gives nullopt.
 */
#include "tresolin/age/AgeRecipients.h"

#include <sodium.h>

#include <algorithm>

#include "AgeBase64.h"
#include "Bech32.h"
#include "Hkdf.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

// Both labels go into key derivation, so changing a single byte of either makes existing files
// impossible to open.
constexpr std::string_view kX25519Info = "age-encryption.org/v1/X25519";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
// The 16-byte file key and its 16-byte tag, 32 bytes in all.
constexpr std::size_t kWrappedSize = 16 + crypto_aead_chacha20poly1305_ietf_ABYTES;

// Callers start with the stanza's name, which gives for example "bad X25519 stanza: it needs
// exactly one share".
[[noreturn]] void BadStanza(const std::string& why) {
    throw AgeError(AgeFailure::BadStanza, "bad " + why);
}

// The file key sealed under a wrap key, with the all-zero nonce (each wrap key seals once).
std::vector<std::uint8_t> SealFileKey(const Secret<32>& wrapKey, const FileKey& fileKey) {
    const std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
    std::vector<std::uint8_t> body(kWrappedSize);
    unsigned long long size = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), &size, fileKey.data(), fileKey.size(),
                                              nullptr, 0, nullptr, nonce.data(), wrapKey.data());
    return body;
}

// The body must be kWrappedSize long, which both Unwrap methods check first: decryption writes
// body.size() - 16 bytes and knows nothing of fileKey's size, so a 48-byte body would write 32
// bytes into 16. nullopt means the tag did not match; a wrong key and a damaged body look the same
// here.
std::optional<FileKey> OpenFileKey(const Secret<32>& wrapKey, std::span<const std::uint8_t> body) {
    const std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
    FileKey fileKey;
    unsigned long long size = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(fileKey.data(), &size, nullptr, body.data(),
                                                  body.size(), nullptr, 0, nonce.data(),
                                                  wrapKey.data()) != 0) {
        return std::nullopt;
    }
    return fileKey;
}

Secret<32> X25519WrapKey(const Secret<32>& shared, const std::array<std::uint8_t, 32>& share,
                         const std::array<std::uint8_t, 32>& recipient) {
    // The share fills bytes 0 to 31 and the recipient's public key bytes 32 to 63. Wrap and Unwrap
    // must both use this order, or they derive different wrap keys.
    std::array<std::uint8_t, 64> salt;
    std::copy(share.begin(), share.end(), salt.begin());
    std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
    Secret<32> wrapKey;
    HkdfSha256(shared.span(), salt, kX25519Info, wrapKey.span());
    return wrapKey;
}

// X25519; libsodium refuses the all-zero result itself, checked again here all the same.
Secret<32> SharedSecret(const Secret<32>& secret, const std::array<std::uint8_t, 32>& point) {
    Secret<32> shared;
    if (crypto_scalarmult(shared.data(), secret.data(), point.data()) != 0 ||
        sodium_is_zero(shared.data(), shared.size())) {
        throw AgeError(AgeFailure::ZeroSharedSecret,
                       "an X25519 share of low order (all-zero shared secret)");
    }
    return shared;
}

// The cost is N = 2^workFactor with r = 8 and p = 1, so scrypt needs about 1024 * N bytes: a
// factor of 18 takes 256 MiB, and each step up doubles it. The factor must be in range before it
// gets here, since the shift is undefined from 64 on.
Secret<32> ScryptWrapKey(const SecretBytes& passphrase, std::span<const std::uint8_t> salt,
                         int workFactor) {
    // The label goes before the random salt, so the stanza's 16 bytes alone are not the salt that
    // scrypt sees.
    std::vector<std::uint8_t> fullSalt(kScryptLabel.begin(), kScryptLabel.end());
    fullSalt.insert(fullSalt.end(), salt.begin(), salt.end());
    Secret<32> wrapKey;
    if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), fullSalt.data(),
                                              fullSalt.size(), std::uint64_t{1} << workFactor, 8, 1,
                                              wrapKey.data(), wrapKey.size()) != 0) {
        throw AgeError(AgeFailure::Sodium, "scrypt failed (not enough memory?)");
    }
    return wrapKey;
}

}  // namespace

X25519Recipient X25519Recipient::Parse(std::string_view text) {
    const Bech32Decoded decoded = DecodeBech32(text);
    // DecodeBech32 keeps the case of the prefix as written, so this comparison is case-sensitive.
    if (decoded.hrp != kX25519RecipientHrp) {
        throw AgeError(AgeFailure::BadBech32, "not an age1… recipient");
    }
    // A valid checksum says nothing about the length, and the copy below has room for 32 bytes
    // only.
    if (decoded.data.size() != 32)
        throw AgeError(AgeFailure::BadBech32, "an age1… recipient of the wrong length");
    std::array<std::uint8_t, 32> key;
    std::copy(decoded.data.begin(), decoded.data.end(), key.begin());
    return X25519Recipient(key);
}

std::string X25519Recipient::ToString() const {
    return EncodeBech32(kX25519RecipientHrp, publicKey_, false);
}

Stanza X25519Recipient::Wrap(const FileKey& fileKey) const {
    EnsureSodium();
    // A new ephemeral key for each call gives a new wrap key, which the fixed all-zero nonce
    // depends on. Its public half goes out as the share; the secret half is not kept, so the
    // sender cannot derive the wrap key again later.
    Secret<32> ephemeral;
    RandomBytes(ephemeral.span());
    std::array<std::uint8_t, 32> share;
    crypto_scalarmult_base(share.data(), ephemeral.data());
    const Secret<32> shared = SharedSecret(ephemeral, publicKey_);
    const Secret<32> wrapKey = X25519WrapKey(shared, share, publicKey_);
    return Stanza{"X25519", {EncodeBase64(share)}, SealFileKey(wrapKey, fileKey)};
}

// The public key is computed once and kept because Unwrap needs it for the salt of each stanza it
// tries.
X25519Identity::X25519Identity(const Secret<32>& secretKey) : secretKey_(secretKey) {
    EnsureSodium();
    crypto_scalarmult_base(publicKey_.data(), secretKey_.data());
}

X25519Identity X25519Identity::Generate() {
    // Random bytes will do as they are: X25519 clamps the scalar when it multiplies.
    Secret<32> key;
    RandomBytes(key.span());
    return X25519Identity(key);
}

X25519Identity X25519Identity::Parse(std::string_view text) {
    Bech32Decoded decoded = DecodeBech32(text);
    const SecretBytes data(decoded.data);
    // The decoded bytes are wiped before the prefix and length checks, as either of those may
    // throw and would leave a key behind in ordinary memory.
    Wipe(decoded.data.data(), decoded.data.size());
    if (decoded.hrp != kX25519IdentityHrp) {
        throw AgeError(AgeFailure::BadBech32, "not an AGE-SECRET-KEY-1… identity");
    }
    if (data.size() != 32)
        throw AgeError(AgeFailure::BadBech32, "an AGE-SECRET-KEY-1… identity of the wrong length");
    return X25519Identity(Secret<32>(std::span<const std::uint8_t, 32>(data.data(), 32)));
}

SecretBytes X25519Identity::ToString() const {
    // The text holds the secret key in an ordinary string, so it is wiped once out has been made
    // from it.
    std::string text = EncodeBech32(kX25519IdentityHrp, secretKey_.span(), true);
    SecretBytes out(text);
    Wipe(text.data(), text.size());
    return out;
}

std::optional<FileKey> X25519Identity::Unwrap(std::span<const Stanza> stanzas) const {
    for (const Stanza& stanza : stanzas) {
        // Stanzas of other types are passed over, so a header may mix them with X25519 ones.
        if (stanza.type != "X25519") continue;
        if (stanza.args.size() != 1) BadStanza("X25519 stanza: it needs exactly one share");
        const std::vector<std::uint8_t> share = DecodeBase64(stanza.args[0]);
        if (share.size() != 32) BadStanza("X25519 stanza: a share of the wrong length");
        // Checked before any work: a body of another length must not reach the AEAD.
        if (stanza.body.size() != kWrappedSize)
            BadStanza("X25519 stanza: a body of the wrong length");
        std::array<std::uint8_t, 32> point;
        std::copy(share.begin(), share.end(), point.begin());
        const Secret<32> shared = SharedSecret(secretKey_, point);
        const Secret<32> wrapKey = X25519WrapKey(shared, point, publicKey_);
        // A tag that does not match only means the stanza is for someone else, so the next one is
        // tried. A malformed X25519 stanza throws instead, even if a later stanza would have
        // opened.
        if (std::optional<FileKey> fileKey = OpenFileKey(wrapKey, stanza.body)) return fileKey;
    }
    return std::nullopt;
}

ScryptRecipient::ScryptRecipient(SecretBytes passphrase, int workFactor)
    : passphrase_(std::move(passphrase)), workFactor_(workFactor) {
    // An out-of-range factor is the calling code's mistake, not a fault in a file, hence
    // invalid_argument and not AgeError.
    if (workFactor < 1 || workFactor > kMaxScryptWorkFactor) {
        throw std::invalid_argument("scrypt work factor out of range");
    }
}

Stanza ScryptRecipient::Wrap(const FileKey& fileKey) const {
    EnsureSodium();
    // A fresh salt makes the wrap key differ between calls even with the same passphrase.
    std::array<std::uint8_t, 16> salt;
    RandomBytes(salt);
    const Secret<32> wrapKey = ScryptWrapKey(passphrase_, salt, workFactor_);
    return Stanza{
        "scrypt", {EncodeBase64(salt), std::to_string(workFactor_)}, SealFileKey(wrapKey, fileKey)};
}

ScryptIdentity::ScryptIdentity(SecretBytes passphrase, int maxWorkFactor)
    : passphrase_(std::move(passphrase)), maxWorkFactor_(maxWorkFactor) {
    EnsureSodium();
}

std::optional<FileKey> ScryptIdentity::Unwrap(std::span<const Stanza> stanzas) const {
    for (const Stanza& stanza : stanzas) {
        if (stanza.type != "scrypt") continue;
        // A passphrase file promises that only the passphrase opens it.
        if (stanzas.size() != 1)
            throw AgeError(AgeFailure::ScryptNotAlone, "a scrypt stanza beside another stanza");
        if (stanza.args.size() != 2) BadStanza("scrypt stanza: it needs a salt and a work factor");
        const std::vector<std::uint8_t> salt = DecodeBase64(stanza.args[0]);
        if (salt.size() != 16) BadStanza("scrypt stanza: a salt of the wrong length");
        const std::string& factor = stanza.args[1];
        // Accepts one spelling for each number: "18" passes, while "018", "+18" and "0" do not.
        if (factor.empty() || factor[0] < '1' || factor[0] > '9' ||
            !std::all_of(factor.begin(), factor.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            BadStanza("scrypt stanza: a work factor that is no plain decimal number");
        }
        // The file names its own cost, so the limit is applied before scrypt runs. The length test
        // comes first and keeps std::stoi from overflowing on a long run of digits; it also
        // refuses factors from 100 up, whatever maxWorkFactor_ says.
        if (factor.size() > 2 || std::stoi(factor) > maxWorkFactor_) {
            throw AgeError(AgeFailure::WorkFactorTooHigh,
                           "a scrypt work factor of " + factor.substr(0, 6) + " (at most " +
                               std::to_string(maxWorkFactor_) + " is accepted)");
        }
        if (stanza.body.size() != kWrappedSize)
            BadStanza("scrypt stanza: a body of the wrong length");
        const Secret<32> wrapKey = ScryptWrapKey(passphrase_, salt, std::stoi(factor));
        // Returned as it is, since this is the sole stanza: nullopt here means a wrong passphrase
        // or a damaged body.
        return OpenFileKey(wrapKey, stanza.body);
    }
    return std::nullopt;
}

}  // namespace tresolin::age
