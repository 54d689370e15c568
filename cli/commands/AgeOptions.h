#pragma once
// The options by which encrypt and decrypt make and open age files instead of legacy ones, and
// the checks of such a call (which takes none of the legacy key options).

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "CommandLine.h"

namespace tresolin::cli {

// --recipient, --recipients-file, --passphrase, --passphrase-file, --armor.
void AddAgeEncryptOptions(CLI::App& command, AgeSettings& age);
// --identity, --passphrase, --passphrase-file.
void AddAgeDecryptOptions(CLI::App& command, AgeSettings& age);

// What is wrong with an age call of encrypt or decrypt (age.Given()) for the FILEs of `walk`,
// before its streams are checked: a legacy option beside it, no one to encrypt to or open with,
// a passphrase beside recipients, a recipient that is no age1… key, an empty name.
std::optional<std::string> CheckAgeCall(const CLI::App& command, const AgeSettings& age,
                                        const WalkSettings& walk);
// The same without the legacy options' check: for migrate, which takes a legacy key too.
std::optional<std::string> CheckAgeKeys(const CLI::App& command, const AgeSettings& age,
                                        const WalkSettings& walk);

}  // namespace tresolin::cli
