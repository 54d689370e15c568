// age-keygen: a new age identity, as age-keygen writes it, to standard output or to a new
// owner-only file; with -y the recipients of an identity file.

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "CommandOptions.h"
#include "CommandRuns.h"
#include "Console.h"
#include "EscapedName.h"
#include "FileWalk.h"
#include "Messages.h"
#include "ReadingRun.h"
#include "Wording.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeKeys.h"
#include "tresolin/os/System.h"

namespace tresolin::cli {
namespace {

constexpr std::uint64_t kMostIdentityFileBytes = 1u << 20;

void ToStandardOutput(std::string_view text) {
    WriteToStandardOutput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The identity file `name` names ("-": standard input), read whole; a secret.
age::SecretBytes ReadIdentityText(const std::string& name) {
    if (name == "-") {
        age::SecretBytes text(kMostIdentityFileBytes);
        std::size_t size = 0;
        while (size < text.size()) {
            const std::size_t got = ReadStandardInput(text.data() + size, text.size() - size);
            if (got == 0) break;
            size += got;
        }
        return age::SecretBytes(text.span().first(size));
    }
    io::ReadingFile file(FullName(name));
    if (file.Identity().size > kMostIdentityFileBytes) {
        throw std::runtime_error(Tr("is too large for an identity file; nothing read"));
    }
    age::SecretBytes text(static_cast<std::size_t>(file.Identity().size));
    const std::size_t got = file.ReadAt(0, text.data(), text.size());
    return age::SecretBytes(text.span().first(got));
}

int PrintRecipients(Session& s, const std::string& name) {
    const bool done = s.Attempt(name, [&](const std::string&) {
        const age::SecretBytes text = ReadIdentityText(name);
        std::vector<age::X25519Identity> identities;
        try {
            identities = age::ParseIdentityFile(
                std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        } catch (const age::AgeError&) {
            // Nothing of what the file holds is shown: a damaged line may be a secret.
            throw std::runtime_error(
                Tr("is no identity file: a line that is no comment holds no "
                   "AGE-SECRET-KEY-1... key, or none holds one"));
        }
        std::string lines;
        for (const auto& identity : identities) lines += identity.ToRecipient().ToString() + '\n';
        ToStandardOutput(lines);
    });
    return done ? kExitOk : kExitFailed;
}

int WriteNewIdentity(Session& s, const OutputSettings& output) {
    const std::string& outFile = output.outputFile;
    const age::X25519Identity identity = age::X25519Identity::Generate();
    const age::SecretBytes text =
        age::FormatIdentityFile(identity, age::Rfc3339LocalTime(std::time(nullptr)));
    const std::string publicKey = identity.ToRecipient().ToString();
    if (outFile.empty()) {
        ToStandardOutput(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } else {
        const bool done = s.Attempt(outFile, [&](const std::string& fullName) {
            // An identity may be the only key to someone's files: never written over one,
            // whatever the options.
            if (os::IsPathSeparator(outFile.back())) {
                throw std::runtime_error(Tr("is a folder, not a file; nothing written"));
            }
            if (const auto notAFile =
                    s.NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                               Tr("is a device, not a file; nothing written"))) {
                throw std::runtime_error(*notAFile);
            }
            if (NameTaken(outFile)) {
                throw std::runtime_error(
                    Tr("the file exists already; an identity is never written over a file"));
            }
            io::ReplacementFile::Options options;
            options.newFileMode = 0600;
            options.forceMode = true;
            options.mustBeNew = true;
            io::ReplacementFile target(io::ResolveLinks(fullName), options);
            target.WriteAll(text.data(), text.size());
            target.Commit();
        });
        if (!done) return kExitFailed;
    }
    // As age-keygen does: the public key on standard error unless the terminal shows the file.
    if (!outFile.empty() || !OutputIsTerminal()) {
        s.err << "Public key: " << publicKey << '\n' << std::flush;
    }
    return kExitOk;
}

// What age-keygen takes: -o (or the FILE of -y) and -y.
struct AgeKeygenSettings : OutputSettings, WalkSettings {
    AgeSettings age;
};

class AgeKeygenCommand final : public BaseCommand {
public:
    Command Kind() const override { return Command::AgeKeygen; }
    const char* Name() const override { return "age-keygen"; }
    std::string Synopsis() const override { return Tr("age-keygen [-o OUTPUT] | -y FILE"); }
    std::string Help() const override {
        return Tr(R"(Usage: tresolin-cli age-keygen [-o OUTPUT]
       tresolin-cli age-keygen -y FILE

Generates a new age identity (an X25519 key) as age-keygen writes it: the time it was
created, its public key and the secret key, to standard output or to the new file OUTPUT,
which only its owner may read. An existing file is never replaced. The public key
(age1...) is also shown on standard error unless the identity goes to a terminal.
With -y, the public key (recipient) of each identity in FILE (- standard input).

Options:
  -o, --output OUTPUT    the new identity file
  -y                     the recipients of the identity file FILE

Examples:
  tresolin-cli age-keygen -o key.txt
  tresolin-cli age-keygen -y key.txt
)");
    }
    bool ReadsKeys() const override { return false; }
    bool ExpandsWildcards() const override { return false; }

    void DefineOptions(CLI::App& command) override {
        command.add_option("-o,--output", options_.outputFile);
        command.add_flag("-y", options_.age.publicKeyOf);
        command.add_option("FILE", options_.files);
    }

    std::optional<std::string> Check(const CLI::App& command) override {
        if (Given(command, "--output") && options_.outputFile.empty()) {
            return Tr("empty path for -o");
        }
        if (options_.age.publicKeyOf) {
            if (Given(command, "--output")) return Tr("-y writes to standard output; no -o");
            if (options_.files.size() != 1) return Tr("-y takes exactly one FILE");
            return CheckFileNames(options_);
        }
        if (!options_.files.empty()) {
            return Tr("unexpected argument: ") + EscapedName(options_.files.front());
        }
        // The one name the run writes: the new file, or standard output.
        options_.files = {options_.outputFile.empty() ? std::string("-") : options_.outputFile};
        return std::nullopt;
    }

    int Run(Session& s) const override {
        if (options_.age.publicKeyOf) return PrintRecipients(s, options_.files.front());
        return WriteNewIdentity(s, options_);
    }

    Options Settings() const override { return FlatSettings(options_); }
    void TakeSettings(const Options& o) override { CopySettings(options_, o); }

private:
    AgeKeygenSettings options_;
};

}  // namespace

std::unique_ptr<BaseCommand> MakeAgeKeygenCommand() {
    return std::make_unique<AgeKeygenCommand>();
}

}  // namespace tresolin::cli
