#pragma once
// A user's name as it goes into one line of output. A name may hold a line end, a tab, other
// control characters or bytes that are no UTF-8: printed as they are, they would break the
// line a script reads or garble a terminal. Those are written as \n, \r, \t and \xHH, and a
// backslash as \\ where it can be part of a name (on Windows it only ever separates folders).
// Every other character, umlauts included, stays as it is.

#include <string>
#include <string_view>

namespace tresolin::cli {

std::string EscapedName(std::string_view name);

}  // namespace tresolin::cli
