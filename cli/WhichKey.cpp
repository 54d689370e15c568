#include "WhichKey.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Messages.h"
#include "tresolin/FileFormat.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::cli {
namespace {

// Judged are the first 4096 plain bytes: enough for every signature libmagic knows and for its
// text checks, and cheap enough to try twenty keys on a thousand files.
constexpr std::size_t kJudgedBytes = 4096;
constexpr std::size_t kEncodedJudgedBytes = kJudgedBytes / 4 * 6;
constexpr std::size_t kReadBytes = kFileStartBytes;
static_assert(kReadBytes == fileformat::kLongHeaderLength + kEncodedJudgedBytes);

}  // namespace

std::optional<std::string> JudgeDecryptedStart(TBaseCryption& key, ContentJudge& judge,
                                               const FileStart& start) {
    const auto plain = key.DecryptedStart(start.bytes, start.reachesEnd, kJudgedBytes);
    if (!plain) return std::nullopt;
    return judge.RecognisedType(plain->data(), plain->size());
}

KeyChooser::KeyChooser(std::vector<KeyCandidate> keys, ContentJudge& judge)
    : keys_(std::move(keys)), judge_(judge) {}

KeyChoice KeyChooser::Choose(const std::string& file) {
    const FileStart start = ReadFileStart(file);
    const std::vector<std::uint8_t>& bytes = start.bytes;

    KeyChoice choice;
    if (fileformat::ClassifyHeader(bytes.data(), bytes.size()) == 0) {
        choice.how = Tr("no encrypted file with a header");
        return choice;
    }
    // The header's length is the file's; the version only tells the run which one it is.
    choice.version = fileformat::IsLongHeader(bytes.data(), bytes.size()) ? TKeyVersion::Ver111_119
                                                                          : TKeyVersion::Ver100_110;
    const std::optional<std::string> headerDate =
        fileformat::HeaderDate(bytes.data(), bytes.size());

    // The same key may lie in several files (a rescue copy beside its key file): it counts
    // once, as the first file that holds it.
    std::vector<const KeyCandidate*> distinct;
    for (const KeyCandidate& key : keys_) {
        if (headerDate && fileformat::KeyDateContradicts(key.component->KeyDate(), *headerDate))
            continue;
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const KeyCandidate* k) {
            return k->component->KeyBlock() == key.component->KeyBlock();
        });
        if (!seen) distinct.push_back(&key);
    }

    struct Hit {
        const KeyCandidate* key;
        std::string type;
    };
    std::vector<Hit> hits;
    std::vector<const KeyCandidate*> dated;
    for (const KeyCandidate* key : distinct) {
        if (headerDate && key->component->KeyDate() == *headerDate) dated.push_back(key);
        key->component->SetKeyVersion(choice.version);
        if (auto type = JudgeDecryptedStart(*key->component, judge_, start)) {
            hits.push_back({key, *type});
        }
    }

    if (dated.size() == 1) {
        const KeyCandidate* dateKey = dated.front();
        if (hits.empty()) {
            // The type of the plain bytes is unknown to libmagic; the date alone names the key.
            choice.key = dateKey;
            choice.how = judge_.Available() ? Tr("date") : Tr("date (no content check)");
        } else if (hits.size() == 1 && hits.front().key == dateKey) {
            choice.key = dateKey;
            choice.how = Fill(Tr("date, content: %1"), {hits.front().type});
        } else {
            const Hit& other = hits.front().key == dateKey ? hits.back() : hits.front();
            choice.how = Fill(Tr("uncertain: the date names %1, the content %2"),
                              {dateKey->path, other.key->path});
        }
        return choice;
    }
    if (hits.size() == 1) {
        choice.key = hits.front().key;
        choice.how = Fill(Tr("content: %1"), {hits.front().type});
    } else if (hits.empty() && !judge_.Available()) {
        choice.how =
            Tr("uncertain: the header's date names no single key, and this build has no "
               "content check");
    } else if (hits.empty()) {
        choice.how = headerDate && dated.empty()
                         ? Fill(Tr("uncertain: no key of the date %1, and no other key gives a "
                                   "known file type"),
                                {*headerDate})
                         : Tr("uncertain: no key gives a known file type");
    } else {
        choice.how =
            Fill(Tr("uncertain: %1 keys give known file types"), {std::to_string(hits.size())});
    }
    return choice;
}

std::vector<std::string> KeyFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    const io::WalkFolder held = io::WalkFolder::Open(folder);
    for (const std::string& name : held.Entries()) {
        const std::string upper = keyfiles::UpperAscii(name);
        if (upper.size() <= 4 || !upper.ends_with(".CPR")) continue;
        const std::string path = io::Join(folder, name);
        if (held.StatusOf(path).kind == io::EntryKind::Regular) found.push_back(path);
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
