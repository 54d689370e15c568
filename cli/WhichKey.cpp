#include "WhichKey.h"

#include <magic.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "FileFormat.h"
#include "KeyFileNames.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

namespace fs = std::filesystem;

// Judged are the first 4096 plain bytes: enough for every signature libmagic knows and for its
// text checks, and cheap enough to try twenty keys on a thousand files.
constexpr std::size_t kJudgedBytes = 4096;
constexpr std::size_t kEncodedJudgedBytes = kJudgedBytes / 4 * 6;
constexpr std::size_t kReadBytes = fileformat::kLongHeaderLength + kEncodedJudgedBytes;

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
    ~Handles() {
        if (description) magic_close(description);
        if (mime) magic_close(mime);
    }
};

ContentJudge::ContentJudge() : handles_(std::make_unique<Handles>()) {
    handles_->description = magic_open(MAGIC_NONE);
    handles_->mime = magic_open(MAGIC_MIME_TYPE);
    for (magic_t handle : {handles_->description, handles_->mime}) {
        if (handle == nullptr || magic_load(handle, nullptr) != 0) {
            throw std::runtime_error(Fill(Tr("libmagic's file types cannot be loaded: %1"),
                                          {handle ? magic_error(handle) : "out of memory"}));
        }
    }
}

ContentJudge::~ContentJudge() = default;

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
    // Random bytes are never text. Any other type must rest on a signature of a few bytes at
    // least: count the leading bytes whose change makes libmagic see another type.
    if (!mimeType.starts_with("text/")) {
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

KeyChooser::KeyChooser(std::vector<KeyCandidate> keys, ContentJudge& judge)
    : keys_(std::move(keys)), judge_(judge) {}

std::optional<std::string> KeyChooser::TryKey(TBaseCryption& key,
                                              const std::vector<std::uint8_t>& start,
                                              std::size_t headerLength, bool reachesEnd) {
    if (start.size() < headerLength) return std::nullopt;
    // As a decryption run starts: the working key afresh, turned by the header's positions.
    key.ResetWorkingKey();
    for (int t = 1; t <= 8; ++t) key.KeyOption().SetPos(t, start[static_cast<std::size_t>(2 + t)]);
    key.SetSetkeypos(TKeyGenerate::SETPOSITION);

    const std::uint8_t* body = start.data() + headerLength;
    const std::size_t available = start.size() - headerLength;
    std::array<std::uint8_t, kJudgedBytes + 8> plain;
    std::int64_t count;
    if (start[2] == fileformat::kModeExtended) {
        count = static_cast<std::int64_t>(std::min(available, kEncodedJudgedBytes));
        // Only a read that reached the end of the file may end in a tail.
        const bool atEnd = reachesEnd && count == static_cast<std::int64_t>(available);
        std::int64_t position = count;
        TBaseCryption::CompactBlock(body, plain.data(), atEnd, position, count);
    } else {
        count = static_cast<std::int64_t>(std::min(available, kJudgedBytes));
        std::copy_n(body, count, plain.begin());
    }
    key.DecryptBlock(plain.data(), static_cast<std::size_t>(count));
    return judge_.RecognisedType(plain.data(), static_cast<std::size_t>(count));
}

KeyChoice KeyChooser::Choose(const std::string& file) {
    std::vector<std::uint8_t> start(kReadBytes);
    {
        std::ifstream in(fs::path(file), std::ios::binary);
        if (!in) throw std::runtime_error(Tr("cannot be opened"));
        in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
        if (in.bad()) throw std::runtime_error(Tr("cannot be read"));
        start.resize(static_cast<std::size_t>(in.gcount()));
    }
    const bool reachesEnd = start.size() < kReadBytes;

    KeyChoice choice;
    const int code = fileformat::ClassifyHeader(start.data(), start.size());
    if (code == 0) {
        choice.how = Tr("no encrypted file with a header");
        return choice;
    }

    // The date names the key file; its content confirms it.
    const KeyCandidate* dateKey = nullptr;
    if (const auto date = HeaderKeyDate(start.data(), start.size())) {
        for (const KeyCandidate& key : keys_) {
            if (keyfiles::UpperAscii(fs::path(key.path).filename().string()) ==
                "KEY" + *date + ".CPR") {
                dateKey = &key;
                break;
            }
        }
    }
    if (dateKey) {
        choice.version = TKeyVersion::Ver111_119;
        if (auto type =
                TryKey(*dateKey->component, start, fileformat::kLongHeaderLength, reachesEnd)) {
            choice.key = dateKey;
            choice.how = Fill(Tr("date, content: %1"), {*type});
            return choice;
        }
    }

    // A 12-byte header may show the date mark by chance: its body byte 8 is 0xFF.
    std::vector<std::size_t> headerLengths = {fileformat::kShortHeaderLength};
    if (code >= 3) headerLengths.insert(headerLengths.begin(), fileformat::kLongHeaderLength);
    struct Hit {
        const KeyCandidate* key;
        std::size_t headerLength;
        std::string type;
    };
    std::vector<Hit> hits;
    for (const KeyCandidate& key : keys_) {
        for (const std::size_t headerLength : headerLengths) {
            if (&key == dateKey && headerLength == fileformat::kLongHeaderLength) continue;
            if (auto type = TryKey(*key.component, start, headerLength, reachesEnd)) {
                hits.push_back({&key, headerLength, *type});
                break;
            }
        }
    }
    if (dateKey) {
        if (hits.empty()) {
            // The type of the plain bytes is unknown to libmagic; the date alone names the key.
            choice.key = dateKey;
            choice.how = Tr("date");
        } else {
            choice.how = Fill(Tr("uncertain: the date names %1, the content %2"),
                              {dateKey->path, hits.front().key->path});
        }
        return choice;
    }
    if (hits.size() == 1) {
        choice.key = hits.front().key;
        choice.version = hits.front().headerLength == fileformat::kLongHeaderLength
                             ? TKeyVersion::Ver111_119
                             : TKeyVersion::Ver100_110;
        choice.how = Fill(Tr("content: %1"), {hits.front().type});
    } else if (hits.empty()) {
        choice.how = Tr("uncertain: no key gives a known file type");
    } else {
        choice.how =
            Fill(Tr("uncertain: %1 keys give known file types"), {std::to_string(hits.size())});
    }
    return choice;
}

std::vector<std::string> KeyFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = keyfiles::UpperAscii(entry.path().filename().string());
        if (name.size() > 4 && name.ends_with(".CPR")) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> HeaderKeyDate(const std::uint8_t* bytes, std::size_t count) {
    if (fileformat::ClassifyHeader(bytes, count) < 3) return std::nullopt;
    std::string date;
    for (std::size_t i = 12; i < 20; ++i) {
        const char c = static_cast<char>(bytes[i]);
        date += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? c : '?';
    }
    return date;
}

}  // namespace tresolin::cli
