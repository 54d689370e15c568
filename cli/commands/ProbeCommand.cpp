// probe: one line per FILE with its code, read only (commands/Probe.cpp).

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What probe takes: the FILEs, -r and -l.
struct ProbeSettings : WalkSettings {
    bool longListing = false;  // the long form, with the extended flag and the key date
};

class ProbeCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::Probe; }
    const char* Name() const override { return "probe"; }
    std::string Synopsis() const override { return Tr("probe [-l] [-r] FILE..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli probe [-l] FILE...
       tresolin-cli probe [-l] -r FOLDER...

One line per FILE: code, tab, path. 0 not encrypted, 1 encrypted, 2 encrypted with the
extended encoding, 3 and 4 like 1 and 2 with a date mark in the header, 5 an age file
(binary or armoured). Reads only.

Options:
  -l, --long             also the extended flag (1/0, - without header) and the key date;
                         for an age file - and its recipient types (X25519, scrypt, ...)
                         separated by commas
  -r, --recursive        the files in the FOLDERs too, in sorted order

Example:
  tresolin-cli probe -l *.txt
)");
    }
    // Probing reads no key, so it runs without a storage key too.
    bool ReadsKeys() const override { return false; }

    void DefineOptions(CLI::App& command) override {
        command.add_flag("-l,--long", options_.longListing);
        command.add_flag("-r,--recursive", options_.recursive);
        command.add_option("FILE", options_.files);
    }

    std::optional<std::string> Check(const CLI::App&) override {
        if (options_.files.empty()) return Tr("no file given");
        return CheckFileNames(options_);
    }

    int Run(Session& s) const override {
        const auto component = s.NewComponent();
        component->SetKeyVersion(s.options.keyVersion);
        return RunProbe(s, *component, options_, options_.longListing);
    }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    ProbeSettings options_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeProbeCommand() {
    return std::make_unique<ProbeCommand>();
}

}  // namespace tresolin::cli
