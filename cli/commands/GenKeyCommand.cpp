// genkey: a new key, saved encrypted as OUTFILE (commands/KeyFiles.cpp).

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What genkey takes: the storage key, the key version, --force, -q and OUTFILE.
struct GenKeySettings : KeySettings,
                        EncodingSettings,
                        OutputSettings,
                        WalkSettings,
                        ReportSettings {};

// Derives from BaseCommand directly, since there is no input to work on in place: it brings its
// own Run and registers its few options itself. Check must succeed before Run, because it turns
// keyVersionText_ into options_.keyVersion.
class GenKeyCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::GenKey; }
    const char* Name() const override { return "genkey"; }
    std::string Synopsis() const override { return Tr("genkey [options] OUTFILE"); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli genkey [options] OUTFILE

Generates a new key and saves it, encrypted with the storage key, as OUTFILE.

Options:
  --storage-key FILE     the storage key
  --key-version V        100 (default), 111, 120 or 130
  --force                replace an existing OUTFILE
  -q, --quiet

Example:
  tresolin-cli genkey KEY20261215.cpr
)");
    }
    // OUTFILE names a file still to be written, so there are no existing files for a pattern to
    // stand for.
    bool ExpandsWildcards() const override { return false; }

    void DefineOptions(CLI::App& command) override {
        command.add_option("--storage-key", options_.storageKeyFile);
        command.add_option("--key-version", keyVersionText_);
        command.add_flag("--force", options_.force);
        command.add_flag("-q,--quiet", options_.quiet);
        // Collected into a list, which lets Check count the names: none or two both end in the
        // same message.
        command.add_option("OUTFILE", options_.files);
    }

    std::optional<std::string> Check(const CLI::App& command) override {
        if (options_.files.size() != 1) return Tr("exactly one OUTFILE expected");
        if (auto problem = CheckFileNames(options_)) return problem;
        if (auto problem = CheckKeyVersion(command, keyVersionText_, options_)) return problem;
        return CheckStorageKeyPath(command, options_);
    }

    int Run(Session& s) const override {
        // No key file is loaded on this path, unlike in InPlaceCommand::Run; the key is what the
        // command itself produces.
        const auto component = s.NewComponent(true);
        // Set before RunGenKey, which receives the component and has to find the chosen version on
        // it.
        component->SetKeyVersion(options_.keyVersion);
        return RunGenKey(s, *component, options_, options_);
    }

    Options Settings() const override { return FlatSettings(options_); }
    // keyVersionText_ is left alone, since the taken settings already hold the parsed version.
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    GenKeySettings options_;
    std::string keyVersionText_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeGenKeyCommand() {
    return std::make_unique<GenKeyCommand>();
}

}  // namespace tresolin::cli
