#include "KeyFileNames.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/System.h"
#include "os/Utf8Path.h"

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
std::vector<std::string> CaseVariants(const std::string& path) {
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
    const std::string upper = UpperAscii(fileName);
    const std::size_t ext = upper.find(".CPR");
    if (ext != std::string::npos && ext >= 8) return upper.substr(ext - 8, 8);
    return upper.substr(0, 8);
}

bool ExistsIgnoringCase(const std::string& path) {
    return IsExistingFile(path) || !CaseVariants(path).empty();
}

std::optional<std::string> ExistingNameIgnoringCase(const std::string& path) {
    if (IsExistingFile(path)) return path;
    std::vector<std::string> variants = CaseVariants(path);
    if (variants.size() == 1) return variants.front();
    return std::nullopt;
}

}  // namespace tresolin::keyfiles
