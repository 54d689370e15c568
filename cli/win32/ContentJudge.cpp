// The file type judge of which-key on Windows: libmagic, which it rests on, has no Windows
// build here. The judge recognises nothing and says so (Available), so which-key and decrypt -K
// choose only keys that a file's header date names, and --check is refused.

#include "WhichKey.h"

namespace tresolin::cli {

struct ContentJudge::Handles {};

ContentJudge::ContentJudge() = default;

bool ContentJudge::Available() const {
    return false;
}

ContentJudge::~ContentJudge() = default;

std::optional<std::string> ContentJudge::RecognisedType(const std::uint8_t*, std::size_t) {
    return std::nullopt;
}

}  // namespace tresolin::cli
