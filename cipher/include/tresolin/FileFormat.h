#pragma once
// The encrypted file's layout. A file is a header, then the encrypted body to the end:
//   0      "C" "P"              signature
//   2      "M" or "A"           body carries the extended encoding, or not
//   3..10  Pos1..Pos8           key positions applied to the working key for this file
//   11     0xFF                 end of the short header
//   12..19 KeyDate (yyyymmdd)   36-byte header only
//   20     0xFF                 36-byte header only: end of the date
//   21..35 0xA2                 36-byte header only: fill
// An encryption writes the length its KeyVersion gives (12, 36 or none). A decryption takes the
// length from the file: a whole 36-byte header is read as one, anything else with the
// signature as 12 bytes; only the version without a header reads none. There is no length or
// checksum. While a file is processed its new form is
// written beside it under a temporary name (see TemporaryName).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/BaseCryption.h"

namespace tresolin::fileformat {

inline constexpr std::size_t kShortHeaderLength = 12;
inline constexpr std::size_t kLongHeaderLength = 36;
inline constexpr std::size_t kProbeLength = 21;  // up to the date's end mark
inline constexpr std::uint8_t kEndMark = 0xFF;
inline constexpr std::uint8_t kModeExtended = 'M';
inline constexpr std::uint8_t kModePlain = 'A';

using HeaderBytes = std::array<std::uint8_t, kLongHeaderLength>;

// Why a decryption refuses a source whose first bytes are no whole header.
inline constexpr const char* kNoHeaderReason =
    "Keine verschlüsselte Datei (kein vollständiger Dateikopf mit der Kennung „CP“); nichts "
    "wurde geändert";

std::size_t HeaderLength(TKeyVersion version);

// The header as written: the first HeaderLength(version) bytes count. A KeyDate shorter than
// eight characters leaves the rest of the date field at the fill byte.
HeaderBytes ComposeHeader(bool extended, const TBaseCryptionPos& positions, TKeyVersion version,
                          const std::string& keyDate);

// The length of the header a decryption skips: none for V130_1xx, else 36 when the first
// `available` bytes hold a whole 36-byte header (signature, end marks at 11 and 20, fill at
// 21..35), else 12. Read from the file, so a date and fill are never taken for body bytes.
std::size_t HeaderLengthOfFile(const std::uint8_t* bytes, std::size_t available,
                               TKeyVersion version);

// Whether the bytes start with a whole 36-byte header.
bool IsLongHeader(const std::uint8_t* bytes, std::size_t available);

// The key date of a whole 36-byte header (bytes 12..19), as stored; nothing without one.
std::optional<std::string> HeaderDate(const std::uint8_t* bytes, std::size_t available);

// Whether a key's date name (KeyDate) contradicts the date a header carries: both are eight
// digits and differ. A key named otherwise tells nothing.
bool KeyDateContradicts(const std::string& keyDate, const std::string& headerDate);

// The sizes of the two forms of a file's body: the extended encoding writes 4 bytes as 6 and
// leaves the last (size mod 4) as they are, and its decoding gives back 4 bytes for 6 and the
// rest as it is. An encoding never ends 4 or 5 bytes over a multiple of 6.
constexpr std::uint64_t ExtendedBodySize(std::uint64_t plain) {
    return 6 * (plain / 4) + plain % 4;
}
constexpr std::uint64_t PlainBodySize(std::uint64_t extended) {
    return 4 * (extended / 6) + extended % 6;
}
constexpr bool IsExtendedBodySize(std::uint64_t extended) {
    return extended % 6 < 4;
}

// The header date of a file's start (`bytes`) where it contradicts the key's date name:
// the one check a decryption makes before it uses a key on the file; nothing otherwise.
std::optional<std::string> ContradictedKeyDate(const std::string& keyDate,
                                               const std::uint8_t* bytes, std::size_t available);

// The first bytes of a file, read through the file layer's read-only file (a FIFO is refused
// instead of waited on, and the access time stays as it was): what every look at a file's
// header before a run reads. Throws io::IoError.
struct FileStart {
    std::vector<std::uint8_t> bytes;
    bool reachesEnd = false;  // the file ends within them
};
FileStart ReadFileStart(const std::string& path, std::size_t count);

// "C" "P" at the start; all a decryption run looks for.
bool HasSignature(const std::uint8_t* bytes, std::size_t available);

// The probe's code for the first `available` bytes of a file (see ProbeFileHeader).
int ClassifyHeader(const std::uint8_t* bytes, std::size_t available);

// The historical temporary name: when the name has a folder part, everything after its last
// "." (folder part included) becomes "TMP"; other names pass unchanged. The caller decides
// whether the result is usable.
std::string TemporaryName(const std::string& destination);

}  // namespace tresolin::fileformat
