#pragma once
// The encrypted file's layout. A file is a header, then the encrypted body to the end:
//   0      "C" "P"              signature
//   2      "M" or "A"           body carries the extended encoding, or not
//   3..10  Pos1..Pos8           key positions applied to the working key for this file
//   11     0xFF                 end of the short header
//   12..19 KeyDate (yyyymmdd)   36-byte header only
//   20     0xFF                 36-byte header only: end of the date
//   21..35 0xA2                 36-byte header only: fill
// The length is chosen by the component's KeyVersion when a run starts (12, 36 or none), not
// by the file; there is no length or checksum. While a file is processed its new form is
// written beside it under a temporary name (see TemporaryName).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "BaseCryption.h"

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

// "C" "P" at the start; all a decryption run looks for.
bool HasSignature(const std::uint8_t* bytes, std::size_t available);

// The probe's code for the first `available` bytes of a file (see ProbeFileHeader).
int ClassifyHeader(const std::uint8_t* bytes, std::size_t available);

// The historical temporary name: when the name has a folder part, everything after its last
// "." (folder part included) becomes "TMP"; other names pass unchanged. The caller decides
// whether the result is usable.
std::string TemporaryName(const std::string& destination);

}  // namespace tresolin::fileformat
