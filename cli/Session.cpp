#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Accounts.h"
#include "Console.h"
#include "EscapedName.h"
#include "FileWalkSystem.h"
#include "Guards.h"
#include "Interrupt.h"
#include "Messages.h"
#include "Wording.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/FileFormat.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/Random.h"
#include "tresolin/os/PathGrammar.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::cli {
namespace {

namespace fs = std::filesystem;

std::string VersionNumber(TKeyVersion version) {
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

}  // namespace

// The component works with full names, as its dialogs return them: absolute, and an existing
// file's name spelled as it is stored (where letter case is ignored, a file replaced under
// another spelling would be renamed). Messages keep the name the user typed.
std::string FullName(const std::string& path) {
    // Not std::filesystem::absolute: on Windows it takes "\\server\share" and "\\?\" for
    // folders of the current drive and drops a name's last dots and spaces.
    const std::string full = os::path::AbsoluteName(path);
    return full.empty() ? path : WithStoredName(full);
}

// What the system's error code says, in the run's language.
std::string SystemReasonText(int code) {
    switch (code) {
        case ENOENT:
            return Tr("does not exist");
        case EACCES:
        case EPERM:
            return Tr("permission denied");
        case EEXIST:
            return Tr("exists already");
        case EISDIR:
            return Tr("is a folder");
        case ENOTDIR:
            return Tr("a part of the path is not a folder");
        case ENOSPC:
            return Tr("no space left on the device");
#ifdef EDQUOT  // not on Windows
        case EDQUOT:
            return Tr("the disk quota is used up");
#endif
        case EIO:
            return Tr("input/output error (the device may be failing)");
        case EROFS:
            return Tr("the file system is read-only");
        case EBUSY:
            return Tr("the device or file is busy");
        case ELOOP:
            return Tr("too many levels of symbolic links");
        case ENAMETOOLONG:
            return Tr("the name is too long");
        case EMFILE:
        case ENFILE:
            return Tr("too many open files");
        case EFBIG:
            return Tr("the file is too large");
        default:
            return Fill(Tr("the system reports error %1"), {std::to_string(code)});
    }
}

namespace {
// Why a file that is, or is a copy of, a key is not encrypted.
std::string ProtectedText(ProtectedFiles::Match match) {
    switch (match.kind) {
        case ProtectedFiles::Kind::KeyFile:
            return match.copy ? Tr("is a copy of the key file; it is not encrypted (a backup made "
                                   "useless fails when it is needed)")
                              : Tr("is the key file; it is not encrypted with itself "
                                   "(it could never be opened again)");
        case ProtectedFiles::Kind::StorageKey:
            return match.copy ? Tr("is a copy of the storage key; it is not encrypted (a backup "
                                   "made useless fails when it is needed)")
                              : Tr("is the storage key; it is not encrypted (without it no key "
                                   "file could be opened again)");
        case ProtectedFiles::Kind::StateFile:
            return Tr(
                "belongs to the program's state folder; it is not worked on (the records "
                "of decryptions would be lost)");
        case ProtectedFiles::Kind::RescueCopy:
            break;
    }
    return Tr("is a rescue copy of a key, or a copy of one; it is not encrypted");
}
}  // namespace

// An I/O error in the run's language, by our reason and the system's code.
std::string IoReasonText(const io::IoError& error) {
    switch (error.Reason()) {
        case io::IoReason::ChangedDuringRun:
            return Tr("was changed while it was worked on; nothing was replaced");
        case io::IoReason::Busy:
            return Tr("is in use by another run or program; nothing changed");
        case io::IoReason::SeveralLinks:
            return Tr("has several hard links, which would keep the old bytes; nothing changed");
        case io::IoReason::OtherUsersFile:
            return Tr(
                "belongs to another user, whose ownership could not be kept; nothing "
                "changed");
        case io::IoReason::NotRegularFile:
            return Tr("is not a regular file (a folder, device, FIFO or socket); nothing changed");
        case io::IoReason::MustBeNew:
            return Tr("exists already; nothing written");
        case io::IoReason::AttributesNotKept:
            return Tr(
                "an attribute, access list or stream of the file cannot be kept; nothing "
                "changed");
        case io::IoReason::OthersOutput:
            return Tr(
                "belongs to another user, and an output replaces only your own files; "
                "nothing written (choose another name)");
        case io::IoReason::ReadOnly:
            return Tr("is write-protected; nothing changed");
        case io::IoReason::NotEncrypted:
            return Tr(
                "is not an encrypted file (no whole header with the mark \"CP\"); nothing "
                "changed");
        case io::IoReason::ForeignFolder: {
            if (error.code().value() == ELOOP || error.code().value() == ENOTDIR) {
                return Tr(
                    "is a link or a file where a folder of this program's state belongs; "
                    "it is not followed");
            }
            const auto owner = io::OwnerOf(error.Path());
            const auto running = RunningUser();
            if (owner && running && *owner != *running) {
                const auto name = UserName(*owner);
                return Fill(
                    Tr("is a folder of this program's state that %1 owns; it is not used"),
                    {name ? *name : Fill(Tr("the user with uid %1"), {std::to_string(*owner)})});
            }
            return Tr(
                "is a folder of this program's state that other users may write; it is not "
                "used");
        }
        case io::IoReason::Refused:
            // Our own refusals carry their words only as text.
            return error.Detail();
        case io::IoReason::System:
            break;
    }
    // A refusal whose reason the file layer did not mark carries its words as the detail.
    if (!error.DetailIsSystemText()) return error.Detail();
    return SystemReasonText(error.code().value());
}

// How large the new file of an item of this call becomes, from the item's full name; nothing
// when that cannot be known (a stream). One call runs one command, so its Session sets it.
std::function<std::optional<std::uint64_t>(const std::string&)> g_newFileSize;

// The size of the new file an encryption or decryption of `fullName` makes, from the file's
// size and header, read through the file layer.
std::optional<std::uint64_t> RunResultSize(const Options& options, const std::string& fullName) {
    try {
        io::ReadingFile file(fullName);
        const std::uint64_t size = file.Identity().size;
        if (options.command == Command::Encrypt) {
            const std::uint64_t body = options.extended ? fileformat::ExtendedBodySize(size) : size;
            return fileformat::HeaderLength(options.keyVersion) + body;
        }
        std::uint8_t head[fileformat::kLongHeaderLength];
        const std::size_t got = file.ReadAt(0, head, sizeof head);
        const int code = fileformat::ClassifyHeader(head, got);
        const std::uint64_t header =
            code == 0 ? 0 : fileformat::HeaderLengthOfFile(head, got, options.keyVersion);
        const std::uint64_t body = size > header ? size - header : 0;
        return code == 2 || code == 4 ? fileformat::PlainBodySize(body) : body;
    } catch (const io::IoError&) {
        return std::nullopt;
    }
}

// The user who owns the file at `path`, when that is known and not the running user. Root
// is refused for other reasons (an immutable file, a read-only mount): no owner to name then.
std::optional<std::uint32_t> OtherOwner(const std::string& path) {
    const auto running = RunningUser();
    if (!running || *running == 0) return std::nullopt;
    // By the name alone: a file we may not even open still has an owner to name.
    const auto owner = io::OwnerOf(path);
    if (!owner || *owner == *running) return std::nullopt;
    return owner;
}

// Whether the file at `path` belongs to the running user, who is not root (whom permission
// bits do not stop); not known where users are no numbers.
bool OwnFile(const std::string& path) {
    const auto running = RunningUser();
    if (!running || *running == 0) return false;
    const auto owner = io::OwnerOf(path);
    return owner && *owner == *running;
}

// What to do about a refusal or a failure, after its reason: who owns another user's file and
// as whom to run; how much space a full disk lacks. Empty when there is nothing to add.
std::string Remedy(const io::IoError& error, const std::string& fullName) {
    const int code = error.code().value();
    const bool system = error.Reason() == io::IoReason::System;
    if (error.Reason() == io::IoReason::OthersOutput) {
        // Whose name it is; running as them or as root would not change the refusal.
        const auto owner = io::OwnerOf(error.Path());
        if (!owner) return {};
        const auto name = UserName(*owner);
        const std::string who =
            name ? *name : Fill(Tr("the user with uid %1"), {std::to_string(*owner)});
        return "; " + Fill(Tr("its owner: %1"), {who});
    }
    if (error.Reason() == io::IoReason::Busy) {
        return "; " + std::string(Tr("try again once the other run or program has let it go"));
    }
    if (system && code == EACCES && OwnFile(error.Path())) {
        // Only the permission bits the owner gave stand in the way (EPERM would be an
        // attribute or a mount, which chmod does not lift).
        if (io::StatusOf(error.Path()).kind != io::EntryKind::Folder) {
            return "; " + std::string(Tr("the file is your own: chmod u+rw gives you the "
                                         "right to read and write it"));
        }
        // A folder is read to be listed (the walk); anything else done in it makes, renames
        // or removes a file there.
        return "; " + std::string(error.Operation() == "Lesen"
                                      ? Tr("the folder is your own: chmod u+rx gives you the "
                                           "right to list it")
                                      : Tr("the folder is your own: chmod u+w gives you the "
                                           "right to replace files in it"));
    }
    if (error.Reason() == io::IoReason::OtherUsersFile ||
        (system && (code == EACCES || code == EPERM))) {
        const auto owner = OtherOwner(error.Path());
        if (!owner) return {};
        if (*owner == 0) return "; " + std::string(Tr("root owns it: run tresolin-cli as root"));
        const auto name = UserName(*owner);
        const std::string who =
            name ? *name : Fill(Tr("the user with uid %1"), {std::to_string(*owner)});
        return "; " + Fill(Tr("%1 owns it: run tresolin-cli as that user or as root"), {who});
    }
    bool full = system && code == ENOSPC;
#ifdef EDQUOT
    full = full || (system && code == EDQUOT);
#endif
    // Standard output has no folder to look at.
    const fs::path path = os::PathFromUtf8(error.Path());
    if (!full || error.OnStandardOutput() || !path.is_absolute()) return {};
    const auto free = io::FreeSpace(os::Utf8FromPath(path.parent_path()));
    const auto needed = g_newFileSize ? g_newFileSize(fullName) : std::nullopt;
    if (needed && free) {
        return "; " + Fill(Tr("the new file needs %1 there, %2 are free"),
                           {HumanSize(*needed), HumanSize(*free)});
    }
    if (free) return "; " + Fill(Tr("%1 are free there"), {HumanSize(*free)});
    return {};
}

namespace {

// Windows reserves device names (CON, NUL, COM1.txt) in every folder: whatever the system says
// of opening one is about the device, not about a file.
bool NamesAReservedDevice(const std::string& path) {
    using os::path::Style;
    return Style::Native == Style::Windows &&
           os::path::IsReservedDeviceName(os::path::BaseName(path, Style::Native));
}

// The share (\\server\share) of a path that does not exist because the share is not there:
// the share is what the user must see, not a name of ours in it.
std::optional<std::string> UnreachableShare(const io::IoError& error) {
    using os::path::Style;
    if (error.Reason() != io::IoReason::System || error.code().value() != ENOENT) return {};
    const std::string root(os::path::RootName(error.Path(), Style::Native));
    if (root.size() < 3 || !os::path::IsSeparator(root[0], Style::Native) ||
        !os::path::IsSeparator(root[1], Style::Native) ||
        os::path::IsVerbatim(root, Style::Native)) {
        return {};
    }
    if (io::StatusOf(root).kind != io::EntryKind::Gone) return {};
    return root;
}

}  // namespace

// An I/O error's text. In German, the file layer's own words: the operation, the path and the
// reason; when the path is the file the line already names, it is left out so the line does
// not say it twice. In another language, the reason in that language. Either way followed by
// what to do about it, where there is something to say.
std::string Reason(const io::IoError& error, const std::string& fullName) {
    std::string text;
    if (const auto share = UnreachableShare(error)) {
        return EscapedName(*share) + ": " + Tr("the share cannot be reached; nothing changed");
    }
    const bool named = error.Path() == fullName;
    // Standard output has no name of its own: the file layer's is German.
    const std::string where =
        error.OnStandardOutput() ? Tr("standard output") : EscapedName(error.Path());
    if (error.Reason() == io::IoReason::System && NamesAReservedDevice(error.Path())) {
        text = (named ? "" : where + ": ") +
               Tr("is not a regular file (a folder, device, FIFO or socket); nothing changed");
    } else if (RunSpeaksGerman()) {
        text =
            error.Operation() + " fehlgeschlagen: " + (named ? "" : where + ": ") + error.Detail();
    } else {
        text = (named ? "" : where + ": ") + IoReasonText(error);
    }
    return text + Remedy(error, fullName);
}

// Whether a reason says already that nothing changed, so that a line around it does not say
// it twice.
bool SaysNothingChanged(const std::string& reason) {
    return reason.find(Tr("nothing changed")) != std::string::npos;
}

void Report(CliPlatform& platform, std::ostream& err, const std::string& name,
            const std::string& reason) {
    platform.ClearProgressLine();
    err << NamedLine(name, CliPlatform::OneLine(reason)) << '\n' << std::flush;
}

// Runs `step` for one named item. A thrown error or a box shown by the component makes the
// item failed; either way it is reported in one line and the caller goes on.
bool AttemptItem(CliPlatform& platform, std::ostream& err, const std::string& name,
                 const std::function<void(const std::string&)>& step, const char* interrupted) {
    platform.BeginItem(name);
    const std::string fullName = FullName(name);
    bool failed = false;
    try {
        step(fullName);
    } catch (const Interrupted&) {
        Report(platform, err, name,
               interrupted != nullptr ? interrupted : Tr("interrupted; the file is unchanged"));
        throw;
    } catch (const ReportedInItsBox&) {
        failed = true;
    } catch (const ProtectedFileError& error) {
        Report(platform, err, name, ProtectedText(error.Which()));
        failed = true;
    } catch (const records::NotRecorded& error) {
        const std::string reason = Reason(error.Cause(), fullName);
        Report(platform, err, name,
               Fill(SaysNothingChanged(reason)
                        ? Tr("the decryption cannot be recorded for undo (%1): give a state "
                             "folder of your own with XDG_STATE_HOME, or decrypt without a "
                             "record with --no-record")
                        : Tr("the decryption cannot be recorded for undo (%1); nothing changed: "
                             "give a state folder of your own with XDG_STATE_HOME, or decrypt "
                             "without a record with --no-record"),
                    {reason}));
        failed = true;
    } catch (const io::IoError& error) {
        Report(platform, err, name, Reason(error, fullName));
        failed = true;
    } catch (const std::exception& error) {
        Report(platform, err, name, error.what());
        failed = true;
    }
    platform.EndItem();
    return !failed;
}

void ThrowUnlessKeyFileDone(const KeyFileOutcome& outcome) {
    switch (outcome.kind) {
        case KeyFileOutcome::Kind::Written:
        case KeyFileOutcome::Kind::Read:
            return;
        case KeyFileOutcome::Kind::Declined:
        case KeyFileOutcome::Kind::Refused:
            throw ReportedInItsBox{};
        case KeyFileOutcome::Kind::Cancelled:
            break;
    }
    // The command line answers every dialog with the name it was given.
    throw std::logic_error("a key file dialog of the command line was cancelled");
}

Session::Session(const Options& options, std::ostream& out, std::ostream& err)
    : options(options), out(out), err(err), platform(err) {
    // A stream's length is not known, so there is no share of it to show.
    platform.SetShowProgress(!options.quiet && !options.fromStandardInput && ErrorIsTerminal());
    platform.SetReplaceAnswer(options.force);
    switch (options.command) {
        case Command::Encrypt:
        case Command::Decrypt:
            if (options.fromStandardInput) break;
            g_newFileSize = [&options](const std::string& fullName) {
                return RunResultSize(options, fullName);
            };
            break;
        case Command::GenKey:
        case Command::CopyKey:
            g_newFileSize = [](const std::string&) -> std::optional<std::uint64_t> {
                return keyfiles::kKeyFileSize;
            };
            break;
        default:
            break;
    }
}

bool Session::ReadStorageKey() {
    storageKeyPath = options.storageKeyFile.empty() ? StorageKeyPath(platform.ProgramDir())
                                                    : options.storageKeyFile;
    storageKeyIdentity = io::FileIdOf(storageKeyPath);
    try {
        storageKey = LoadStorageKey(platform.ProgramDir(), options.storageKeyFile);
    } catch (const StorageKeyError& error) {
        // Not a wrong call: no usage line.
        if (RunSpeaksGerman()) {
            err << ProgramLine(error.what()) << '\n';
        } else {
            const bool missing = io::StatusOf(error.Path()).kind == walk::EntryKind::Gone;
            // When no file was named, every place looked at is named, as the German text does.
            std::string where = error.Path();
            const char* fromEnvironment = std::getenv(kStorageKeyEnvironment);
            if (missing && options.storageKeyFile.empty() &&
                (fromEnvironment == nullptr || *fromEnvironment == '\0')) {
                where.clear();
                for (const std::string& place : StorageKeyPlaces(platform.ProgramDir())) {
                    where += (where.empty() ? "" : ", ") + place;
                }
            }
            err << NamedLine(
                       where,
                       (missing ? Tr("the storage key does not exist; without it no key file can "
                                     "be read (--storage-key FILE names another)")
                                : Tr("the storage key cannot be read or is not 1028 bytes long; "
                                     "without it no key file can be read (--storage-key FILE names "
                                     "another)")))
                << '\n';
        }
        return false;
    }
    return true;
}

std::unique_ptr<TBaseCryption> Session::NewComponent(bool generateKey) {
    auto component = std::make_unique<TBaseCryption>(
        nullptr, storageKey, platform,
        generateKey ? TBaseCryption::FirstKey::Generate : TBaseCryption::FirstKey::None);
    component->SetFileoption(TFunction::MANUAL);
    return component;
}

// Loads the key of `keyFile`. A file of the wrong size is refused for a run (it would
// give some key, but not the one it was saved with); copykey loads it as the window does
// and says so, so that an old, damaged key can still be looked at and saved whole.
bool Session::LoadKey(TBaseCryption& component, const std::string& keyFile, bool plain,
                      bool refuseWrongSize) {
    component.SetCryptkey(!plain);
    std::optional<std::string> sizeProblem;
    const bool loaded = Attempt(keyFile, [&](const std::string& fullName) {
        // The component finds a key file whose name differs in letter case.
        const std::string existing =
            keyfiles::ExistingNameIgnoringCase(fullName).value_or(fullName);
        if (const io::EntryStatus found = io::StatusOf(existing); found.size) {
            sizeProblem = KeyFileSizeProblem(*found.size);
            if (sizeProblem && refuseWrongSize) {
                throw std::runtime_error(
                    Fill(Tr("is not a complete key file (%1); nothing changed"), {*sizeProblem}));
            }
        }
        platform.SetDialogAnswer(fullName);
        KeyFileOutcome read;
        try {
            read = component.LoadKey();
        } catch (const io::IoError& error) {
            platform.SetDialogAnswer(std::nullopt);
            // Said as the key file's, so it is not taken for a file to be worked on.
            if (error.Reason() == io::IoReason::System && error.code().value() == ENOENT) {
                throw std::runtime_error(
                    Fill(Tr("the key file does not exist; nothing changed (%1)"),
                         {Tr("check its name and folder; a new key from genkey opens no file "
                             "encrypted before")}));
            }
            const std::string reason = Reason(error, fullName);
            throw std::runtime_error(Fill(SaysNothingChanged(reason)
                                              ? Tr("the key file cannot be read: %1")
                                              : Tr("the key file cannot be read: %1; nothing "
                                                   "changed"),
                                          {reason}));
        }
        platform.SetDialogAnswer(std::nullopt);
        ThrowUnlessKeyFileDone(read);
    });
    if (loaded && sizeProblem) {
        err << NamedLine(keyFile,
                         Fill(Tr("warning: not a complete key file (%1); loaded as the window does "
                                 "(missing bytes count as the fill byte 0xA2, bytes beyond are not "
                                 "read)"),
                              {*sizeProblem}))
            << '\n'
            << std::flush;
    }
    return loaded;
}

// A key whose tables lack what generation leaves in every one of them was read with the
// other storage-key setting than it was written with, or is no key: it would turn every
// file into noise. Refused for a run unless the user says so; copykey only warns.
std::string Session::UngeneratedKeyText() const {
    return Fill(Tr("does not hold a generated key: it was probably saved %1 (--plain-key "
                   "decides how it is read), or it is no key file; nothing changed "
                   "(--unchecked-key uses it all the same)"),
                {HowItWasProbablySaved()});
}
std::string Session::HowItWasProbablySaved() const {
    return options.plainKey ? Tr("encrypted with the storage key")
                            : Tr("without encryption, or with another storage key");
}

bool Session::RefuseUngeneratedKey(const TBaseCryption& component, const std::string& keyFile) {
    if (component.KeyLooksGenerated() || options.uncheckedKey) return false;
    Report(platform, err, keyFile, UngeneratedKeyText());
    return true;
}

// What speaks against decrypting this file with `component`'s key as asked, or nothing:
// a --key-version that contradicts the file's header, a key whose date name differs from
// the header's date, and with --check a result whose start libmagic does not recognise.
std::optional<std::string> Session::DecryptRefusal(TBaseCryption& component,
                                                   const FileStart& start) {
    const std::uint8_t* bytes = start.bytes.data();
    const std::size_t got = start.bytes.size();
    if (fileformat::ClassifyHeader(bytes, got) != 0 && options.keyVersionGiven &&
        options.keyVersion != TKeyVersion::V130_1xx) {
        const bool longHeader = fileformat::IsLongHeader(bytes, got);
        const bool longVersion = options.keyVersion != TKeyVersion::Ver100_110;
        if (longHeader != longVersion) {
            return Fill(Tr("has a %1-byte file header, which --key-version %2 does not "
                           "write; nothing changed (fitting: %3)"),
                        {longHeader ? "36" : "12", VersionNumber(options.keyVersion),
                         longHeader ? Tr("--key-version 111 or 120") : "--key-version 100"});
        }
    }
    if (const auto date = fileformat::ContradictedKeyDate(component.KeyDate(), bytes, got);
        date && !options.otherKeyDate) {
        return Fill(Tr("was encrypted with a key of %1 (file header), the key file is of "
                       "%2; nothing changed (--other-key-date decrypts it all the same)"),
                    {*date, component.KeyDate()});
    }
    return UncheckedStart(component, start);
}

std::optional<std::string> Session::UncheckedStart(TBaseCryption& component,
                                                   const FileStart& start) {
    if (!options.check) return std::nullopt;
    std::optional<std::string> type;
    {
        const std::lock_guard lock(judgeMutex);
        type = JudgeDecryptedStart(component, *judge, start);
    }
    if (type) return std::nullopt;
    return Tr(
        "the decrypted start is no file type libmagic recognises (--check); "
        "the key may be wrong; nothing changed");
}

runs::Request Session::InPlaceRequest(TBaseCryption& component, const std::string& fullName,
                                      const std::optional<io::FileId>& listed) {
    runs::Request request;
    const bool encrypt = options.command == Command::Encrypt;
    request.direction = encrypt ? runs::Direction::Encrypt : runs::Direction::Decrypt;
    request.file = fullName;
    request.listed = listed;
    // A decryption refuses the state folder's files alone: all the list holds for one.
    request.protectedFiles = &protectedFiles;
    runs::Request::Options& o = request.options;
    o.again = options.again;
    if (options.keyVersionGiven) o.keyVersionGiven = options.keyVersion;
    o.headerWithoutVersion = false;
    o.keyDate = options.otherKeyDate ? runs::KeyDateRule::Allow : runs::KeyDateRule::Refuse;
    switch (options.positionSource) {
        case PositionSource::Fixed:
            for (int t = 1; t <= 8; ++t) component.KeyOption().SetPos(t, options.positions[t - 1]);
            o.positions = runs::Positions::AsSet;
            break;
        case PositionSource::Zero:
            o.positions = runs::Positions::Zero;
            break;
        case PositionSource::Random:
            o.positions = runs::Positions::Drawn;
            break;
    }
    return request;
}

void Session::ThrowUnlessDone(const TBaseCryption& component, const runs::Outcome& outcome,
                              const std::string& fullName) const {
    using runs::Refusal;
    switch (outcome.kind) {
        case runs::Outcome::Kind::Done:
            return;
        case runs::Outcome::Kind::Failed:
            if (outcome.errorBox != 0) {
                // The component's box at the end of a run, with the system's reason after it.
                const auto box = TBaseCryption::CryptionErrorOf(outcome.errorBox);
                throw std::runtime_error(CliPlatform::WordedBox(box.text, box.reason, {}) + ' ' +
                                         Fill(Tr("Reason: %1"), {CliPlatform::OneLine(Reason(
                                                                    *outcome.error, fullName))}));
            }
            if (outcome.error->Reason() == io::IoReason::NotRegularFile && !options.recursive &&
                io::StatusOf(outcome.path).kind == io::EntryKind::Folder) {
                throw std::runtime_error(
                    Tr("is a folder; nothing changed (-r works on whole folders)"));
            }
            throw *outcome.error;
        case runs::Outcome::Kind::Refused:
            break;
    }
    switch (*outcome.refusal) {
        case Refusal::OtherThanListed:
            throw std::runtime_error(
                Tr("is another file than the one listed (its name was changed meanwhile); "
                   "nothing changed"));
        case Refusal::Protected:
            throw ProtectedFileError(outcome.path, *outcome.match);
        case Refusal::AlreadyEncrypted:
        case Refusal::HeaderWithoutVersion:
            if (auto refusal = HeaderRefusal(options, outcome.probeCode)) {
                throw std::runtime_error(*refusal);
            }
            break;
        case Refusal::HeaderOfOtherVersion: {
            // The header's length is the other one than the version writes.
            const bool longHeader = options.keyVersion == TKeyVersion::Ver100_110;
            throw std::runtime_error(
                Fill(Tr("has a %1-byte file header, which --key-version %2 does not "
                        "write; nothing changed (fitting: %3)"),
                     {longHeader ? "36" : "12", VersionNumber(options.keyVersion),
                      longHeader ? Tr("--key-version 111 or 120") : "--key-version 100"}));
        }
        case Refusal::KeyDateContradicted:
            throw std::runtime_error(
                Fill(Tr("was encrypted with a key of %1 (file header), the key file is of "
                        "%2; nothing changed (--other-key-date decrypts it all the same)"),
                     {outcome.headerDate, component.KeyDate()}));
        case Refusal::KeyNotGenerated:
            throw std::runtime_error(UngeneratedKeyText());
        case Refusal::NotRecorded:
            throw records::NotRecorded(outcome.path, *outcome.error);
        case Refusal::NotEncrypted:
            throw *outcome.error;
        case Refusal::EncryptedSinceDecryption:
        case Refusal::SizeSinceDecryption:
        case Refusal::ContentSinceDecryption:
        case Refusal::NotAge:
        case Refusal::AgeNotOpened:
            break;
    }
    // The refusals of an undo are worded by undo, which knows the record, and those of an age
    // run by that run, which knows its keys.
    throw std::logic_error("an undo's or an age run's refusal outside it");
}

// are never replaced; nothing for a file, a link to one or a free name.
std::optional<std::string> Session::NotAFile(const std::string& name, const std::string& folder,
                                             const std::string& device) {
    switch (io::StatusOf(name).kind) {
        case walk::EntryKind::Folder:
            return folder;
        case walk::EntryKind::Special:
            return device;
        default:
            return std::nullopt;
    }
}

void Session::SetPositions(TBaseCryption& component) {
    TBaseCryptionPos& positions = component.KeyOption();
    switch (options.positionSource) {
        case PositionSource::Fixed:
            for (int t = 1; t <= 8; ++t) positions.SetPos(t, options.positions[t - 1]);
            break;
        case PositionSource::Zero:
            for (int t = 1; t <= 8; ++t) positions.SetPos(t, 0);
            break;
        case PositionSource::Random:
            DrawKeyPositions(platform, positions);
            break;
    }
}
// The file type judge of --check, made once; libmagic's handles serve one thread at a time.
bool Session::StartJudge() {
    try {
        judge = std::make_unique<ContentJudge>();
        if (!judge->Available()) {
            err << ProgramLine(
                       Tr("--check tells file types apart with libmagic, which this build does not "
                          "have; nothing changed"))
                << '\n'
                << std::flush;
            return false;
        }
    } catch (const std::exception& error) {
        err << ProgramLine(error.what()) << '\n' << std::flush;
        return false;
    }
    return true;
}

std::vector<std::string> Session::ReadingFiles(const WalkSettings& walk, bool& allDone) {
    if (!walk.recursive) return walk.files;
    const FileList list = CollectFiles(walk.files, {true, keyFileIdentity, storageKeyIdentity});
    for (const io::IoError& failure : list.failures) {
        Report(platform, err, failure.Path(), Reason(failure, failure.Path()));
        allDone = false;
    }
    std::vector<std::string> names;
    for (const ListedFile& file : list.files) names.push_back(file.name);
    return names;
}

}  // namespace tresolin::cli
