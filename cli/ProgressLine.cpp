#include "ProgressLine.h"

#include <cstdint>
#include <vector>

namespace tresolin::cli {
namespace {

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // "…", one column

// One character of a text: where its bytes begin and how many columns it takes.
struct Character {
    std::size_t begin = 0;
    std::size_t columns = 1;
};

bool IsWide(std::uint32_t c) {
    // The East Asian Wide and Fullwidth blocks, and the emoji that terminals draw two wide.
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const Range& r : kWide) {
        if (c >= r.first && c <= r.last) return true;
    }
    return false;
}

// The characters of a UTF-8 text; a byte that starts no character counts as one of its own.
std::vector<Character> Characters(std::string_view text) {
    std::vector<Character> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
        if (i + length > text.size()) length = 1;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                length = 1;
                break;
            }
            code = code << 6 | (next & 0x3F);
        }
        characters.push_back({i, length > 1 && IsWide(code) ? 2u : 1u});
        i += length;
    }
    return characters;
}

std::size_t Sum(const std::vector<Character>& characters) {
    std::size_t columns = 0;
    for (const Character& c : characters) columns += c.columns;
    return columns;
}

// The end of `text` that fits into `room` columns.
std::string_view EndWithin(std::string_view text, std::size_t room) {
    const std::vector<Character> characters = Characters(text);
    std::size_t begin = text.size();
    for (auto c = characters.rbegin(); c != characters.rend() && c->columns <= room; ++c) {
        room -= c->columns;
        begin = c->begin;
    }
    return text.substr(begin);
}

// The start of `text` that fits into `room` columns.
std::string_view StartWithin(std::string_view text, std::size_t room) {
    std::size_t end = 0;
    const std::vector<Character> characters = Characters(text);
    for (std::size_t i = 0; i < characters.size() && characters[i].columns <= room; ++i) {
        room -= characters[i].columns;
        end = i + 1 < characters.size() ? characters[i + 1].begin : text.size();
    }
    return text.substr(0, end);
}

}  // namespace

std::size_t ColumnsOf(std::string_view text) {
    return Sum(Characters(text));
}

std::string FittedLine(std::string_view prefix, std::string_view name, std::string_view suffix,
                       std::size_t columns) {
    const std::string whole = std::string(prefix) + std::string(name) + std::string(suffix);
    if (columns == 0) return whole;
    const std::size_t room = columns - 1;
    if (ColumnsOf(whole) <= room) return whole;
    // The name in its middle; with a prefix, then without it.
    for (const std::string_view lead : {prefix, std::string_view()}) {
        if (ColumnsOf(lead) + ColumnsOf(name) + ColumnsOf(suffix) <= room) {
            return std::string(lead) + std::string(name) + std::string(suffix);
        }
        const std::size_t fixed = ColumnsOf(lead) + ColumnsOf(suffix) + ColumnsOf(kEllipsis);
        // At least a character of the name on each side, or the shortening says nothing.
        if (name.empty() || fixed + 2 > room) continue;
        const std::size_t forName = room - fixed;
        const std::string_view start = StartWithin(name, forName / 2);
        const std::string_view end = EndWithin(name, forName - ColumnsOf(start));
        return std::string(lead) + std::string(start) + std::string(kEllipsis) + std::string(end) +
               std::string(suffix);
    }
    if (name.empty() && ColumnsOf(suffix) <= room) return std::string(suffix);
    return std::string(EndWithin(whole, room));
}

}  // namespace tresolin::cli
