#include "AgeOptions.h"

#include <initializer_list>

#include "CommandOptions.h"
#include "EscapedName.h"
#include "Messages.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeRecipients.h"

namespace tresolin::cli {
namespace {

// What a legacy run of each command takes and an age run has no use for.
constexpr std::initializer_list<const char*> kLegacyOptions = {
    "--key",         "--key-dir",        "--plain-key", "--unchecked-key",  "--storage-key",
    "--no-extended", "--key-version",    "--positions", "--zero-positions", "--key-date",
    "--again",       "--other-key-date", "--no-record", "--check"};

void AddPassphraseOptions(CLI::App& command, AgeSettings& age) {
    command.add_flag("--passphrase", age.passphrase);
    command.add_option("--passphrase-file", age.passphraseFile);
}

std::optional<std::string> EmptyPath(const CLI::App& command, const char* option, bool empty) {
    if (empty && Given(command, option)) return Fill(Tr("empty path for %1"), {option});
    return std::nullopt;
}

}  // namespace

void AddAgeEncryptOptions(CLI::App& command, AgeSettings& age) {
    command.add_option("--recipient", age.recipients)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--recipients-file", age.recipientsFiles)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddPassphraseOptions(command, age);
    command.add_flag("--armor", age.armor);
}

void AddAgeDecryptOptions(CLI::App& command, AgeSettings& age) {
    command.add_option("--identity", age.identityFiles)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddPassphraseOptions(command, age);
}

std::optional<std::string> CheckAgeCall(const CLI::App& command, const AgeSettings& age,
                                        const WalkSettings& walk) {
    for (const char* name : kLegacyOptions) {
        const CLI::Option* option = command.get_option_no_throw(name);
        if (option != nullptr && option->count() > 0) {
            return Fill(Tr("%1 is an option of the legacy format; it does not go with age files "
                           "(--recipient, --identity, --passphrase)"),
                        {name});
        }
    }
    return CheckAgeKeys(command, age, walk);
}

std::optional<std::string> CheckAgeKeys(const CLI::App& command, const AgeSettings& age,
                                        const WalkSettings& walk) {
    // encrypt and migrate make age files; decrypt and undo open them.
    const bool encrypt = command.get_name() == "encrypt" || command.get_name() == "migrate";
    const bool passphrase = age.passphrase || Given(command, "--passphrase-file");
    if (age.passphrase && Given(command, "--passphrase-file")) {
        return Tr("--passphrase and --passphrase-file exclude each other");
    }
    for (const std::string& file : age.recipientsFiles) {
        if (file.empty()) return Tr("empty path for --recipients-file");
    }
    for (const std::string& file : age.identityFiles) {
        if (file.empty()) return Tr("empty path for --identity");
    }
    if (auto problem = EmptyPath(command, "--passphrase-file", age.passphraseFile.empty())) {
        return problem;
    }
    if (encrypt) {
        const bool recipients = !age.recipients.empty() || !age.recipientsFiles.empty();
        if (!recipients && !passphrase) {
            return Tr(
                "no recipient given (--recipient, --recipients-file, --passphrase or "
                "--passphrase-file)");
        }
        // age keeps a passphrase's stanza alone in its header.
        if (recipients && passphrase) {
            return Tr(
                "a passphrase does not go with recipients: a file encrypted with a "
                "passphrase is for nobody else");
        }
        for (const std::string& text : age.recipients) {
            try {
                (void)age::X25519Recipient::Parse(text);
            } catch (const age::AgeError&) {
                return Fill(Tr("invalid recipient \"%1\": an age public key (age1...) is "
                               "expected"),
                            {EscapedName(text)});
            }
        }
    } else if (!age.identityFiles.empty() && passphrase) {
        return Tr("--identity and a passphrase exclude each other");
    }
    if (walk.files.empty()) return Tr("no file given");
    return CheckFileNames(walk);
}

}  // namespace tresolin::cli
