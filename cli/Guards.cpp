#include "Guards.h"

#include "Messages.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {
using keyfiles::kKeyFileSize;

std::optional<std::string> HeaderRefusal(const Options& options, int probeCode) {
    if (probeCode < 1 || probeCode > runs::kAgeFileCode) return std::nullopt;
    const std::string code = std::to_string(probeCode);
    if (options.command == Command::Encrypt && !options.again) {
        return Fill(
            Tr("is encrypted already (probe: %1); nothing changed (--again encrypts it once "
               "more)"),
            {code});
    }
    if (options.command == Command::Decrypt && options.keyVersion == TKeyVersion::V130_1xx &&
        probeCode != runs::kAgeFileCode) {
        // Codes 3 and 4 carry the date mark of the 36-byte header.
        const std::string fitting =
            probeCode <= 2 ? "--key-version 100" : Tr("--key-version 111 or 120");
        return Fill(Tr("has a file header (probe: %1) and does not match --key-version 130; "
                       "nothing changed (fitting: %2)"),
                    {code, fitting});
    }
    return std::nullopt;
}

std::optional<std::string> KeyFileSizeProblem(std::uintmax_t size) {
    if (size == kKeyFileSize) return std::nullopt;
    return Fill(size == 0 ? Tr("%1 bytes instead of %2, empty") : Tr("%1 bytes instead of %2"),
                {std::to_string(size), std::to_string(kKeyFileSize)});
}

}  // namespace tresolin::cli
