#pragma once
// Which key opens which file. The format carries no check of the key, so a wrong key
// decrypts to noise without a word. A file with the 36-byte header names its key's date, and
// key files are named after it (KEYyyyymmdd.cpr); beyond that, the first bytes of the file are
// decrypted in memory with every key of a folder, and a key whose result is a file type that
// libmagic recognises is the one. Nothing is ever written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"

namespace tresolin::cli {

// Tells recognised file types from noise, with libmagic.
class ContentJudge {
public:
    ContentJudge();
    ~ContentJudge();
    ContentJudge(const ContentJudge&) = delete;
    ContentJudge& operator=(const ContentJudge&) = delete;

    // Whether this build can judge content at all (libmagic); without it nothing is recognised
    // and only a key that a file's header date names can be chosen.
    bool Available() const;

    // libmagic's description of the bytes when it recognises their type with a signature that
    // random bytes do not match by chance; nothing for noise.
    std::optional<std::string> RecognisedType(const std::uint8_t* bytes, std::size_t count);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// The first bytes of a file, as much as a judge needs (a header and 4 KiB of body), read only.
using fileformat::FileStart;
inline constexpr std::size_t kFileStartBytes = 36 + 4096 / 4 * 6;
// Throws std::exception when the file cannot be read.
inline FileStart ReadFileStart(const std::string& file) {
    return fileformat::ReadFileStart(file, kFileStartBytes);
}

// Decrypts the first 4 KiB of the body in memory, as a decryption run with `key` and its
// KeyVersion would (header length from the file, positions from its header), and returns the
// judge's strong verdict on them. Changes the key's working state, nothing else.
std::optional<std::string> JudgeDecryptedStart(TBaseCryption& key, ContentJudge& judge,
                                               const FileStart& start);

struct KeyCandidate {
    std::string path;  // as found in the folder
    std::unique_ptr<TBaseCryption> component;
    bool plainKey = false;  // read unencrypted
};

struct KeyChoice {
    const KeyCandidate* key = nullptr;  // nothing when no key can be named with certainty
    std::string how;                    // "Datum", "Inhalt: <type>", or why none was chosen
    TKeyVersion version = TKeyVersion::Ver100_110;  // the header length that fits the file
    bool plain = false;  // no header of either format: a file that is not encrypted
};

class KeyChooser {
public:
    // The keys, loaded once each, and the file type judge.
    KeyChooser(std::vector<KeyCandidate> keys, ContentJudge& judge);

    // Reads the header and the first bytes of `file` (read only) and names its key, only when
    // sure: a key whose date name contradicts the header's date is never tried; the header's
    // date names a key when one key has it, the content must agree or be unknown; otherwise
    // exactly one key (the same key in several files counts once) must give a strong verdict.
    // Throws std::exception when the file cannot be read.
    KeyChoice Choose(const std::string& file);

    const std::vector<KeyCandidate>& Keys() const { return keys_; }

private:
    std::vector<KeyCandidate> keys_;
    ContentJudge& judge_;
};

// Key files of a folder: its regular files whose names end in ".cpr" in any letter case,
// sorted by name.
std::vector<std::string> KeyFilesIn(const std::string& folder);

// The key date that a 36-byte header carries (bytes 12..19), for display: characters that are
// not printable ASCII are shown as "?". Nothing when the bytes hold no such header.
std::optional<std::string> HeaderKeyDate(const std::uint8_t* bytes, std::size_t count);

}  // namespace tresolin::cli
