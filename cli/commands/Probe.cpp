// probe: one line per FILE with its code, read only.

#include "CommandRuns.h"
#include "ItemLoop.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EscapedName.h"
#include "Messages.h"
#include "tresolin/FileFormat.h"
#include "tresolin/age/AgeProbe.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {
namespace {

// The key date of a whole 36-byte header, each byte that would not print as itself shown as
// '?'; nothing for any other file.
std::optional<std::string> ShownKeyDate(const std::uint8_t* bytes, std::size_t count) {
    std::optional<std::string> date = fileformat::HeaderDate(bytes, count);
    if (date) {
        for (char& c : *date) {
            const auto b = static_cast<std::uint8_t>(c);
            if (b < 0x20 || b >= 0x7F) c = '?';
        }
    }
    return date;
}

// What an age file's first bytes show; its header is rarely longer than a few stanzas.
constexpr std::size_t kAgeProbeBytes = 16 * 1024;

// The recipient types of an age file, separated by commas, each printable byte as itself; or
// nothing for a file that is no age file.
std::optional<std::string> AgeRecipientTypes(const std::string& fullName) {
    std::vector<std::uint8_t> start(kAgeProbeBytes);
    start.resize(io::ReadingFile(fullName).ReadAt(0, start.data(), start.size()));
    const age::AgeProbe probe = age::ProbeAge(start);
    if (probe.kind == age::AgeFileKind::NotAge) return std::nullopt;
    std::string types;
    for (const std::string& type : probe.recipientTypes) {
        if (!types.empty()) types += ',';
        for (const char c : type) {
            const auto b = static_cast<std::uint8_t>(c);
            types += b < 0x20 || b >= 0x7F || c == ',' ? '?' : c;
        }
    }
    return types.empty() ? std::string("-") : types;
}

}  // namespace

int RunProbe(Session& s, TBaseCryption& component, const WalkSettings& walk, bool longListing) {
    bool allDone = true;
    const std::vector<std::string> files = s.ReadingFiles(walk, allDone);
    const auto probe = [&](const std::string& file,
                           const std::string& fullName) -> std::optional<std::string> {
        int code = component.ProbeFileHeader(fullName);
        std::uint8_t header[fileformat::kLongHeaderLength] = {};
        std::size_t got = 0;
        if (code != 0) got = io::ReadingFile(fullName).ReadAt(0, header, sizeof header);
        // The component's code takes any 0xFF at offset 20 for the date's end mark, which in a
        // file with the short header is a body byte. Reported here is the header a decryption
        // reads: 3 and 4 only for a whole 36-byte one.
        if (code >= 3 && !fileformat::IsLongHeader(header, got)) code -= 2;
        // An age file has no legacy header: the component sees a plain file.
        const std::optional<std::string> ageTypes =
            code == 0 ? AgeRecipientTypes(fullName) : std::nullopt;
        if (ageTypes) code = runs::kAgeFileCode;
        std::string line = std::to_string(code) + '\t';
        if (ageTypes && longListing) {
            line += "-\t" + *ageTypes + '\t';
        } else if (longListing) {
            line += code == 0 ? "-" : (code == 2 || code == 4) ? "1" : "0";
            line += '\t';
            line += ShownKeyDate(header, got).value_or("-");
            line += '\t';
        }
        // One line at a time, so it keeps its place among error lines on a terminal.
        s.out << line << EscapedName(file) << '\n' << std::flush;
        return std::nullopt;
    };
    return ForEachItem(s, files, allDone, probe);
}

}  // namespace tresolin::cli
