#include "Catalogue.h"

#include <fstream>
#include <iterator>

#include "tresolin/os/Utf8Path.h"

namespace tresolin::cli {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

std::uint32_t Swapped(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}

// "de_AT.UTF-8@euro" -> {"de_AT", "de"}; "de" -> {"de"}.
void AddLanguage(std::vector<std::string>& languages, const std::string& name) {
    const std::string full = name.substr(0, name.find_first_of(".@"));
    if (full.empty()) return;
    languages.push_back(full);
    const std::string base = full.substr(0, full.find('_'));
    if (base != full) languages.push_back(base);
}

}  // namespace

std::optional<Catalogue> Catalogue::Parse(std::string_view bytes) {
    const auto word = [&](std::size_t at, bool swap) -> std::optional<std::uint32_t> {
        if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value =
                (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return swap ? Swapped(value) : value;
    };
    const auto magic = word(0, false);
    if (!magic || (*magic != kMagic && *magic != kMagicSwapped)) return std::nullopt;
    const bool swap = *magic == kMagicSwapped;
    const auto revision = word(4, swap);
    const auto count = word(8, swap);
    const auto originals = word(12, swap);
    const auto translations = word(16, swap);
    if (!revision || (*revision >> 16) != 0 || !count || !originals || !translations) {
        return std::nullopt;
    }
    // The text of table entry `index`: its length and offset, and the NUL that must follow it.
    const auto text = [&](std::uint32_t table,
                          std::uint32_t index) -> std::optional<std::string_view> {
        const std::size_t at = std::size_t{table} + std::size_t{index} * 8;
        const auto length = word(at, swap);
        const auto offset = word(at + 4, swap);
        if (!length || !offset || *offset > bytes.size() || bytes.size() - *offset <= *length ||
            bytes[*offset + *length] != '\0') {
            return std::nullopt;
        }
        return bytes.substr(*offset, *length);
    };
    Catalogue catalogue;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto english = text(*originals, i);
        const auto translated = text(*translations, i);
        if (!english || !translated) return std::nullopt;
        // The empty text holds the catalogue's header, not a message.
        if (english->empty() || translated->empty()) continue;
        catalogue.texts_.emplace(std::string(*english), std::string(*translated));
    }
    return catalogue;
}

std::optional<Catalogue> Catalogue::Load(const std::string& path) {
    std::ifstream in(os::PathFromUtf8(path), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Parse(bytes);
}

const char* Catalogue::Find(const char* english) const {
    const auto found = texts_.find(english);
    return found == texts_.end() ? nullptr : found->second.c_str();
}

std::vector<std::string> WantedLanguages(const std::function<const char*(const char*)>& variable,
                                         const std::string& systemLanguage) {
    const auto value = [&](const char* name) -> std::string {
        const char* text = variable(name);
        return text != nullptr ? text : "";
    };
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = value(name);
        if (!locale.empty()) break;
    }
    if (locale.empty()) locale = systemLanguage;
    std::vector<std::string> languages;
    if (locale.empty() || locale == "C" || locale == "POSIX") return languages;
    const std::string list = value("LANGUAGE");
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        AddLanguage(languages, list.substr(start, end - start));
        start = end + 1;
    }
    AddLanguage(languages, locale);
    return languages;
}

}  // namespace tresolin::cli
