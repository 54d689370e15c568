#pragma once
// How tresolin-cli words a line on standard error: the program's name first, then the name the
// line is about as the user typed it (escaped), then what happened and what to do. Every such
// line is made here, so that a script that reads them meets one shape.

#include <string>
#include <string_view>

namespace tresolin::cli {

// "tresolin-cli: TEXT", about the call as a whole.
std::string ProgramLine(std::string_view text);

// "tresolin-cli: NAME: TEXT", about one file, folder or key file.
std::string NamedLine(std::string_view name, std::string_view text);

}  // namespace tresolin::cli
