#include "DecryptionRecords.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "FileFormat.h"
#include "FileIO.h"
#include "RescueKeys.h"
#include "os/Utf8Path.h"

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
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::vector<std::string> LinesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The newest records that fit in kKeptBytes, written beside and renamed over the old file:
// a failure leaves the old one whole.
void DropOlderHalf(const fs::path& path) {
    const std::vector<std::string> lines = LinesOf(path);
    std::size_t first = lines.size();
    std::uint64_t kept = 0;
    while (first > 0 && kept + lines[first - 1].size() + 1 <= kKeptBytes) {
        kept += lines[--first].size() + 1;
    }
    fs::path shorter = path;
    shorter += ".new";
    {
        std::ofstream out(shorter, std::ios::binary | std::ios::trunc);
        for (std::size_t i = first; i < lines.size(); ++i) out << lines[i] << '\n';
        out.flush();
        if (!out) return;
    }
    std::error_code ec;
    fs::permissions(shorter, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    fs::rename(shorter, path, ec);
    if (ec) fs::remove(shorter, ec);
}

std::mutex g_appending;

}  // namespace

std::string RecordsFile() {
    const std::string folder = rescue::RescueFolder();
    if (folder.empty()) return {};
    return os::Utf8FromPath(os::PathFromUtf8(folder) / kFileName);
}

std::string LineOf(const DecryptionRecord& record) {
    return std::string(kTag) + '\t' + record.time + '\t' + std::to_string(record.encryptedSize) +
           '\t' + Hex(record.header) + '\t' + (record.plainKey ? "plain" : "encrypted") + '\t' +
           Escaped(record.keyFile) + '\t' + Escaped(record.file);
}

std::optional<DecryptionRecord> RecordOf(const std::string& line) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() != 7 || fields[0] != kTag) return std::nullopt;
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
    return record;
}

void Append(DecryptionRecord record) {
    record.time = UtcNow();
    std::string line = LineOf(record) + '\n';
    const std::lock_guard lock(g_appending);
    const std::string folder = rescue::RescueFolder();
    rescue::EnsureFolder(folder);
    const fs::path path = os::PathFromUtf8(RecordsFile());
    // A run killed in the middle of its line left it unended: this record starts a line of its
    // own rather than be lost with it.
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            if (in.get() != '\n') line.insert(line.begin(), '\n');
        }
    }
    std::uint64_t size = 0;
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << line;
        out.flush();
        if (!out) {
            throw io::IoError(EIO, "Schreiben", RecordsFile(),
                              "Der Eintrag der Entschlüsselung ließ sich nicht schreiben");
        }
        size = static_cast<std::uint64_t>(out.tellp());
    }
    // The names of decrypted files are the owner's business; FAT ignores this.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    if (size > 2 * kKeptBytes) DropOlderHalf(path);
}

std::map<std::string, DecryptionRecord> LatestRecords() {
    std::map<std::string, DecryptionRecord> latest;
    const std::string records = RecordsFile();
    if (records.empty()) return latest;
    for (const std::string& line : LinesOf(os::PathFromUtf8(records))) {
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
    // 4 plain bytes become 6; the last (size mod 4) stay as they are.
    if (body % 6 >= 4) return std::nullopt;
    return 4 * (body / 6) + body % 6;
}

}  // namespace tresolin::records
