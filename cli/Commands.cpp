#include "Commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "BaseCryption.h"
#include "Batch.h"
#include "CliPlatform.h"
#include "Console.h"
#include "FileFormat.h"
#include "FileIO.h"
#include "Interrupt.h"
#include "KeyFileNames.h"
#include "Random.h"
#include "StorageKey.h"
#include "WhichKey.h"
#include "os/System.h"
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

void Report(CliPlatform& platform, std::ostream& err, const std::string& name,
            const std::string& reason) {
    platform.ClearProgressLine();
    err << "tresolin-cli: " << name << ": " << CliPlatform::OneLine(reason) << '\n' << std::flush;
}

// Runs `step` for one named item. A thrown error or a box shown by the component makes the
// item failed; either way it is reported in one line and the caller goes on.
bool AttemptItem(CliPlatform& platform, std::ostream& err, const std::string& name,
                 const std::function<void(const std::string&)>& step) {
    platform.BeginItem(name);
    const std::string fullName = FullName(name);
    bool failed = false;
    try {
        step(fullName);
    } catch (const Interrupted&) {
        Report(platform, err, name, "abgebrochen; die Datei ist unverändert");
        throw;
    } catch (const io::IoError& error) {
        Report(platform, err, name, Reason(error, fullName));
        failed = true;
    } catch (const std::exception& error) {
        Report(platform, err, name, error.what());
        failed = true;
    }
    // The component reports some failures in its box and returns normally.
    if (platform.EndItem()) failed = true;
    return !failed;
}


// The random generator is one for the process; lanes draw their positions in turn.
std::mutex g_positionsMutex;

class Session {
public:
    Session(const Options& options, std::ostream& out, std::ostream& err)
        : options_(options), out_(out), err_(err), platform_(err) {
        platform_.SetShowProgress(!options.quiet && ErrorIsTerminal());
        platform_.SetReplaceAnswer(options.force);
    }

    int Run() {
        StorageKeyBytes& storageKey = storageKey_;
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
        // Every command but genkey loads its key from a file before any other use.
        TBaseCryption component(nullptr, storageKey, platform_,
                                options_.command == Command::GenKey
                                    ? TBaseCryption::FirstKey::Generate
                                    : TBaseCryption::FirstKey::None);
        component.SetFileoption(TFunction::MANUAL);
        component.SetKeyVersion(options_.keyVersion);

        switch (options_.command) {
            case Command::Encrypt:
            case Command::Decrypt:
                return RunFiles(component);
            case Command::Probe:
                return Probe(component);
            case Command::WhichKey:
                return WhichKey();
            case Command::GenKey:
                return GenKey(component);
            case Command::CopyKey:
                return CopyKey(component);
        }
        return kExitUsage;
    }

private:
    bool Attempt(const std::string& name, const std::function<void(const std::string&)>& step) {
        return AttemptItem(platform_, err_, name, step);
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
            case PositionSource::Random: {
                // As the window's batch run draws them: a fresh seed for every file, then
                // eight draws of 0..254.
                const std::lock_guard lock(g_positionsMutex);
                SeedRandom(platform_);
                for (int t = 1; t <= 8; ++t) {
                    positions.SetPos(t, static_cast<std::uint8_t>(RandomBelow(255)));
                }
                break;
            }
        }
    }

    // One file of an encryption or decryption, on `component`.
    void RunFile(TBaseCryption& component, const std::string& fullName) {
        component.SetFileSource(fullName);
        if (options_.command == Command::Encrypt) {
            // Encrypted with itself, the key could never be read again, nor anything it
            // encrypted: easy to do with a wildcard over the key's own folder.
            std::error_code ec;
            if (fs::equivalent(os::PathFromUtf8(fullName),
                                       os::PathFromUtf8(FullName(options_.keyFile)), ec) && !ec) {
                throw std::runtime_error(
                    "ist die Schlüsseldatei; sie wird nicht mit sich selbst verschlüsselt "
                    "(sie ließe sich nie wieder öffnen)");
            }
            SetPositions(component);
            component.Encrypt();
        } else {
            component.Decrypt();
        }
    }

    // A component of its own for one lane of a batch, holding the same key as `loaded`.
    std::unique_ptr<TBaseCryption> LaneComponent(const TBaseCryption& loaded, CliPlatform& platform,
                                                 std::ostream& err) {
        auto component = std::make_unique<TBaseCryption>(nullptr, storageKey_, platform,
                                                         TBaseCryption::FirstKey::None);
        component->SetFileoption(TFunction::MANUAL);
        component->SetKeyVersion(options_.keyVersion);
        component->SetCryptkey(!options_.plainKey);
        const bool loadedAgain =
            AttemptItem(platform, err, options_.keyFile, [&](const std::string& fullName) {
                platform.SetDialogAnswer(fullName);
                component->LoadKey();
                platform.SetDialogAnswer(std::nullopt);
            });
        // The key file is read once per lane; a file changed in between must not give the
        // lanes different keys.
        if (!loadedAgain || component->KeyBlock() != loaded.KeyBlock() ||
            component->AuxBlock() != loaded.AuxBlock()) {
            throw std::runtime_error("die Schlüsseldatei hat sich während des Aufrufs geändert");
        }
        component->SetKeyDate(loaded.KeyDate());
        component->SetExtendedkey(loaded.Extendedkey());
        return component;
    }

    int RunFiles(TBaseCryption& component) {
        if (!options_.keyDir.empty()) return DecryptWithKeyDir();
        if (!LoadKey(component, options_.keyFile, options_.plainKey)) return kExitFailed;
        if (options_.keyDate) component.SetKeyDate(*options_.keyDate);
        component.SetExtendedkey(options_.extended);

        // A file named twice (or by two names) is worked on once: a second run would undo or
        // repeat the first.
        std::vector<std::string> files;
        std::set<os::FileKey> seen;
        for (const std::string& file : options_.files) {
            const auto identity = os::FileKeyOf(file);
            if (identity && !seen.insert(*identity).second) continue;
            files.push_back(file);
        }

        const InterruptGuard guard;
        if (files.size() == 1) {
            InterruptGuard::ThrowIfInterrupted();
            return Attempt(files.front(),
                           [&](const std::string& fullName) { RunFile(component, fullName); })
                       ? kExitOk
                       : kExitFailed;
        }

        struct Lane {
            std::ostringstream err;
            CliPlatform platform{err};
            std::unique_ptr<TBaseCryption> component;
        };
        std::vector<std::unique_ptr<Lane>> lanes;
        for (std::size_t i = 0; i < std::min(files.size(), kFilesInFlight); ++i) {
            auto lane = std::make_unique<Lane>();
            lane->component = LaneComponent(component, lane->platform, lane->err);
            lanes.push_back(std::move(lane));
        }

        bool allDone = true;
        RunInLanes(
            files.size(), lanes.size(),
            [&](std::size_t laneIndex, std::size_t item) {
                Lane& lane = *lanes[laneIndex];
                ItemOutcome outcome;
                lane.err.str({});
                try {
                    InterruptGuard::ThrowIfInterrupted();
                    outcome.done = AttemptItem(
                        lane.platform, lane.err, files[item],
                        [&](const std::string& fullName) { RunFile(*lane.component, fullName); });
                } catch (const Interrupted&) {
                    outcome.stop = std::current_exception();
                }
                outcome.lines = lane.err.str();
                return outcome;
            },
            [&](std::size_t, const ItemOutcome& outcome) {
                err_ << outcome.lines << std::flush;
                allDone &= outcome.done;
            });
        return allDone ? kExitOk : kExitFailed;
    }

    int Probe(TBaseCryption& component) {
        bool allDone = true;
        for (const std::string& file : options_.files) {
            allDone &= Attempt(file, [&](const std::string& fullName) {
                const int code = component.ProbeFileHeader(fullName);
                std::string line = std::to_string(code) + '\t';
                if (options_.longListing) {
                    std::uint8_t header[fileformat::kProbeLength];
                    const std::size_t got = ReadStart(fullName, header, sizeof header);
                    line += code == 0 ? "-" : (code == 2 || code == 4) ? "1" : "0";
                    line += '\t';
                    line += HeaderKeyDate(header, got).value_or("-");
                    line += '\t';
                }
                // One line at a time, so it keeps its place among error lines on a terminal.
                out_ << line << file << '\n' << std::flush;
            });
        }
        return allDone ? kExitOk : kExitFailed;
    }

    // The first bytes of a file, read only.
    static std::size_t ReadStart(const std::string& path, std::uint8_t* bytes, std::size_t n) {
        std::ifstream in(os::PathFromUtf8(path), std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(in.gcount());
    }

    // Every key file of the -K folder, each loaded once into a component of its own. Keys that
    // fail to load are named and left out.
    std::vector<KeyCandidate> LoadKeyDir() {
        std::vector<KeyCandidate> keys;
        std::vector<std::string> paths;
        try {
            paths = KeyFilesIn(options_.keyDir);
        } catch (const std::exception&) {
            Report(platform_, err_, options_.keyDir, "ist kein lesbarer Ordner");
            return keys;
        }
        for (const std::string& path : paths) {
            auto component = std::make_unique<TBaseCryption>(nullptr, storageKey_, platform_,
                                                             TBaseCryption::FirstKey::None);
            component->SetFileoption(TFunction::MANUAL);
            if (LoadKey(*component, path, options_.plainKey)) {
                keys.push_back({path, std::move(component)});
            }
        }
        if (keys.empty()) Report(platform_, err_, options_.keyDir, "enthält keine Schlüsseldatei");
        return keys;
    }

    int WhichKey() {
        std::vector<KeyCandidate> keys = LoadKeyDir();
        if (keys.empty()) return kExitFailed;
        ContentJudge judge;
        KeyChooser chooser(std::move(keys), judge);
        bool allDone = true;
        for (const std::string& file : options_.files) {
            allDone &= Attempt(file, [&](const std::string& fullName) {
                const KeyChoice choice = chooser.Choose(fullName);
                out_ << (choice.key ? choice.key->path : "-") << '\t' << choice.how << '\t' << file
                     << '\n'
                     << std::flush;
            });
        }
        return allDone ? kExitOk : kExitFailed;
    }

    // decrypt -K: each file with the key that the folder names for it, or not at all.
    int DecryptWithKeyDir() {
        std::vector<KeyCandidate> keys = LoadKeyDir();
        if (keys.empty()) return kExitFailed;
        ContentJudge judge;
        KeyChooser chooser(std::move(keys), judge);
        bool allDone = true;
        const InterruptGuard guard;
        for (const std::string& file : options_.files) {
            InterruptGuard::ThrowIfInterrupted();
            allDone &= Attempt(file, [&](const std::string& fullName) {
                const KeyChoice choice = chooser.Choose(fullName);
                if (!choice.key) {
                    throw std::runtime_error("kein Schlüssel aus " + options_.keyDir +
                                             " öffnet die Datei sicher (" + choice.how +
                                             "); nichts wurde geändert");
                }
                TBaseCryption& component = *choice.key->component;
                component.SetKeyVersion(choice.version);
                component.SetExtendedkey(options_.extended);
                component.SetFileSource(fullName);
                component.Decrypt();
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
    StorageKeyBytes storageKey_{};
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
