#include "Commands.h"

#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "BaseCryption.h"
#include "CliPlatform.h"
#include "Console.h"
#include "FileIO.h"
#include "Interrupt.h"
#include "KeyFileNames.h"
#include "Random.h"
#include "StorageKey.h"
#include "os/Utf8Path.h"

namespace tresolin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kKeyFileSize = 65540;

// The component works with full names, as its dialogs return them; messages keep the name the
// user typed.
std::string FullName(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(os::PathFromUtf8(path), ec);
    return ec ? path : os::Utf8FromPath(full);
}

// An I/O error's text names the operation, the path and the reason. When the path is the file
// the line already names, leave it out so the line does not say it twice.
std::string Reason(const io::IoError& error, const std::string& fullName) {
    const std::string text = error.what();
    const std::string lead = error.Operation() + " fehlgeschlagen: " + error.Path() + ": ";
    if (error.Path() == fullName && text.rfind(lead, 0) == 0) {
        return error.Operation() + " fehlgeschlagen: " + text.substr(lead.size());
    }
    return text;
}

class Session {
public:
    Session(const Options& options, std::ostream& out, std::ostream& err)
        : options_(options), out_(out), err_(err), platform_(err) {
        platform_.SetShowProgress(!options.quiet && ErrorIsTerminal());
        platform_.SetReplaceAnswer(options.force);
    }

    int Run() {
        StorageKeyBytes storageKey{};
        // Probing reads no key, so it runs without a storage key too.
        if (options_.command != Command::Probe) {
            const std::string path = options_.storageKeyFile.empty()
                                         ? StorageKeyPath(platform_.ProgramDir())
                                         : options_.storageKeyFile;
            try {
                storageKey = LoadStorageKeyFile(path);
            } catch (const StorageKeyError& error) {
                err_ << "tresolin-cli: " << error.what() << '\n'
                     << UsageLine(options_.command) << '\n';
                return kExitUsage;
            }
        }
        TBaseCryption component(nullptr, storageKey, platform_);
        component.SetFileoption(TFunction::MANUAL);
        component.SetKeyVersion(options_.keyVersion);

        switch (options_.command) {
            case Command::Encrypt:
            case Command::Decrypt:
                return RunFiles(component);
            case Command::Probe:
                return Probe(component);
            case Command::GenKey:
                return GenKey(component);
            case Command::CopyKey:
                return CopyKey(component);
        }
        return kExitUsage;
    }

private:
    // Runs `step` for one named item. A thrown error or a box shown by the component makes
    // the item failed; either way it is reported in one line and the caller goes on.
    template <typename Step>
    bool Attempt(const std::string& name, Step&& step) {
        platform_.BeginItem(name);
        const std::string fullName = FullName(name);
        bool failed = false;
        try {
            step(fullName);
        } catch (const Interrupted&) {
            Report(name, "abgebrochen; die Datei ist unverändert");
            throw;
        } catch (const io::IoError& error) {
            Report(name, Reason(error, fullName));
            failed = true;
        } catch (const std::exception& error) {
            Report(name, error.what());
            failed = true;
        }
        // The component reports some failures in its box and returns normally.
        if (platform_.EndItem()) failed = true;
        return !failed;
    }

    void Report(const std::string& name, const std::string& reason) {
        platform_.ClearProgressLine();
        err_ << "tresolin-cli: " << name << ": " << CliPlatform::OneLine(reason) << '\n'
             << std::flush;
    }

    bool LoadKey(TBaseCryption& component, const std::string& keyFile, bool plain) {
        component.SetCryptkey(!plain);
        return Attempt(keyFile, [&](const std::string& fullName) {
            platform_.SetDialogAnswer(fullName);
            component.LoadKey();
            platform_.SetDialogAnswer(std::nullopt);
        });
    }

    // Saves the component's key, always encrypted with the storage key, to exactly `outFile`.
    bool SaveKey(TBaseCryption& component, const std::string& outFile) {
        component.SetCryptkey(true);
        return Attempt(outFile, [&](const std::string& fullName) {
            platform_.SetDialogAnswer(fullName);
            component.SaveKey();
            platform_.SetDialogAnswer(std::nullopt);
            // The component returns normally also when it wrote nothing (a refusal it has
            // reported, or a question answered No); then there is nothing to check.
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(os::PathFromUtf8(fullName), ec);
            if ((ec || size != kKeyFileSize) && !platform_.ItemFailed()) {
                throw std::runtime_error("die Schlüsseldatei wurde nicht geschrieben");
            }
        });
    }

    // genkey and copykey never replace a key file unasked: the key it holds may be the only
    // one that opens a user's files. A file that differs only in letter case counts, and the
    // line names the file that is there.
    bool RefuseExistingOutput(const std::string& outFile) {
        if (options_.force) return false;
        std::error_code ec;
        std::string existing;
        if (fs::exists(fs::symlink_status(os::PathFromUtf8(outFile), ec))) {
            existing = outFile;
        } else {
            const std::vector<std::string> variants = keyfiles::CaseVariants(outFile);
            if (variants.empty()) return false;
            existing = variants.front();
        }
        err_ << "tresolin-cli: " << existing
             << ": die Datei existiert bereits; nichts geschrieben (--force ersetzt sie)\n";
        return true;
    }

    void SetPositions(TBaseCryption& component) {
        TBaseCryptionPos& positions = component.KeyOption();
        switch (options_.positionSource) {
            case PositionSource::Fixed:
                for (int t = 1; t <= 8; ++t) positions.SetPos(t, options_.positions[t - 1]);
                break;
            case PositionSource::Zero:
                for (int t = 1; t <= 8; ++t) positions.SetPos(t, 0);
                break;
            case PositionSource::Random:
                // As the window's batch run draws them: a fresh seed for every file, then
                // eight draws of 0..254.
                SeedRandom(platform_);
                for (int t = 1; t <= 8; ++t) {
                    positions.SetPos(t, static_cast<std::uint8_t>(RandomBelow(255)));
                }
                break;
        }
    }

    int RunFiles(TBaseCryption& component) {
        if (!LoadKey(component, options_.keyFile, options_.plainKey)) return kExitFailed;
        if (options_.keyDate) component.SetKeyDate(*options_.keyDate);
        component.SetExtendedkey(options_.extended);

        const bool encrypt = options_.command == Command::Encrypt;
        bool allDone = true;
        const InterruptGuard guard;
        for (const std::string& file : options_.files) {
            InterruptGuard::ThrowIfInterrupted();
            allDone &= Attempt(file, [&](const std::string& fullName) {
                component.SetFileSource(fullName);
                if (encrypt) {
                    // Encrypted with itself, the key could never be read again, nor anything
                    // it encrypted: easy to do with a wildcard over the key's own folder.
                    std::error_code ec;
                    if (fs::equivalent(os::PathFromUtf8(fullName),
                                       os::PathFromUtf8(FullName(options_.keyFile)), ec) &&
                        !ec) {
                        throw std::runtime_error(
                            "ist die Schlüsseldatei; sie wird nicht mit sich selbst verschlüsselt "
                            "(sie ließe sich nie wieder öffnen)");
                    }
                    SetPositions(component);
                    component.Encrypt();
                } else {
                    component.Decrypt();
                }
            });
        }
        return allDone ? kExitOk : kExitFailed;
    }

    int Probe(TBaseCryption& component) {
        bool allDone = true;
        for (const std::string& file : options_.files) {
            allDone &= Attempt(file, [&](const std::string& fullName) {
                const int code = component.ProbeFileHeader(fullName);
                // One line at a time, so it keeps its place among error lines on a terminal.
                out_ << code << '\t' << file << '\n' << std::flush;
            });
        }
        return allDone ? kExitOk : kExitFailed;
    }

    int GenKey(TBaseCryption& component) {
        const std::string& outFile = options_.files.at(0);
        if (RefuseExistingOutput(outFile)) return kExitFailed;
        component.SetKeyGenerate(true);
        return SaveKey(component, outFile) ? kExitOk : kExitFailed;
    }

    int CopyKey(TBaseCryption& component) {
        const std::string& inFile = options_.files.at(0);
        const std::string& outFile = options_.files.at(1);
        if (RefuseExistingOutput(outFile)) return kExitFailed;
        if (!LoadKey(component, inFile, options_.plainKey)) return kExitFailed;
        return SaveKey(component, outFile) ? kExitOk : kExitFailed;
    }

    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    CliPlatform platform_;
};

}  // namespace

std::string ComponentVersion() {
    std::ostringstream discard;
    CliPlatform platform(discard);
    const TBaseCryption component(nullptr, StorageKeyBytes{}, platform);
    return component.About();
}

int RunCommand(const Options& options, std::ostream& out, std::ostream& err) {
    try {
        return Session(options, out, err).Run();
    } catch (const Interrupted& interrupted) {
        out.flush();
        err.flush();
        EndBySignal(interrupted.signal);
    }
}

}  // namespace tresolin::cli
