#pragma once
// What a decryption in place removes and cannot give back: the file header, with the key
// positions and the mode the body was encrypted with. Decrypted with a wrong key, a file
// is noise, and without those bytes there is no way back; with them, encrypting the noise
// once more with the same wrong key and the same header gives the encrypted file back to
// the byte. So before a decryption replaces a file, its header is recorded, with the file,
// its size and the key file, one line per decryption, in the rescue folder (owner-only):
//   records<TAB>time<TAB>size<TAB>header in hex<TAB>plain|encrypted<TAB>key file<TAB>file
// Names are stored with \\, \t, \n and \r escaped. No key material is recorded: the
// header is in the encrypted file in the clear.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tresolin::records {

struct DecryptionRecord {
    std::string file;     // absolute, as the file layer spells it on disk
    std::string keyFile;  // absolute
    bool plainKey = false;
    std::vector<std::uint8_t> header;  // 12 or 36 bytes
    std::uint64_t encryptedSize = 0;
    std::string time;  // UTC, ISO 8601
};

// The records' file in the rescue folder; empty when there is no such folder.
std::string RecordsFile();

// One line of the records; the parts of `record` as a line reads back.
std::string LineOf(const DecryptionRecord& record);
std::optional<DecryptionRecord> RecordOf(const std::string& line);

// Adds `record` to the records (making the rescue folder where needed; the time is set
// here). Safe from several threads. Throws io::IoError when it cannot be written. Past
// `kKeptBytes` twice over, the older half of the records is dropped.
inline constexpr std::uint64_t kKeptBytes = 4u << 20;
void Append(DecryptionRecord record);

// The newest record of each file (spelled as Append was given it), read once.
std::map<std::string, DecryptionRecord> LatestRecords();
// The newest record of `file`; nothing when none is kept.
std::optional<DecryptionRecord> LatestFor(const std::string& file);

// The size of the plain file that a decryption of `record` left, or nothing where the
// recorded size cannot be such a file's (an extended body of 4, 5 bytes over a multiple of 6).
std::optional<std::uint64_t> DecryptedSize(const DecryptionRecord& record);

}  // namespace tresolin::records
