// probe: one line per FILE with its code, read only.

#include "CommandRuns.h"
#include "ItemLoop.h"

#include <string>

#include "EscapedName.h"
#include "FileFormat.h"
#include "FileIO.h"
#include "Messages.h"
#include "WhichKey.h"

namespace tresolin::cli {
namespace {

// The first bytes of a file, read only.
std::size_t ReadStart(const std::string& path, std::uint8_t* bytes, std::size_t n) {
    return io::ReadingFile(path).ReadAt(0, bytes, n);
}

}  // namespace

int RunProbe(Session& s, TBaseCryption& component) {
    bool allDone = true;
    const std::vector<std::string> files = s.ReadingFiles(allDone);
    const auto probe = [&](const std::string& file,
                           const std::string& fullName) -> std::optional<std::string> {
        const int code = component.ProbeFileHeader(fullName);
        std::string line = std::to_string(code) + '\t';
        if (s.options.longListing) {
            std::uint8_t header[fileformat::kProbeLength];
            const std::size_t got = ReadStart(fullName, header, sizeof header);
            line += code == 0 ? "-" : (code == 2 || code == 4) ? "1" : "0";
            line += '\t';
            line += HeaderKeyDate(header, got).value_or("-");
            line += '\t';
        }
        // One line at a time, so it keeps its place among error lines on a terminal.
        s.out << line << EscapedName(file) << '\n' << std::flush;
        return std::nullopt;
    };
    return ForEachItem(s, files, allDone, probe);
}

}  // namespace tresolin::cli
