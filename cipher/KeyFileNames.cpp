#include "tresolin/KeyFileNames.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::keyfiles {
namespace {

bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(os::PathFromUtf8(path), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Characters from..to of text, counted from 1, cut short at its end.
std::string Cut(const std::string& text, std::size_t from, std::size_t to) {
    if (from > text.size()) return {};
    return text.substr(from - 1, to - from + 1);
}

// Every file in path's folder whose name equals path's last part when case is ignored.
std::vector<std::string> VariantsInFolder(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p = os::PathFromUtf8(path);
    const std::string wanted = UpperAscii(os::Utf8FromPath(p.filename()));
    std::vector<std::string> found;
    if (wanted.empty()) return found;
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = os::Utf8FromPath(it->path().filename());
        if (UpperAscii(name) != wanted) continue;
        // Keep the folder exactly as the user wrote it (no "./" for a bare name).
        const std::size_t separator = os::LastSeparator(path);
        const std::string candidate =
            separator == std::string::npos ? name : path.substr(0, separator + 1) + name;
        if (IsExistingFile(candidate)) found.push_back(candidate);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string UpperAscii(std::string text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return text;
}

bool IsOnDriveA(const std::string& fileName) {
    const std::size_t colon = fileName.find(':');
    return colon != std::string::npos && colon > 0 && fileName[colon - 1] == 'A';
}

std::string KeyDateFromShortDate(const std::string& shortDate) {
    return Cut(shortDate, 7, 10) + Cut(shortDate, 4, 5) + Cut(shortDate, 1, 2);
}

std::string KeyDateFromFileName(const std::string& fileName) {
    const std::string upper = UpperAscii(Windows1252FromUtf8(fileName));
    const std::size_t ext = upper.find(".CPR");
    if (ext != std::string::npos && ext >= 8) return upper.substr(ext - 8, 8);
    return upper.substr(0, 8);
}

bool ExistsIgnoringCase(const std::string& path) {
    return !CaseVariants(path).empty();
}

std::vector<std::string> CaseVariants(const std::string& path) {
    std::vector<std::string> found;
    if (IsExistingFile(path)) found.push_back(path);
    for (std::string& name : VariantsInFolder(path)) {
        if (name != path) found.push_back(std::move(name));
    }
    return found;
}

std::optional<std::string> ExistingNameIgnoringCase(const std::string& path) {
    if (IsExistingFile(path)) return path;
    std::vector<std::string> variants = VariantsInFolder(path);
    if (variants.size() == 1) return variants.front();
    return std::nullopt;
}

std::string Windows1252FromUtf8(const std::string& text) {
    // Code points of 0x80..0x9F in Windows-1252; the rest of 0x80..0xFF is Latin-1.
    static constexpr char32_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                             : lead >= 0xE0                ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        i += length;
        char mapped = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            mapped = static_cast<char>(code);
        } else {
            for (std::size_t k = 0; k < 32; ++k) {
                if (kHigh[k] != 0 && kHigh[k] == code) mapped = static_cast<char>(0x80 + k);
            }
        }
        out += mapped;
    }
    return out;
}

CopyVerdict JudgeCopyTarget(const std::string& source, const std::string& target) {
    return io::SameFile(io::FileIdOf(source), io::FileIdOf(target)) ? CopyVerdict::OntoItsSource
                                                                    : CopyVerdict::Copy;
}

CopyVerdict JudgeCopiedKey(const std::string& target, bool keyLooksGenerated, bool unchecked) {
    if (keyLooksGenerated || unchecked) return CopyVerdict::Copy;
    return io::StatusOf(target).kind != io::EntryKind::Gone ? CopyVerdict::UngeneratedOverExisting
                                                            : CopyVerdict::CopyWithWarning;
}

}  // namespace tresolin::keyfiles
