// The file type judge of which-key on Windows: libmagic, which it rests on, has no Windows
// build here, and a judge that recognised nothing would report every file as one no key
// opens. So the commands that need it say so instead.

#include <stdexcept>

#include "Messages.h"
#include "WhichKey.h"

namespace tresolin::cli {

struct ContentJudge::Handles {};

ContentJudge::ContentJudge() {
    throw std::runtime_error(
        Tr("which-key and decrypt -K tell file types apart with libmagic, which the Windows "
           "build does not have; use the Linux build, or decrypt with -k KEYFILE"));
}

ContentJudge::~ContentJudge() = default;

std::optional<std::string> ContentJudge::RecognisedType(const std::uint8_t*, std::size_t) {
    return std::nullopt;
}

}  // namespace tresolin::cli
