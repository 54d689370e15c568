// which-key: for each FILE the key file of a folder that opens it, read only
// (commands/KeyDir.cpp).

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Messages.h"

namespace tresolin::cli {
namespace {

// What which-key takes: the key folder, how its keys are read, the FILEs and -r.
struct WhichKeySettings : KeySettings, WalkSettings {};

// Only the folder of -K supplies keys here; there is no -k as in rekey. Check makes sure that a
// folder and at least one FILE are named, and RunWhichKey does the search and the output.
class WhichKeyCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::WhichKey; }
    const char* Name() const override { return "which-key"; }
    std::string Synopsis() const override { return Tr("which-key -K FOLDER [options] FILE..."); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli which-key -K FOLDER [options] FILE...

One line per FILE: the key file of FOLDER that opens it (or -), how it was found, path.
First by the date in the 36-byte header, else by the type of the decrypted start. Reads only.
A FILE that no key opens is named on standard error too, and the exit status is then 1.

Options:
  -K, --key-dir FOLDER   the key files to choose from
  -r, --recursive        whole folders among the FILEs
  --plain-key            the key files are not encrypted
  --unchecked-key        also keys whose tables lack what generated keys have
  --storage-key FILE     the storage key

Example:
  tresolin-cli which-key -K ~/keys archive/*
)");
    }

    // The fields are bound by reference, so options_ must stay in place while CLI11 parses.
    void DefineOptions(CLI::App& command) override {
        command.add_option("-K,--key-dir", options_.keyDir);
        command.add_flag("-r,--recursive", options_.recursive);
        AddKeyReadingOptions(command, options_);
        command.add_option("FILE", options_.files);
    }

    // The tests run from the cheapest to those that look at names and paths, and the first problem
    // ends them. An empty folder name, as in -K "", is refused like a missing one.
    std::optional<std::string> Check(const CLI::App& command) override {
        if (options_.keyDir.empty()) return Tr("no key folder given (-K FOLDER)");
        if (options_.files.empty()) return Tr("no file given");
        if (auto problem = CheckFileNames(options_)) return problem;
        return CheckStorageKeyPath(command, options_);
    }

    // The same object is passed twice because it is both the KeySettings and the WalkSettings of
    // the run. Its result is handed back unchanged as the exit status.
    int Run(Session& s) const override { return RunWhichKey(s, options_, options_); }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    WhichKeySettings options_;
};

}  // namespace

// Gives the caller sole ownership of a new command with its own settings; MakeCommands calls it
// through the X(WhichKey) entry.
std::unique_ptr<BaseCommand> MakeWhichKeyCommand() {
    return std::make_unique<WhichKeyCommand>();
}

}  // namespace tresolin::cli
