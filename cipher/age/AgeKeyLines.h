#pragma once

#include <cstddef>
#include <string_view>

namespace tresolin::age {

// The lines of an identity or recipients file that hold a key, as age reads them: lines
// starting with '#' and empty lines are skipped, a CR before a line end is allowed. Calls
// take(line, number) for every other line, numbered from 1.
template <typename Take>
void ForEachKeyLine(std::string_view text, Take take) {
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        take(line, number);
    }
}

}  // namespace tresolin::age
