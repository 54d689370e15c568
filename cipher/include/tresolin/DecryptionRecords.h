#pragma once
// What a decryption in place removes and cannot give back: the file header, with the key
// positions and the mode the body was encrypted with. Decrypted with a wrong key, a file
// is noise, and without those bytes there is no way back; with them, encrypting the noise
// once more with the same wrong key and the same header gives the encrypted file back to
// the byte. So before a decryption replaces a file, its header is recorded, with the file,
// its size and the key file, one line per decryption, in the rescue folder (owner-only):
//   records<TAB>time<TAB>size<TAB>header in hex<TAB>plain|encrypted<TAB>key file<TAB>file
//   [<TAB>key file's digest<TAB>decrypted file's digest[<TAB>migrated
//    | <TAB>rekeyed<TAB>new key file<TAB>plain|encrypted<TAB>new key file's digest]]
// Names are stored with \\, \t, \n and \r escaped; the digests (StreamDigest.h, 16 hex
// digits, "-" where unknown) tell undo whether the key file still holds that key and the file is
// still what the decryption wrote (lines written before them have none). A migration (the
// plaintext sealed into an age file, never written) is recorded as its decryption, the digest
// being the age file's, and marked "migrated": a program that knows no such mark reads no such
// line, and takes nothing back that it cannot. No key material is recorded: the header is in
// the encrypted file in the clear.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"
#include "tresolin/io/StateFolder.h"

namespace tresolin::records {

// A decryption refused because its record could not be written: the file is as it was.
// Cause() says why the record could not be written.
class NotRecorded : public io::IoError {
public:
    NotRecorded(const std::string& file, const io::IoError& cause);
    const io::IoError& Cause() const { return cause_; }

private:
    io::IoError cause_;
};

struct DecryptionRecord {
    std::string file;     // absolute, as the file layer spells it on disk
    std::string keyFile;  // absolute
    bool plainKey = false;
    std::vector<std::uint8_t> header;  // 12 or 36 bytes
    std::uint64_t encryptedSize = 0;
    std::string time;                            // UTC, ISO 8601
    std::optional<std::uint64_t> keyDigest;      // of the key file's bytes
    std::optional<std::uint64_t> writtenDigest;  // of the decrypted file's bytes
    // The decrypted bytes went into an age file (whose bytes writtenDigest sums up).
    bool migrated = false;
    // The decrypted bytes were encrypted at once with this key (a rekey), the file written
    // being that encryption.
    std::optional<std::string> newKeyFile;
    bool newPlainKey = false;
    std::optional<std::uint64_t> newKeyDigest;
};

// The records' file in the rescue folder; empty when there is no such folder.
std::string RecordsFile();

// One line of the records; the parts of `record` as a line reads back.
std::string LineOf(const DecryptionRecord& record);
std::optional<DecryptionRecord> RecordOf(const std::string& line);

// Adds `record` to the records (making the rescue folder where needed; the time is set
// here), synced before it returns, under a lock every run of this program takes. Throws
// io::IoError when it cannot be written. Past `kKeptBytes` twice over, the older half of the
// records is dropped, under the same lock.
inline constexpr std::uint64_t kKeptBytes = 4u << 20;
void Append(DecryptionRecord record);

// The record of one decryption in place while it runs: the records are tried before anything
// is decrypted, and the record is on disk before the decrypted file replaces the encrypted one.
// Throws NotRecorded where it cannot be written.
class Recorder {
public:
    // `file`: the file held, `encryptedSize` its size; the key file as the key was read from,
    // and the digest of its bytes (DigestOfFile).
    Recorder(const std::string& file, const std::string& keyFile, bool plainKey,
             std::optional<std::uint64_t> keyDigest, std::uint64_t encryptedSize);
    // Adds the record, with the header the decryption removed and the digest of what it wrote
    // (StreamDigest.h), once all is written.
    void Write(const std::uint8_t* header, std::size_t length, std::uint64_t writtenDigest);
    // The record is of a migration: what was written is an age file.
    void MarkMigration() { record_.migrated = true; }
    // Called over and over while the records' lock is held by another run; what it throws (a
    // cancel) ends the wait, the records as they were.
    void WhileWaiting(std::function<void()> wait) { whileWaiting_ = std::move(wait); }
    // The record is of a rekey to the key of `keyFile` (read so, of that digest).
    void MarkRekey(const std::string& keyFile, bool plainKey, std::optional<std::uint64_t> digest) {
        record_.newKeyFile = keyFile;
        record_.newPlainKey = plainKey;
        record_.newKeyDigest = digest;
    }
    // Makes it durable; the replacement calls it right before the decrypted file takes the
    // name (after the new file's own sync, which has mostly written the record already).
    void Sync();

private:
    std::string held_;
    std::optional<io::StateFolder> folder_;  // held from the start, checked once
    DecryptionRecord record_;
    io::File records_;
    std::function<void()> whileWaiting_;
};

// The digest of a whole file's bytes as a record keeps it; nothing when it cannot be read.
std::optional<std::uint64_t> DigestOfFile(const std::string& path);

// The newest record of each file (spelled as Append was given it), read once.
std::map<std::string, DecryptionRecord> LatestRecords();
// The newest record of `file`; nothing when none is kept.
std::optional<DecryptionRecord> LatestFor(const std::string& file);

// The size of the plain file that a decryption of `record` left, or nothing where the
// recorded size cannot be such a file's (an extended body of 4, 5 bytes over a multiple of 6).
std::optional<std::uint64_t> DecryptedSize(const DecryptionRecord& record);

}  // namespace tresolin::records
