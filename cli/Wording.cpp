#include "Wording.h"

#include "EscapedName.h"

namespace tresolin::cli {

std::string ProgramLine(std::string_view text) {
    std::string line = "tresolin-cli: ";
    line += text;
    return line;
}

std::string NamedLine(std::string_view name, std::string_view text) {
    std::string line = ProgramLine(EscapedName(name));
    line += ": ";
    line += text;
    return line;
}

}  // namespace tresolin::cli
