#include "WhichKey.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "FileFormat.h"
#include "KeyFileNames.h"
#include "Messages.h"
#include "os/Utf8Path.h"

namespace tresolin::cli {
namespace {

namespace fs = std::filesystem;

// Judged are the first 4096 plain bytes: enough for every signature libmagic knows and for its
// text checks, and cheap enough to try twenty keys on a thousand files.
constexpr std::size_t kJudgedBytes = 4096;
constexpr std::size_t kEncodedJudgedBytes = kJudgedBytes / 4 * 6;
constexpr std::size_t kReadBytes = fileformat::kLongHeaderLength + kEncodedJudgedBytes;

}  // namespace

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
            if (keyfiles::UpperAscii(os::Utf8FromPath(os::PathFromUtf8(key.path).filename())) ==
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
    for (const fs::directory_entry& entry : fs::directory_iterator(os::PathFromUtf8(folder))) {
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = keyfiles::UpperAscii(os::Utf8FromPath(entry.path().filename()));
        if (name.size() > 4 && name.ends_with(".CPR")) found.push_back(os::Utf8FromPath(entry.path()));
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
