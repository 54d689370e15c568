#pragma once
// The progress line fitted to the terminal: a line wider than the terminal wraps, and every
// redraw with "\r" then starts a new screen line instead of replacing the last one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tresolin::cli {

// How many terminal columns a UTF-8 text takes: East Asian wide characters two, others one
// (a combining mark counts one too: a line may come out shorter than needed, never wider).
std::size_t ColumnsOf(std::string_view text);

// `prefix`, `name` and `suffix` as one line of less than `columns` columns (a line as wide as
// the terminal wraps on some): the name shortened in its middle with "…" where needed, more
// of its end kept, which holds the file's own name. Where the terminal is too narrow for even
// that, the prefix goes, and then the line keeps its end (the counts). `columns` 0 (unknown):
// the whole line.
std::string FittedLine(std::string_view prefix, std::string_view name, std::string_view suffix,
                       std::size_t columns);

}  // namespace tresolin::cli
