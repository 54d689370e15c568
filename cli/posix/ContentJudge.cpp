// The file type judge of which-key, with libmagic.

#include <magic.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Messages.h"
#include "WhichKey.h"

namespace tresolin::cli {
namespace {

// Types that libmagic finds in random bytes now and then, measured over 20,000 random
// buffers: signatures of one or two bytes. Noise decrypted with a wrong key must not pass for
// a file; these are refused without a closer look.
constexpr std::array<std::string_view, 11> kChanceTypes = {
    "application/octet-stream",
    "application/zlib",
    "audio/x-mp4a-latm",
    "application/x-ibm-dsk",
    "audio/x-syx",
    "audio/vnd.dolby.dd-raw",
    "application/x-object",
    "image/x-award-bioslogo",
    "audio/x-hx-aac-adts",
    "application/vnd.hp-HPGL",
    "application/x-arc",
};

// A signature of fewer bytes than this is matched by noise too often to name a key by it; the
// shortest ones in real use (JPEG, MP3 with ID3) have three.
constexpr int kSignatureBytes = 3;
constexpr std::size_t kSignatureSearch = 32;

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

}  // namespace

struct ContentJudge::Handles {
    magic_t description = nullptr;
    magic_t mime = nullptr;
    magic_t encoding = nullptr;
    ~Handles() {
        if (description) magic_close(description);
        if (mime) magic_close(mime);
        if (encoding) magic_close(encoding);
    }
};

ContentJudge::ContentJudge() : handles_(std::make_unique<Handles>()) {
    handles_->description = magic_open(MAGIC_NONE);
    handles_->mime = magic_open(MAGIC_MIME_TYPE);
    handles_->encoding = magic_open(MAGIC_MIME_ENCODING);
    for (magic_t handle : {handles_->description, handles_->mime, handles_->encoding}) {
        if (handle == nullptr || magic_load(handle, nullptr) != 0) {
            throw std::runtime_error(Fill(Tr("libmagic's file types cannot be loaded: %1"),
                                          {handle ? magic_error(handle) : "out of memory"}));
        }
    }
}

ContentJudge::~ContentJudge() = default;

bool ContentJudge::Available() const {
    return true;
}

std::optional<std::string> ContentJudge::RecognisedType(const std::uint8_t* bytes,
                                                        std::size_t count) {
    if (count == 0) return std::nullopt;
    const char* mime = magic_buffer(handles_->mime, bytes, count);
    if (mime == nullptr) return std::nullopt;
    const std::string_view mimeType(mime);
    if (std::find(kChanceTypes.begin(), kChanceTypes.end(), mimeType) != kChanceTypes.end()) {
        return std::nullopt;
    }
    const char* description = magic_buffer(handles_->description, bytes, count);
    if (description == nullptr) return std::nullopt;
    const std::string text = OneLine(description);
    if (text == "data") return std::nullopt;
    // Text counts only as 7-bit ASCII or valid UTF-8, which 4 KiB of noise never are. The
    // guesses libmagic makes for other bytes ("ISO-8859 text", "Non-ISO extended-ASCII text",
    // UTF-16 without a mark, ...) are what a wrong key's output gets, and never count.
    if (mimeType.starts_with("text/")) {
        const char* encoding = magic_buffer(handles_->encoding, bytes, count);
        const std::string_view charset = encoding ? encoding : "";
        if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
    } else {
        // Any other type must rest on a signature of a few bytes at least: count the leading
        // bytes whose change makes libmagic see another type.
        const std::string type(mimeType);
        std::vector<std::uint8_t> probe(bytes, bytes + count);
        int signatureBytes = 0;
        for (std::size_t i = 0; i < std::min(count, kSignatureSearch); ++i) {
            probe[i] ^= 0x5A;
            const char* changed = magic_buffer(handles_->mime, probe.data(), probe.size());
            probe[i] = bytes[i];
            if (changed == nullptr || type != changed) {
                if (++signatureBytes == kSignatureBytes) break;
            }
        }
        if (signatureBytes < kSignatureBytes) return std::nullopt;
    }
    return text;
}

}  // namespace tresolin::cli
