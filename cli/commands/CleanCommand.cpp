// clean: what stopped runs left in folders, removed (commands/Clean.cpp).

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What clean takes: the FOLDERs, -r and -v.
struct CleanSettings : WalkSettings, ReportSettings {};

class CleanCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::Clean; }
    const char* Name() const override { return "clean"; }
    std::string Synopsis() const override { return Tr("clean [-r] [-v] FOLDER..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli clean [-r] [-v] FOLDER...

Removes from each FOLDER the new files of encryptions and decryptions that were stopped
(killed, or the power failed) before they were done: where the file system has no unnamed
files (exFAT, FAT, many FUSE ones, Windows), a run writes NAME's new file beside it as
.~tresolin.NAME.TMP. The files themselves are left as the stopped runs found them. A file
that a run is still writing is left alone. Every encryption and decryption does the same in
the folders of its files before it starts.

Options:
  -r, --recursive        the folders inside each FOLDER too (not through links)
  -v, --verbose          name each file removed, and each one left to a run at work

Example:
  tresolin-cli clean -r -v /media/stick
)");
    }
    bool ReadsKeys() const override { return false; }

    void DefineOptions(CLI::App& command) override {
        command.add_flag("-r,--recursive", options_.recursive);
        command.add_flag("-v,--verbose", options_.verbose);
        command.add_option("FOLDER", options_.files);
    }

    std::optional<std::string> Check(const CLI::App&) override {
        if (options_.files.empty()) return Tr("no folder given");
        return CheckFileNames(options_);
    }

    int Run(Session& s) const override { return RunClean(s, options_, options_); }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    CleanSettings options_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeCleanCommand() {
    return std::make_unique<CleanCommand>();
}

}  // namespace tresolin::cli
