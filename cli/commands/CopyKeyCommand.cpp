// copykey: a key file loaded and saved again, encrypted, as OUTFILE (commands/KeyFiles.cpp).

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What copykey takes: how INFILE is read, --force, -q, INFILE and OUTFILE.
struct CopyKeySettings : KeySettings, OutputSettings, WalkSettings, ReportSettings {};

class CopyKeyCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::CopyKey; }
    const char* Name() const override { return "copykey"; }
    std::string Synopsis() const override { return Tr("copykey [options] INFILE OUTFILE"); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli copykey [options] INFILE OUTFILE

Loads the key of INFILE and saves it, encrypted with the storage key, as OUTFILE.

Options:
  --plain-key            INFILE is not encrypted
  --unchecked-key        copy a key whose tables lack what generated keys have, silently
  --storage-key FILE     the storage key
  --force                replace an existing OUTFILE
  -q, --quiet

Example:
  tresolin-cli copykey --plain-key old-key.bin KEY20261215.cpr
)");
    }
    bool ExpandsWildcards() const override { return false; }

    void DefineOptions(CLI::App& command) override {
        AddKeyReadingOptions(command, options_);
        command.add_flag("--force", options_.force);
        command.add_flag("-q,--quiet", options_.quiet);
        command.add_option("FILES", options_.files);
    }

    std::optional<std::string> Check(const CLI::App& command) override {
        if (options_.files.size() != 2) return Tr("INFILE and OUTFILE expected");
        if (auto problem = CheckFileNames(options_)) return problem;
        return CheckStorageKeyPath(command, options_);
    }

    int Run(Session& s) const override {
        const auto component = s.NewComponent();
        component->SetKeyVersion(s.options.keyVersion);
        return RunCopyKey(s, *component, options_, options_, options_);
    }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    CopyKeySettings options_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeCopyKeyCommand() {
    return std::make_unique<CopyKeyCommand>();
}

}  // namespace tresolin::cli
