#include "tresolin/DecryptionRecords.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "tresolin/FileFormat.h"
#include "tresolin/RescueKeys.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/io/StateFolder.h"
#include "tresolin/io/StreamDigest.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::records {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "records";
constexpr const char* kFileName = "decryptions.tsv";

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = os::UtcTime(now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

constexpr const char* kLockName = "decryptions.lock";

std::vector<std::string> LinesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        lines.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
        start = i + 1;
    }
    if (start < bytes.size()) {
        lines.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start,
                           bytes.size() - start);
    }
    return lines;
}

// The newest records that fit in kKeptBytes, written beside and renamed over the old file:
// a failure leaves the old one whole. Called under the lock.
void DropOlderHalf(const io::StateFolder& folder) {
    const auto bytes = folder.ReadWhole(kFileName);
    if (!bytes) return;
    const std::vector<std::string> lines = LinesOf(*bytes);
    std::size_t first = lines.size();
    std::uint64_t kept = 0;
    while (first > 0 && kept + lines[first - 1].size() + 1 <= kKeptBytes) {
        kept += lines[--first].size() + 1;
    }
    std::vector<std::uint8_t> shorter;
    shorter.reserve(static_cast<std::size_t>(kept));
    for (std::size_t i = first; i < lines.size(); ++i) {
        shorter.insert(shorter.end(), lines[i].begin(), lines[i].end());
        shorter.push_back('\n');
    }
    folder.WriteWhole(kFileName, shorter, /*replace=*/true);
}

// "-" where it is not known (a key file that could not be read).
std::string DigestText(std::optional<std::uint64_t> known) {
    if (!known) return "-";
    std::uint64_t digest = *known;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, digest >>= 4)
        out[static_cast<std::size_t>(i)] = kDigits[digest & 15];
    return out;
}

std::optional<std::optional<std::uint64_t>> DigestOf(const std::string& text) {
    if (text == "-") return std::optional<std::uint64_t>();
    const auto bytes = FromHex(text);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    for (const std::uint8_t b : *bytes) value = value << 8 | b;
    return value;
}

// Adds `record` (its time set here) under the lock every run of ours takes, and trims the
// records past their bound under the same lock; returns the records file for the caller to
// sync outside the lock, so that the runs of a batch wait for their syncs side by side, not
// one after another (a trim meanwhile takes the line into its own synced file).
io::File AppendUnsynced(const std::optional<io::StateFolder>& folder, DecryptionRecord record,
                        const std::function<void()>& whileWaiting = {}) {
    record.time = UtcNow();
    // One writer at a time among all our runs: a trim by one must not drop what another
    // appends meanwhile.
    io::File lock = folder->Lock(kLockName, whileWaiting);
    std::uint64_t size = 0;
    io::File records = folder->AppendLine(kFileName, LineOf(record) + '\n', size);
    if (size > 2 * kKeptBytes) {
        // Housekeeping: the record is in the file already, and the next append tries again.
        try {
            DropOlderHalf(*folder);
        } catch (const io::IoError&) {
        }
    }
    lock.Close();
    return records;
}

}  // namespace

NotRecorded::NotRecorded(const std::string& file, const io::IoError& cause)
    : io::IoError(io::IoReason::Refused, cause.code().value(), "Entschlüsseln", file,
                  std::string("Die Entschlüsselung lässt sich nicht für „Rückgängig“ "
                              "festhalten (") +
                      cause.what() +
                      "); nichts wurde geändert. Mit XDG_STATE_HOME einen eigenen Ordner "
                      "angeben"),
      cause_(cause) {}

Recorder::Recorder(const std::string& file, const std::string& keyFile, bool plainKey,
                   std::optional<std::uint64_t> keyDigest, std::uint64_t encryptedSize)
    : held_(file) {
    try {
        folder_ = rescue::OpenFolder(/*create=*/true);
    } catch (const io::IoError& error) {
        throw NotRecorded(file, error);
    }
    record_.keyFile = keyFile;
    record_.plainKey = plainKey;
    record_.keyDigest = keyDigest;
    record_.file = io::OnDiskPath(file);
    if (record_.file.empty()) record_.file = file;
    record_.encryptedSize = encryptedSize;
}

void Recorder::Write(const std::uint8_t* header, std::size_t length, std::uint64_t writtenDigest) {
    record_.header.assign(header, header + length);
    record_.writtenDigest = writtenDigest;
    try {
        records_ = AppendUnsynced(folder_, record_, whileWaiting_);
    } catch (const io::IoError& error) {
        throw NotRecorded(held_, error);
    }
}

void Recorder::Sync() {
    try {
        records_.Sync();
        records_.Close();
    } catch (const io::IoError& error) {
        throw NotRecorded(held_, error);
    }
}

std::string RecordsFile() {
    const std::string folder = rescue::RescueFolder();
    if (folder.empty()) return {};
    return os::Utf8FromPath(os::PathFromUtf8(folder) / kFileName);
}

std::string LineOf(const DecryptionRecord& record) {
    return std::string(kTag) + '\t' + record.time + '\t' + std::to_string(record.encryptedSize) +
           '\t' + Hex(record.header) + '\t' + (record.plainKey ? "plain" : "encrypted") + '\t' +
           Escaped(record.keyFile) + '\t' + Escaped(record.file) +
           (record.keyDigest || record.writtenDigest || record.migrated || record.newKeyFile
                ? '\t' + DigestText(record.keyDigest) + '\t' + DigestText(record.writtenDigest)
                : std::string()) +
           (record.migrated ? std::string("\tmigrated") : std::string()) +
           (record.newKeyFile ? "\trekeyed\t" + Escaped(*record.newKeyFile) + '\t' +
                                    (record.newPlainKey ? "plain" : "encrypted") + '\t' +
                                    DigestText(record.newKeyDigest)
                              : std::string());
}

std::optional<DecryptionRecord> RecordOf(const std::string& line) {
    const std::vector<std::string> fields = Fields(line);
    if ((fields.size() != 7 && fields.size() != 9 && fields.size() != 10 && fields.size() != 13) ||
        fields[0] != kTag) {
        return std::nullopt;
    }
    if (fields.size() == 10 && fields[9] != "migrated") return std::nullopt;
    if (fields.size() == 13 &&
        (fields[9] != "rekeyed" || (fields[11] != "plain" && fields[11] != "encrypted"))) {
        return std::nullopt;
    }
    DecryptionRecord record;
    record.time = fields[1];
    try {
        std::size_t used = 0;
        record.encryptedSize = std::stoull(fields[2], &used);
        if (used != fields[2].size()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto header = FromHex(fields[3]);
    if (!header || (header->size() != fileformat::kShortHeaderLength &&
                    header->size() != fileformat::kLongHeaderLength)) {
        return std::nullopt;
    }
    record.header = *header;
    if (fields[4] != "plain" && fields[4] != "encrypted") return std::nullopt;
    record.plainKey = fields[4] == "plain";
    const auto keyFile = Unescaped(fields[5]);
    const auto file = Unescaped(fields[6]);
    if (!keyFile || !file || keyFile->empty() || file->empty()) return std::nullopt;
    record.keyFile = *keyFile;
    record.file = *file;
    if (fields.size() >= 9) {
        const auto keyDigest = DigestOf(fields[7]);
        const auto writtenDigest = DigestOf(fields[8]);
        if (!keyDigest || !writtenDigest) return std::nullopt;
        record.keyDigest = *keyDigest;
        record.writtenDigest = *writtenDigest;
    }
    record.migrated = fields.size() == 10;
    if (fields.size() == 13) {
        const auto newKeyFile = Unescaped(fields[10]);
        const auto newKeyDigest = DigestOf(fields[12]);
        if (!newKeyFile || newKeyFile->empty() || !newKeyDigest) return std::nullopt;
        record.newKeyFile = *newKeyFile;
        record.newPlainKey = fields[11] == "plain";
        record.newKeyDigest = *newKeyDigest;
    }
    return record;
}

void Append(DecryptionRecord record) {
    io::File records = AppendUnsynced(rescue::OpenFolder(/*create=*/true), std::move(record));
    records.Sync();
    records.Close();
}

std::optional<std::uint64_t> DigestOfFile(const std::string& path) {
    try {
        io::ReadingFile file(path);
        io::StreamDigest digest;
        std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
        for (std::uint64_t at = 0;;) {
            const std::size_t got = file.ReadAt(at, buffer.data(), buffer.size());
            if (got == 0) break;
            digest.Add(buffer.data(), got);
            at += got;
        }
        return digest.Value();
    } catch (const io::IoError&) {
        return std::nullopt;
    }
}

std::map<std::string, DecryptionRecord> LatestRecords() {
    std::map<std::string, DecryptionRecord> latest;
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        const std::optional<io::StateFolder> folder = rescue::OpenFolder(/*create=*/false);
        if (folder) bytes = folder->ReadWhole(kFileName);
    } catch (const io::IoError&) {
        // Records in a folder that is not the user's own are nobody's to trust.
        return latest;
    }
    if (!bytes) return latest;
    for (const std::string& line : LinesOf(*bytes)) {
        if (auto record = RecordOf(line)) latest.insert_or_assign(record->file, std::move(*record));
    }
    return latest;
}

std::optional<DecryptionRecord> LatestFor(const std::string& file) {
    auto latest = LatestRecords();
    const auto found = latest.find(file);
    if (found == latest.end()) return std::nullopt;
    return std::move(found->second);
}

std::optional<std::uint64_t> DecryptedSize(const DecryptionRecord& record) {
    if (record.encryptedSize < record.header.size()) return std::nullopt;
    const std::uint64_t body = record.encryptedSize - record.header.size();
    if (record.header.size() < 3 || record.header[2] != fileformat::kModeExtended) return body;
    if (!fileformat::IsExtendedBodySize(body)) return std::nullopt;
    return fileformat::PlainBodySize(body);
}

}  // namespace tresolin::records
