#pragma once
// Which key opens which file. The format carries no check of the key, so a wrong key
// decrypts to noise without a word. A file with the 36-byte header names its key's date, and
// key files are named after it (KEYyyyymmdd.cpr); beyond that, the first bytes of the file are
// decrypted in memory with every key of a folder, and a key whose result is a file type that
// libmagic recognises is the one. Nothing is ever written.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaseCryption.h"

namespace tresolin::cli {

// Tells recognised file types from noise, with libmagic.
class ContentJudge {
public:
    ContentJudge();
    ~ContentJudge();
    ContentJudge(const ContentJudge&) = delete;
    ContentJudge& operator=(const ContentJudge&) = delete;

    // libmagic's description of the bytes when it recognises their type with a signature that
    // random bytes do not match by chance; nothing for noise.
    std::optional<std::string> RecognisedType(const std::uint8_t* bytes, std::size_t count);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

struct KeyCandidate {
    std::string path;  // as found in the folder
    std::unique_ptr<TBaseCryption> component;
};

struct KeyChoice {
    const KeyCandidate* key = nullptr;  // nothing when no key can be named with certainty
    std::string how;                    // "Datum", "Inhalt: <type>", or why none was chosen
    TKeyVersion version = TKeyVersion::Ver100_110;  // the header length that fits the file
};

class KeyChooser {
public:
    // The keys, loaded once each, and the file type judge.
    KeyChooser(std::vector<KeyCandidate> keys, ContentJudge& judge);

    // Reads the header and the first bytes of `file` (read only) and names its key. Throws
    // std::exception when the file cannot be read.
    KeyChoice Choose(const std::string& file);

    const std::vector<KeyCandidate>& Keys() const { return keys_; }

private:
    std::optional<std::string> TryKey(TBaseCryption& key, const std::vector<std::uint8_t>& start,
                                      std::size_t headerLength, bool reachesEnd);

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
