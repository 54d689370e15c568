#include "CommandOptions.h"

#include "EscapedName.h"
#include "Messages.h"

namespace tresolin::cli {

void AddKeyReadingOptions(CLI::App& command, KeySettings& o) {
    command.add_option("--storage-key", o.storageKeyFile);
    command.add_flag("--plain-key", o.plainKey);
    command.add_flag("--unchecked-key", o.uncheckedKey);
}

bool Given(const CLI::App& command, const char* option) {
    return command.count(option) > 0;
}

std::optional<std::string> CheckFileNames(const WalkSettings& o) {
    for (const std::string& file : o.files) {
        if (file.empty()) return Tr("empty file name");
    }
    return std::nullopt;
}

std::optional<std::string> CheckKeyVersion(const CLI::App& command, const std::string& text,
                                           EncodingSettings& o) {
    if (!Given(command, "--key-version")) return std::nullopt;
    const auto keyVersion = ParseKeyVersion(text);
    if (!keyVersion) {
        return Fill(Tr("invalid key version \"%1\": 100, 111, 120 or 130"), {EscapedName(text)});
    }
    o.keyVersion = *keyVersion;
    o.keyVersionGiven = true;
    return std::nullopt;
}

std::optional<std::string> CheckStorageKeyPath(const CLI::App& command, const KeySettings& o) {
    if (o.storageKeyFile.empty() && Given(command, "--storage-key")) {
        return Tr("empty path for --storage-key");
    }
    return std::nullopt;
}

}  // namespace tresolin::cli
