#include "tresolin/FileFormat.h"

#include <algorithm>

#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"

namespace tresolin {
namespace fileformat {

std::size_t HeaderLength(TKeyVersion version) {
    switch (version) {
        case TKeyVersion::Ver100_110:
            return kShortHeaderLength;
        case TKeyVersion::Ver111_119:
        case TKeyVersion::Ver120_129:
            return kLongHeaderLength;
        case TKeyVersion::V130_1xx:
            return 0;
    }
    return kShortHeaderLength;
}

HeaderBytes ComposeHeader(bool extended, const TBaseCryptionPos& positions, TKeyVersion version,
                          const std::string& keyDate) {
    HeaderBytes h;
    h.fill(kFillByte);
    h[0] = 'C';
    h[1] = 'P';
    h[2] = extended ? kModeExtended : kModePlain;
    std::copy(positions.All().begin(), positions.All().end(), h.begin() + 3);
    h[11] = kEndMark;
    if (version == TKeyVersion::Ver111_119 || version == TKeyVersion::Ver120_129) {
        std::copy_n(keyDate.begin(), std::min<std::size_t>(keyDate.size(), 8), h.begin() + 12);
        h[20] = kEndMark;
    }
    return h;
}

bool IsLongHeader(const std::uint8_t* bytes, std::size_t available) {
    if (available < kLongHeaderLength || ClassifyHeader(bytes, available) < 3) return false;
    return std::all_of(bytes + 21, bytes + kLongHeaderLength,
                       [](std::uint8_t b) { return b == kFillByte; });
}

std::size_t HeaderLengthOfFile(const std::uint8_t* bytes, std::size_t available,
                               TKeyVersion version) {
    if (version == TKeyVersion::V130_1xx) return 0;
    return IsLongHeader(bytes, available) ? kLongHeaderLength : kShortHeaderLength;
}

std::optional<std::string> HeaderDate(const std::uint8_t* bytes, std::size_t available) {
    if (!IsLongHeader(bytes, available)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes) + 12, 8);
}

bool KeyDateContradicts(const std::string& keyDate, const std::string& headerDate) {
    const auto digits = [](const std::string& s) {
        return s.size() == 8 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(keyDate) && digits(headerDate) && keyDate != headerDate;
}

std::optional<std::string> ContradictedKeyDate(const std::string& keyDate,
                                               const std::uint8_t* bytes, std::size_t available) {
    const auto date = HeaderDate(bytes, available);
    if (!date || !KeyDateContradicts(keyDate, *date)) return std::nullopt;
    return date;
}

FileStart ReadFileStart(const std::string& path, std::size_t count) {
    FileStart start;
    start.bytes.resize(count);
    io::ReadingFile in(path);
    start.bytes.resize(in.ReadAt(0, start.bytes.data(), start.bytes.size()));
    start.reachesEnd = start.bytes.size() < count;
    return start;
}

bool HasSignature(const std::uint8_t* bytes, std::size_t available) {
    return available >= 2 && bytes[0] == 'C' && bytes[1] == 'P';
}

int ClassifyHeader(const std::uint8_t* bytes, std::size_t available) {
    // The probe also wants the short header's end mark, which a run never checks.
    if (available < kShortHeaderLength || !HasSignature(bytes, available) || bytes[11] != kEndMark)
        return 0;
    int code = bytes[2] == kModeExtended ? 2 : 1;
    if (available > 20 && bytes[20] == kEndMark) code += 2;
    return code;
}

std::string TemporaryName(const std::string& destination) {
    if (os::LastSeparator(destination) == std::string::npos) return destination;
    const auto dot = destination.find_last_of('.');
    if (dot == std::string::npos) return "TMP";
    return destination.substr(0, dot + 1) + "TMP";
}

}  // namespace fileformat

int TBaseCryption::ProbeFileHeader(const std::string& fileName) {
    if (fileName.empty()) return 0;
    // Reading is all a probe needs, so a write-protected file still shows its state.
    io::File file = io::File::OpenExisting(fileName, io::File::Access::ReadOnly);
    std::uint8_t bytes[fileformat::kProbeLength];
    const std::size_t got = file.Read(bytes, sizeof bytes);
    return fileformat::ClassifyHeader(bytes, got);
}

}  // namespace tresolin
