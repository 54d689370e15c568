#include "Guards.h"

namespace tresolin::cli {
namespace {

constexpr std::uintmax_t kKeyFileSize = 65540;

}  // namespace

std::optional<std::string> HeaderRefusal(const Options& options, int probeCode) {
    if (probeCode < 1 || probeCode > 4) return std::nullopt;
    const std::string code = " (probe: " + std::to_string(probeCode) + ")";
    if (options.command == Command::Encrypt && !options.again) {
        return "ist schon verschlüsselt" + code +
               "; nichts geändert (--again verschlüsselt sie noch einmal)";
    }
    if (options.command == Command::Decrypt && options.keyVersion == TKeyVersion::V130_1xx) {
        // Codes 3 and 4 carry the date mark of the 36-byte header.
        const char* fitting = probeCode <= 2 ? "--key-version 100" : "--key-version 111 oder 120";
        return "hat einen Dateikopf" + code +
               " und passt nicht zu --key-version 130; nichts geändert (passend: " + fitting + ")";
    }
    return std::nullopt;
}

std::optional<std::string> KeyFileSizeProblem(std::uintmax_t size) {
    if (size == kKeyFileSize) return std::nullopt;
    return std::to_string(size) + " Bytes statt " + std::to_string(kKeyFileSize) +
           (size == 0 ? " (leer)" : "");
}

}  // namespace tresolin::cli
