// The file type judge of which-key on Windows: libmagic, which it rests on, has no Windows
// build here, and a judge that recognised nothing would report every file as one no key
// opens. So the commands that need it say so instead.

#include <stdexcept>

#include "WhichKey.h"

namespace tresolin::cli {

struct ContentJudge::Handles {};

ContentJudge::ContentJudge() {
    throw std::runtime_error(
        "which-key und decrypt -K erkennen Dateitypen mit libmagic, das es in der "
        "Windows-Ausgabe nicht gibt; bitte die Linux-Ausgabe verwenden oder mit -k "
        "SCHLÜSSELDATEI entschlüsseln");
}

ContentJudge::~ContentJudge() = default;

std::optional<std::string> ContentJudge::RecognisedType(const std::uint8_t*, std::size_t) {
    return std::nullopt;
}

}  // namespace tresolin::cli
