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
#include "FileWalk.h"
#include "FileWalkSystem.h"
#include "Guards.h"
#include "Interrupt.h"
#include "KeyFileNames.h"
#include "Messages.h"
#include "Random.h"
#include "ReadingRun.h"
#include "RescueKeys.h"
#include "StorageKey.h"
#include "WhichKey.h"
#include "os/System.h"
#include "os/Utf8Path.h"

namespace tresolin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kKeyFileSize = 65540;

// The component works with full names, as its dialogs return them: absolute, and an existing
// file's name spelled as it is stored (where letter case is ignored, a file replaced under
// another spelling would be renamed). Messages keep the name the user typed.
std::string FullName(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(os::PathFromUtf8(path), ec);
    return ec ? path : WithStoredName(os::Utf8FromPath(full));
}

// An I/O error's text names the operation, the path and the reason. When the path is the file
// the line already names, leave it out so the line does not say it twice.
std::string Reason(const io::IoError& error, const std::string& fullName) {
    if (error.Path() == fullName) return error.Operation() + " fehlgeschlagen: " + error.Detail();
    return error.what();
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
        Report(platform, err, name, Tr("interrupted; the file is unchanged"));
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
            storageKeyIdentity_ =
                IdentityOf(options_.storageKeyFile.empty() ? StorageKeyPath(platform_.ProgramDir())
                                                           : options_.storageKeyFile);
            try {
                storageKey = LoadStorageKey(platform_.ProgramDir(), options_.storageKeyFile);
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

    // Loads the key of `keyFile`. A file of the wrong size is refused for a run (it would
    // give some key, but not the one it was saved with); copykey loads it as the window does
    // and says so, so that an old, damaged key can still be looked at and saved whole.
    bool LoadKey(TBaseCryption& component, const std::string& keyFile, bool plain,
                 bool refuseWrongSize) {
        component.SetCryptkey(!plain);
        std::optional<std::string> sizeProblem;
        const bool loaded = Attempt(keyFile, [&](const std::string& fullName) {
            // The component finds a key file whose name differs in letter case.
            const std::string existing =
                keyfiles::ExistingNameIgnoringCase(fullName).value_or(fullName);
            std::error_code ec;
            if (fs::is_regular_file(os::PathFromUtf8(existing), ec)) {
                sizeProblem = KeyFileSizeProblem(fs::file_size(os::PathFromUtf8(existing), ec));
                if (sizeProblem && refuseWrongSize) {
                    throw std::runtime_error(Fill(
                        Tr("is not a complete key file (%1); nothing changed"), {*sizeProblem}));
                }
            }
            platform_.SetDialogAnswer(fullName);
            component.LoadKey();
            platform_.SetDialogAnswer(std::nullopt);
        });
        if (loaded && sizeProblem) {
            err_ << "tresolin-cli: " << keyFile << ": "
                 << Fill(Tr("warning: not a complete key file (%1); loaded as the window does "
                            "(missing bytes count as the fill byte 0xA2, bytes beyond are not "
                            "read)"),
                         {*sizeProblem})
                 << '\n'
                 << std::flush;
        }
        return loaded;
    }

    // A key whose tables lack what generation leaves in every one of them was read with the
    // other storage-key setting than it was written with, or is no key: it would turn every
    // file into noise. Refused for a run unless the user says so; copykey only warns.
    std::string UngeneratedKeyText() const {
        return Fill(Tr("does not hold a generated key: it was probably saved %1 (--plain-key "
                       "decides how it is read), or it is no key file; nothing changed "
                       "(--unchecked-key uses it all the same)"),
                    {HowItWasProbablySaved()});
    }
    std::string HowItWasProbablySaved() const {
        return options_.plainKey ? Tr("encrypted with the storage key")
                                 : Tr("without encryption, or with another storage key");
    }

    bool RefuseUngeneratedKey(const TBaseCryption& component, const std::string& keyFile) {
        if (component.KeyLooksGenerated() || options_.uncheckedKey) return false;
        Report(platform_, err_, keyFile, UngeneratedKeyText());
        return true;
    }

    // What speaks against decrypting this file with `component`'s key as asked, or nothing:
    // a --key-version that contradicts the file's header, a key whose date name differs from
    // the header's date, and with --check a result whose start libmagic does not recognise.
    std::optional<std::string> DecryptRefusal(TBaseCryption& component, const FileStart& start) {
        const std::uint8_t* bytes = start.bytes.data();
        const std::size_t got = start.bytes.size();
        if (fileformat::ClassifyHeader(bytes, got) != 0 && options_.keyVersionGiven &&
            options_.keyVersion != TKeyVersion::V130_1xx) {
            const bool longHeader = fileformat::IsLongHeader(bytes, got);
            const bool longVersion = options_.keyVersion != TKeyVersion::Ver100_110;
            if (longHeader != longVersion) {
                return Fill(Tr("has a %1-byte file header, which --key-version %2 does not "
                               "write; nothing changed (fitting: %3)"),
                            {longHeader ? "36" : "12", VersionNumber(options_.keyVersion),
                             longHeader ? Tr("--key-version 111 or 120") : "--key-version 100"});
            }
        }
        if (const auto date = fileformat::HeaderDate(bytes, got)) {
            if (fileformat::KeyDateContradicts(component.KeyDate(), *date) && !options_.otherKeyDate) {
                return Fill(Tr("was encrypted with a key of %1 (file header), the key file is of "
                               "%2; nothing changed (--other-key-date decrypts it all the same)"),
                            {*date, component.KeyDate()});
            }
        }
        if (options_.check) {
            std::optional<std::string> type;
            {
                const std::lock_guard lock(judgeMutex_);
                type = JudgeDecryptedStart(component, *judge_, start);
            }
            if (!type) {
                return Tr("the decrypted start is no file type libmagic recognises (--check); "
                          "the key may be wrong; nothing changed");
            }
        }
        return std::nullopt;
    }

    static std::string VersionNumber(TKeyVersion version) {
        switch (version) {
            case TKeyVersion::Ver100_110:
                return "100";
            case TKeyVersion::Ver111_119:
                return "111";
            case TKeyVersion::Ver120_129:
                return "120";
            case TKeyVersion::V130_1xx:
                return "130";
        }
        return "100";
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
                throw std::runtime_error(Tr("the key file was not written"));
            }
        });
    }

    // genkey and copykey never replace a key file unasked: the key it holds may be the only
    // one that opens a user's files. A file that differs only in letter case counts, and the
    // line names the file that is there.
    bool RefuseExistingOutput(const std::string& outFile) {
        // A folder or a device is no key file to replace: --force would not help.
        if (const auto notAFile = NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                                           Tr("is a device, not a file; nothing written"))) {
            err_ << "tresolin-cli: " << outFile << ": " << *notAFile << '\n';
            return true;
        }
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
        err_ << "tresolin-cli: " << existing << ": "
             << Tr("the file exists already; nothing written (--force replaces it)") << '\n';
        return true;
    }

    // The text for an output name that is taken by a folder or a device (NUL, /dev/null), which
    // are never replaced; nothing for a file, a link to one or a free name.
    static std::optional<std::string> NotAFile(const std::string& name, const std::string& folder,
                                               const std::string& device) {
        switch (walk::StatusOf(name).kind) {
            case walk::EntryKind::Folder:
                return folder;
            case walk::EntryKind::Special:
                return device;
            default:
                return std::nullopt;
        }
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
    void RunFile(TBaseCryption& component, const std::string& fullName,
                 const std::optional<FileIdentity>& identity) {
        component.SetFileSource(fullName);
        if (options_.command == Command::Encrypt) {
            // Encrypted with itself, the key could never be read again, nor anything it
            // encrypted: easy to do with a wildcard over the key's own folder. The same goes
            // for the storage key. Any name of the file counts.
            if (SameFile(identity, keyFileIdentity_)) {
                throw std::runtime_error(
                    Tr("is the key file; it is not encrypted with itself "
                       "(it could never be opened again)"));
            }
            if (SameFile(identity, storageKeyIdentity_)) {
                throw std::runtime_error(
                    Tr("is the storage key; it is not encrypted (without it no key file could be "
                       "opened again)"));
            }
        }
        std::error_code ec;
        if (!options_.recursive && fs::is_directory(os::PathFromUtf8(fullName), ec)) {
            throw std::runtime_error(
                Tr("is a folder; nothing changed (-r works on whole folders)"));
        }
        if (NeedsProbe()) {
            if (auto refusal = HeaderRefusal(options_, component.ProbeFileHeader(fullName))) {
                throw std::runtime_error(*refusal);
            }
        }
        // Once more on the file the run holds and has locked: the name may lead elsewhere by
        // now (a folder swapped for a link during -r), or a second run may have encrypted it.
        component.SetSourceCheck([&](io::HeldFile& held) { CheckHeldSource(held, identity); });
        struct ClearCheck {
            TBaseCryption& component;
            ~ClearCheck() { component.SetSourceCheck({}); }
        } clear{component};
        if (options_.command == Command::Encrypt) {
            SetPositions(component);
            component.Encrypt();
        } else {
            if (auto refusal = DecryptRefusal(component, ReadFileStart(fullName))) {
                throw std::runtime_error(*refusal);
            }
            component.Decrypt();
        }
    }

    void CheckHeldSource(io::HeldFile& held, const std::optional<FileIdentity>& listed) const {
        if (listed) {
            const io::FileIdentity& opened = held.Identity();
            const bool same =
                opened.device == listed->device &&
                (opened.inode == listed->inode || OnDiskPath(held.Path()) == listed->onDiskPath);
            if (!same) {
                throw std::runtime_error(
                    Tr("is another file than the one listed (its name was changed meanwhile); "
                       "nothing changed"));
            }
        }
        if (!NeedsProbe()) return;
        std::uint8_t head[fileformat::kProbeLength];
        const auto got =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, held.Size()));
        held.ReadExactly(0, head, got);
        if (auto refusal = HeaderRefusal(options_, fileformat::ClassifyHeader(head, got))) {
            throw std::runtime_error(*refusal);
        }
    }

    bool NeedsProbe() const {
        return options_.command == Command::Encrypt || options_.keyVersion == TKeyVersion::V130_1xx;
    }

    std::string DoneText() const {
        return options_.command == Command::Encrypt ? Tr("encrypted") : Tr("decrypted");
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
            throw std::runtime_error(Tr("the key file changed during the call"));
        }
        component->SetKeyDate(loaded.KeyDate());
        component->SetExtendedkey(loaded.Extendedkey());
        return component;
    }

    int RunFiles(TBaseCryption& component) {
        if (!options_.keyDir.empty()) return DecryptWithKeyDir();
        if (!LoadKey(component, options_.keyFile, options_.plainKey, true)) return kExitFailed;
        if (RefuseUngeneratedKey(component, options_.keyFile)) return kExitFailed;
        if (options_.check && !StartJudge()) return kExitFailed;
        if (options_.keyDate) component.SetKeyDate(*options_.keyDate);
        component.SetExtendedkey(options_.extended);
        keyFileIdentity_ = IdentityOf(
            keyfiles::ExistingNameIgnoringCase(options_.keyFile).value_or(options_.keyFile));
        if (options_.toStdout || !options_.outputFile.empty()) return RunReading(component);

        // A file named twice (or by two names) is worked on once: a second run would undo or
        // repeat the first.
        const FileList list = CollectFiles(
            options_.files, {options_.recursive, keyFileIdentity_, storageKeyIdentity_});
        bool allDone = true;
        for (const io::IoError& failure : list.failures) {
            Report(platform_, err_, failure.Path(), Reason(failure, failure.Path()));
            allDone = false;
        }
        if (options_.verbose) {
            for (const auto& [kind, skipped] : list.skipped) {
                err_ << "tresolin-cli: " << skipped.first << ": " << Tr("skipped: ")
                     << SkipKindText(kind);
                if (skipped.count > 1)
                    err_ << Fill(Tr("; %1 more of this kind"), {std::to_string(skipped.count - 1)});
                err_ << '\n';
            }
            err_ << std::flush;
        }
        const std::vector<ListedFile>& files = list.files;
        if (files.empty()) return allDone ? kExitOk : kExitFailed;

        const InterruptGuard guard;
        if (files.size() == 1) {
            InterruptGuard::ThrowIfInterrupted();
            const ListedFile& file = files.front();
            const bool done = Attempt(file.name, [&](const std::string& fullName) {
                RunFile(component, fullName, file.identity);
            });
            if (done && options_.verbose) {
                err_ << "tresolin-cli: " << file.name << ": " << DoneText() << '\n' << std::flush;
            }
            return done && allDone ? kExitOk : kExitFailed;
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

        platform_.ShowCount(1, files.size());
        RunInLanes(
            files.size(), lanes.size(),
            [&](std::size_t laneIndex, std::size_t item) {
                Lane& lane = *lanes[laneIndex];
                ItemOutcome outcome;
                lane.err.str({});
                // The reporting thread syncs the folder, for many files at once.
                io::FolderSyncDeferral folderSyncs;
                try {
                    InterruptGuard::ThrowIfInterrupted();
                    const ListedFile& file = files[item];
                    outcome.done = AttemptItem(
                        lane.platform, lane.err, file.name, [&](const std::string& fullName) {
                            RunFile(*lane.component, fullName, file.identity);
                        });
                    if (outcome.done && options_.verbose) {
                        lane.err << "tresolin-cli: " << file.name << ": " << DoneText() << '\n';
                    }
                } catch (const Interrupted&) {
                    outcome.stop = std::current_exception();
                }
                outcome.lines = lane.err.str();
                outcome.unsyncedFolders = folderSyncs.Take();
                return outcome;
            },
            [&](std::size_t item, const ItemOutcome& outcome) {
                if (!outcome.lines.empty()) {
                    platform_.ClearProgressLine();
                    err_ << outcome.lines << std::flush;
                }
                allDone &= outcome.done;
                if (item + 1 < files.size()) platform_.ShowCount(item + 2, files.size());
            });
        platform_.ClearProgressLine();
        return allDone ? kExitOk : kExitFailed;
    }

    // --stdout and -o: the one FILE is only read; its other form goes to standard output or
    // through the safe replacement to a new file.
    int RunReading(TBaseCryption& component) {
        const std::string& name = options_.files.front();
        const bool encrypt = options_.command == Command::Encrypt;
        const InterruptGuard guard;
        const bool done = Attempt(name, [&](const std::string& fullName) {
            ReadOnlyFile source(fullName);
            std::uint8_t head[fileformat::kProbeLength];
            const std::size_t got = source.Read(0, head, sizeof head);
            if (auto refusal = HeaderRefusal(options_, fileformat::ClassifyHeader(head, got))) {
                throw std::runtime_error(*refusal);
            }
            if (!encrypt) {
                // Read through the same file, which leaves its access time alone.
                FileStart start;
                start.bytes.resize(kFileStartBytes);
                start.bytes.resize(source.Read(0, start.bytes.data(), start.bytes.size()));
                start.reachesEnd = start.bytes.size() < kFileStartBytes;
                if (auto refusal = DecryptRefusal(component, start)) {
                    throw std::runtime_error(*refusal);
                }
            }
            const auto read = [&](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
                return source.Read(position, buffer, count);
            };
            const auto run = [&](const TBaseCryption::ResultWriter& write) {
                if (encrypt) {
                    SetPositions(component);
                    component.EncryptTo(read, source.Size(), write);
                } else {
                    component.DecryptTo(fullName, read, source.Size(), write);
                }
            };
            if (options_.toStdout) {
                if (source.IsStandardOutput()) {
                    throw std::runtime_error(
                        Tr("standard output is this file itself; nothing read"));
                }
                run(WriteToStandardOutput);
                if (!source.Unchanged()) {
                    throw std::runtime_error(
                        Tr("was changed while it was read; the output cannot be relied on"));
                }
                return;
            }
            const std::string& outFile = options_.outputFile;
            const auto outIdentity = IdentityOf(outFile);
            if (SameFile(outIdentity, IdentityOf(fullName))) {
                throw std::runtime_error(Fill(Tr("-o %1: is the FILE itself; nothing written "
                                                 "(without -o it is worked on in place)"),
                                              {outFile}));
            }
            if (SameFile(outIdentity, keyFileIdentity_) ||
                SameFile(outIdentity, storageKeyIdentity_)) {
                throw std::runtime_error(
                    Fill(Tr("-o %1: is a key of this call; nothing written"), {outFile}));
            }
            if (const auto notAFile =
                    NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                             Tr("is a device, not a file; nothing written (--stdout writes to "
                                "standard output)"))) {
                throw std::runtime_error("-o " + outFile + ": " + *notAFile);
            }
            if (!options_.force && NameTaken(outFile)) {
                throw std::runtime_error(Fill(
                    Tr("-o %1: the file exists already; nothing written (--force replaces it)"),
                    {outFile}));
            }
            io::ReplacementFile::Options replacement;
            replacement.newFileMode = source.Mode();
            // Also a file another program makes meanwhile is kept.
            replacement.mustBeNew = !options_.force;
            io::ReplacementFile target(io::ResolveLinks(FullName(outFile)), replacement);
            run([&](const std::uint8_t* bytes, std::size_t count) {
                target.WriteAll(bytes, count);
            });
            if (!source.Unchanged()) {
                throw std::runtime_error(Tr("was changed while it was read; nothing written"));
            }
            target.Commit();
        });
        if (done && options_.verbose) {
            std::string text;
            if (options_.toStdout) {
                text = encrypt ? Tr("encrypted to standard output")
                               : Tr("decrypted to standard output");
            } else {
                text = Fill(encrypt ? Tr("encrypted to %1") : Tr("decrypted to %1"),
                            {options_.outputFile});
            }
            err_ << "tresolin-cli: " << name << ": " << text << '\n' << std::flush;
        }
        return done ? kExitOk : kExitFailed;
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
            Report(platform_, err_, options_.keyDir, Tr("is not a readable folder"));
            return keys;
        }
        // The copies the window made of keys that were in no file are candidates too; they
        // are always encrypted with the storage key.
        std::vector<std::string> copies;
        const std::string rescueFolder = rescue::RescueFolder();
        if (!SameFile(IdentityOf(rescueFolder), IdentityOf(options_.keyDir))) {
            copies = rescue::CopiesIn(rescueFolder);
        }
        for (const std::string& path : paths) {
            auto component = std::make_unique<TBaseCryption>(nullptr, storageKey_, platform_,
                                                             TBaseCryption::FirstKey::None);
            component->SetFileoption(TFunction::MANUAL);
            component->SetExtendedkey(options_.extended);
            if (LoadKey(*component, path, options_.plainKey, true) &&
                !RefuseUngeneratedKey(*component, path)) {
                keys.push_back({path, std::move(component)});
            }
        }
        for (const std::string& path : copies) {
            auto component = std::make_unique<TBaseCryption>(nullptr, storageKey_, platform_,
                                                             TBaseCryption::FirstKey::None);
            component->SetFileoption(TFunction::MANUAL);
            component->SetExtendedkey(options_.extended);
            if (LoadKey(*component, path, /*plain=*/false, true) &&
                component->KeyLooksGenerated()) {
                keys.push_back({path, std::move(component)});
            }
        }
        if (keys.empty()) Report(platform_, err_, options_.keyDir, Tr("holds no key file"));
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
        if (options_.check && !StartJudge()) return kExitFailed;
        ContentJudge judge;
        KeyChooser chooser(std::move(keys), judge);
        bool allDone = true;
        const InterruptGuard guard;
        for (const std::string& file : options_.files) {
            InterruptGuard::ThrowIfInterrupted();
            allDone &= Attempt(file, [&](const std::string& fullName) {
                const KeyChoice choice = chooser.Choose(fullName);
                if (!choice.key) {
                    throw std::runtime_error(
                        Fill(Tr("no key in %1 opens the file with certainty (%2); nothing was "
                                "changed"),
                             {options_.keyDir, choice.how}));
                }
                TBaseCryption& component = *choice.key->component;
                component.SetKeyVersion(choice.version);
                component.SetExtendedkey(options_.extended);
                if (auto refusal = DecryptRefusal(component, ReadFileStart(fullName))) {
                    throw std::runtime_error(*refusal);
                }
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
        if (!LoadKey(component, inFile, options_.plainKey, false)) return kExitFailed;
        // Copied all the same (it changes no user file), but the user learns why the copy
        // may open nothing.
        if (!component.KeyLooksGenerated() && !options_.uncheckedKey) {
            err_ << "tresolin-cli: " << inFile << ": "
                 << Fill(Tr("warning: does not hold a generated key: it was probably saved %1 "
                            "(--plain-key decides how it is read), or it is no key file; copied "
                            "as it was read"),
                         {HowItWasProbablySaved()})
                 << '\n'
                 << std::flush;
        }
        return SaveKey(component, outFile) ? kExitOk : kExitFailed;
    }

    // The file type judge of --check, made once; libmagic's handles serve one thread at a time.
    bool StartJudge() {
        try {
            judge_ = std::make_unique<ContentJudge>();
        } catch (const std::exception& error) {
            err_ << "tresolin-cli: " << error.what() << '\n' << std::flush;
            return false;
        }
        return true;
    }

    const Options& options_;
    std::unique_ptr<ContentJudge> judge_;
    std::mutex judgeMutex_;
    StorageKeyBytes storageKey_{};
    std::optional<FileIdentity> storageKeyIdentity_;
    std::optional<FileIdentity> keyFileIdentity_;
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
