#include "tresolin/age/AgeFile.h"

#include <algorithm>
#include <string_view>

#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

AgeEncryptor::AgeEncryptor(std::span<const Recipient* const> recipients, bool armor, ByteSink sink,
                           unsigned threads)
    : AgeEncryptor(recipients, NewFileKey(), armor, std::move(sink), threads) {}

AgeEncryptor::AgeEncryptor(std::span<const Recipient* const> recipients, const FileKey& fileKey,
                           bool armor, ByteSink sink, unsigned threads)
    : fileKey_(fileKey), sink_(std::move(sink)), header_(MakeHeader(recipients, fileKey)) {
    if (armor) armor_.emplace(sink_);
    payload_.emplace(fileKey_, threads,
                     [this](std::span<const std::uint8_t> bytes) { Emit(bytes); });
}

void AgeEncryptor::Emit(std::span<const std::uint8_t> bytes) {
    if (!headerWritten_) {
        headerWritten_ = true;
        Emit(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(header_.data()),
                                           header_.size()));
    }
    if (armor_) {
        armor_->Write(bytes);
    } else {
        sink_(bytes);
    }
}

void AgeEncryptor::Write(std::span<const std::uint8_t> plain) {
    payload_->Write(plain);
}

void AgeEncryptor::Finish() {
    payload_->Finish();
    if (armor_) armor_->Finish();
}

AgeDecryptor::AgeDecryptor(std::span<const Identity* const> identities, ByteSink sink,
                           unsigned threads)
    : identities_(identities.begin(), identities.end()),
      sink_(std::move(sink)),
      threads_(threads) {}

AgeDecryptor::AgeDecryptor(const FileKey& fileKey, ByteSink sink, unsigned threads)
    : knownKey_(fileKey), sink_(std::move(sink)), threads_(threads) {}

void AgeDecryptor::Write(std::span<const std::uint8_t> bytes) {
    if (mode_ == Mode::Undecided) {
        // A binary file starts with its version line at once; armour may follow white space.
        std::size_t i = 0;
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        leading_.insert(leading_.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(i));
        if (i == bytes.size()) return;
        if (bytes[i] == '-') {
            mode_ = Mode::Armored;
            armor_.emplace([this](std::span<const std::uint8_t> data) { Binary(data); });
            armor_->Write(leading_);
        } else {
            mode_ = Mode::Binary;
            Binary(leading_);
        }
        leading_.clear();
        leading_.shrink_to_fit();
    }
    if (mode_ == Mode::Armored) {
        armor_->Write(bytes);
    } else {
        Binary(bytes);
    }
}

void AgeDecryptor::Binary(std::span<const std::uint8_t> bytes) {
    if (payload_) {
        payload_->Write(bytes);
        return;
    }
    const bool prefixChecked = headerBytes_.size() >= kVersionPrefix.size();
    headerBytes_.insert(headerBytes_.end(), bytes.begin(), bytes.end());
    // The first bytes already tell another file, or hold a whole small header.
    if (!prefixChecked) {
        header_ = ParseHeader(headerBytes_, false);
        if (header_ && header_->size <= kMaxHeaderSize) {
            OpenHeader();
            return;
        }
    }
    // Otherwise the header is parsed once its last line, the MAC's ("---" at a line start),
    // has come whole.
    const std::span<const std::uint8_t> held(headerBytes_);
    static constexpr std::string_view kMacStart = "\n---";
    bool macLineWhole = false;
    if (macSearchFrom_ + kMacStart.size() <= held.size()) {
        const auto at = std::search(held.begin() + static_cast<std::ptrdiff_t>(macSearchFrom_),
                                    held.end(), kMacStart.begin(), kMacStart.end());
        if (at == held.end()) {
            // A MAC line may begin in the bytes still to come.
            macSearchFrom_ = held.size() - (kMacStart.size() - 1);
        } else {
            macSearchFrom_ = static_cast<std::size_t>(at - held.begin());
            macLineWhole = std::find(at + 1, held.end(), std::uint8_t{'\n'}) != held.end();
        }
    }
    // The reader holds the header whole, so a header is limited to keep memory bounded: no
    // real one comes near (a stanza takes about a hundred bytes).
    if (!macLineWhole) {
        if (headerBytes_.size() > kMaxHeaderSize) {
            throw AgeError(AgeFailure::MalformedHeader, "an age header longer than 16 MiB");
        }
        return;
    }
    header_ = ParseHeader(headerBytes_, false);
    if (header_) {
        if (header_->size > kMaxHeaderSize) {
            throw AgeError(AgeFailure::MalformedHeader, "an age header longer than 16 MiB");
        }
        OpenHeader();
        return;
    }
    // Not the header's end after all: the search goes on after that line.
    ++macSearchFrom_;
}

void AgeDecryptor::OpenHeader() {
    FileKey fileKey;
    if (knownKey_) {
        // The writer's own key: no stanza to open, but the MAC must still hold under it.
        const Header& header = *header_;
        class Known : public Identity {
        public:
            explicit Known(const FileKey& key) : key_(key) {}
            std::optional<FileKey> Unwrap(std::span<const Stanza>) const override { return key_; }

        private:
            FileKey key_;
        } known(*knownKey_);
        const Identity* identities[] = {&known};
        fileKey = age::OpenHeader(header, headerBytes_, identities);
    } else {
        fileKey = age::OpenHeader(*header_, headerBytes_, identities_);
    }
    const std::vector<std::uint8_t> rest(
        headerBytes_.begin() + static_cast<std::ptrdiff_t>(header_->size), headerBytes_.end());
    headerBytes_.resize(header_->size);
    payload_.emplace(fileKey, threads_, sink_);
    payload_->Write(rest);
}

void AgeDecryptor::Finish() {
    if (mode_ == Mode::Undecided)
        throw AgeError(AgeFailure::NotAgeFile, "an empty input is no age file");
    if (armor_) armor_->Finish();
    if (!payload_) {
        header_ = ParseHeader(headerBytes_, true);
        OpenHeader();
    }
    payload_->Finish();
}

}  // namespace tresolin::age
