// The one path by which a user's file or key file is replaced, the same on every system; the
// system calls are in posix/ and win32/ behind System.h. In order:
//   1. the target is held (or is the run's held source) and refused where replacing it would
//      lose something: other hard links, another user's ownership, a write-protected file
//      where the system keeps such files;
//   2. what the new file must keep of it is read while it is held (extended attributes, inode
//      flags; on Windows streams, attributes, creation time and DACL);
//   3. the new file is created beside it, unnamed where the file system allows it, otherwise
//      exclusively under a free name (and marked to go with its handle where it can), owner-only,
//      with the target's owner and inode flags before any data;
//   4. written completely and synced (Commit), given the attributes and, last, the mode;
//   5. the target is let go of and checked unchanged, and the new file takes its name in one
//      step: where the file system can, in exchange for its own, the target checked once more
//      through the handle still held and swapped back if it changed; the folder is synced;
//   6. on any failure before that the new file is removed and the target is left as it was.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ErrorReason.h"
#include "System.h"
#include "TempNames.h"
#include "WriteBehind.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {
namespace {

[[noreturn]] void Fail(const char* operation, const std::string& path) {
    throw Sys().ErrorOf(Sys().LastError(), operation, path);
}

// Tries free variants of the marked name (TempNames.h) until `create` takes one (returns
// true) or fails for another reason than an existing name.
template <typename Create>
std::string TakeFreeName(const std::string& folder, const std::string& targetName,
                         Create&& create) {
    const std::string name = MarkedTempName(targetName);
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : Variant(name, n);
        if (Sys().SameName(candidate, targetName)) continue;
        const std::string path = Join(folder, candidate);
        if (create(path)) return path;
        const SysError error = Sys().LastError();
        if (error.code != EEXIST) throw Sys().ErrorOf(error, "Anlegen", path);
    }
    throw IoError(EEXIST, "Anlegen", Join(folder, name));
}

bool NoAttributeSupport(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Everything a file keeps besides its data, name and value, in the order it is given back. A
// file system without any has none.
std::vector<std::pair<std::string, std::string>> ReadAttributes(Handle file,
                                                                const std::string& path) {
    std::vector<std::pair<std::string, std::string>> result;
    std::vector<char> names;
    for (;;) {
        const std::int64_t need = Sys().ListAttributes(file, nullptr, 0);
        if (need < 0) {
            if (NoAttributeSupport(Sys().LastError().code)) return result;
            Fail("Attribute lesen", path);
        }
        names.resize(static_cast<std::size_t>(need));
        const std::int64_t got = Sys().ListAttributes(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (Sys().LastError().code != ERANGE) Fail("Attribute lesen", path);
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        for (;;) {
            const std::int64_t need = Sys().GetAttribute(file, name, nullptr, 0);
            if (need < 0) Fail("Attribute lesen", path);
            value.resize(static_cast<std::size_t>(need));
            const std::int64_t got = Sys().GetAttribute(file, name, value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                break;
            }
            if (Sys().LastError().code != ERANGE) Fail("Attribute lesen", path);
        }
        result.emplace_back(name, std::move(value));
    }
    return result;
}

bool HasAttribute(Handle file, const std::string& name, const std::string& value) {
    std::string current(value.size() + 1, '\0');
    const std::int64_t got = Sys().GetAttribute(file, name, current.data(), current.size());
    return got >= 0 && static_cast<std::size_t>(got) == value.size() &&
           current.compare(0, value.size(), value) == 0;
}

bool NoFlagSupport(int error) {
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOSYS;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const Options& options,
                                 const HeldFile* held)
    : options_(options), held_(held) {
    if (held_ == nullptr) {
        target_ = ResolveLinks(target);
        FileState state;
        if (Sys().StatName(target_, state)) {
            if (options_.mustBeNew) throw IoError(IoReason::MustBeNew, EEXIST, "Anlegen", target_);
            try {
                ownHeld_.emplace(HeldFile::Open(target_, File::Access::ReadWrite));
            } catch (const IoError& e) {
                // A write-protected file may still be replaced (its folder allows it).
                if (e.code().value() != EACCES || e.Reason() != IoReason::System) throw;
                ownHeld_.emplace(HeldFile::Open(target_, File::Access::ReadOnly));
            }
            held_ = &*ownHeld_;
        } else if (const SysError error = Sys().LastError();
                   error.code != ENOENT && error.code != ENOTDIR) {
            // Whatever is there must not be taken for nothing and replaced blind.
            throw Sys().ErrorOf(error, "Öffnen", target_);
        }
    }
    if (held_ != nullptr) {
        target_ = held_->Path();
        if (options_.refuseTarget) options_.refuseTarget(*held_);
        if (held_->Identity().links > 1) {
            throw IoError(IoReason::SeveralLinks, EMLINK, "Ersetzen", target,
                          "Die Datei hat mehrere harte Links, deren andere Namen den alten "
                          "Inhalt behielten; nichts wurde geändert");
        }
        if (Sys().KeepsReadOnlyFiles() && (held_->Identity().mode & 0222) == 0) {
            throw IoError(IoReason::ReadOnly, EACCES, "Ersetzen", target_,
                          "Die Datei ist schreibgeschützt; nichts wurde geändert");
        }
        std::uint32_t caller = 0;
        if (options_.newOutput && Sys().EffectiveUser(caller) &&
            held_->Identity().owner != caller) {
            throw IoError(IoReason::OthersOutput, EPERM, "Ersetzen", target_,
                          "Die Datei gehört einem anderen Benutzer; eine Ausgabe ersetzt nur "
                          "eigene Dateien, nichts wurde geändert");
        }
        // The new file would belong to the running user: another user's file would silently
        // change hands.
        if (!options_.newOutput && !Sys().MayKeepOwner(held_->file_.handle_, held_->Identity())) {
            throw IoError(IoReason::OtherUsersFile, EPERM, "Ersetzen", target_,
                          "Die Datei gehört einem anderen Benutzer; ihr Eigentümer bliebe nicht "
                          "erhalten, nichts wurde geändert");
        }
    }
    folder_ = FolderOf(target_);
    baseName_ = BaseNameOf(target_);
    ReadRights();

    const Handle unnamed = Sys().CreateUnnamed(folder_);
    if (unnamed != kNoHandle) {
        unnamed_ = true;
        file_ = File(unnamed, target_);
        // Named for a moment before the rename: held, as a named new file is.
        Sys().Lock(unnamed);
    } else {
        // File systems without unnamed files (exFAT, FAT, many FUSE ones, Windows) get a named
        // one.
        const SysError error = Sys().LastError();
        if (error.code != EOPNOTSUPP && error.code != EISDIR && error.code != EINVAL) {
            throw Sys().ErrorOf(error, "Anlegen", folder_);
        }
        tempPath_ = TakeFreeName(folder_, baseName_, [this](const std::string& path) {
            Handle created;
            do {
                created = Sys().CreateNew(path);
            } while (created == kNoHandle && Sys().LastError().code == EINTR);
            if (created == kNoHandle) return false;
            file_ = File(created, path);
            // Held while it is ours: a later run removes such a file only when nobody holds it
            // (RemoveLeftovers). Where the file system has no locks, that run cannot tell and
            // leaves it.
            Sys().Lock(created);
            return true;
        });
        // Gone with the last handle, also when the process is killed, until Commit takes the
        // mark back, where the system can do that; otherwise removed on every other way out.
        markedForDeletion_ = Sys().SetDeleteOnClose(file_.handle_, true);
    }
    try {
        KeepOwner();
        KeepFlags();
    } catch (...) {
        Discard();
        throw;
    }
}

void ReplacementFile::KeepOwner() {
    if (held_ == nullptr || options_.newOutput) return;
    // Before any data and before the mode: a change of owner clears set-id bits.
    if (!Sys().KeepOwner(file_.handle_, held_->file_.handle_, held_->Identity())) {
        Fail("Eigentümer setzen", target_);
    }
}

void ReplacementFile::ReadRights() {
    if (held_ == nullptr || options_.forceMode || options_.newOutput) return;
    const Handle source = held_->file_.handle_;
    attributes_ = ReadAttributes(source, target_);
    unsigned flags = 0;
    if (Sys().GetFlags(source, flags)) {
        inodeFlags_ = flags & Sys().UserFlags();
    } else if (!NoFlagSupport(Sys().LastError().code)) {
        Fail("Attribute lesen", target_);
    }
}

void ReplacementFile::KeepFlags() {
    if (inodeFlags_ == 0) return;
    const Handle file = file_.handle_;
    unsigned now = 0;
    int error = 0;
    if (!Sys().GetFlags(file, now)) {
        error = Sys().LastError().code;
    } else if ((now & inodeFlags_) != inodeFlags_) {
        if (!Sys().SetFlags(file, now | inodeFlags_)) {
            error = Sys().LastError().code;
        } else if (!Sys().GetFlags(file, now) || (now & inodeFlags_) != inodeFlags_) {
            error = EOPNOTSUPP;  // taken without a word, and not kept
        }
    }
    if (error != 0) {
        throw IoError(IoReason::AttributesNotKept, error, "Attribute übertragen", target_,
                      "Die Dateiattribute (chattr) lassen sich nicht übernehmen (" +
                          ErrorReason(error) + "); nichts wurde ersetzt");
    }
}

void ReplacementFile::CopyAttributes() {
    const Handle file = file_.handle_;
    for (const auto& [name, value] : attributes_) {
        if (Sys().SetAttribute(file, name, value.data(), value.size())) continue;
        const SysError error = Sys().LastError();
        // Some are set by the system itself (a security label): the same value is kept.
        if (HasAttribute(file, name, value)) continue;
        throw Sys().AttributeNotKept(name, error, target_);
    }
}

void ReplacementFile::GiveName() {
    tempPath_ = TakeFreeName(folder_, baseName_, [this](const std::string& path) {
        return Sys().LinkUnnamed(file_.handle_, path);
    });
    unnamed_ = false;
}

// The target's name, only while nobody has it: in one step where the system can refuse an
// existing name itself, and on file systems that cannot (FUSE ones) checked just before.
void ReplacementFile::TakeFreeTargetName() {
    if (unnamed_) {
        if (!Sys().LinkUnnamed(file_.handle_, target_)) {
            const SysError error = Sys().LastError();
            if (error.code == EEXIST) {
                throw IoError(IoReason::MustBeNew, EEXIST, "Anlegen", target_);
            }
            throw Sys().ErrorOf(error, "Anlegen", target_);
        }
        unnamed_ = false;
        tempPath_ = target_;  // ours now: removed again if closing fails
        file_.Close();
        return;
    }
    file_.Close();
    if (Sys().RenameNoReplace(tempPath_, target_)) return;
    const SysError error = Sys().LastError();
    if (error.code == EEXIST) throw IoError(IoReason::MustBeNew, EEXIST, "Umbenennen", target_);
    if (error.code != EINVAL && error.code != ENOSYS && error.code != EOPNOTSUPP) {
        throw Sys().ErrorOf(error, "Umbenennen", target_);
    }
    FileState state;
    if (Sys().StatName(target_, state)) {
        throw IoError(IoReason::MustBeNew, EEXIST, "Umbenennen", target_);
    }
    if (!Sys().Rename(tempPath_, target_)) Fail("Umbenennen", tempPath_);
}

void ReplacementFile::WriteAll(const void* buffer, std::size_t count) {
    if (behind_) {
        behind_->Push(buffer, count);
        return;
    }
    WriteNow(buffer, count);
    if (written_ >= kWriteBehindFrom) {
        try {
            behind_ = std::make_unique<WriteBehind>(
                [this](const std::uint8_t* bytes, std::size_t n) { WriteNow(bytes, n); }, written_);
        } catch (const std::system_error&) {
            // No thread to be had (a limit on processes): the file is written here, as a small
            // one is.
        }
    }
}

std::uint64_t ReplacementFile::WrittenDigest() {
    FinishWriting();
    return digest_.Value();
}

void ReplacementFile::ReadBackExactly(std::uint64_t offset, void* buffer, std::size_t count) {
    FinishWriting();
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t done = 0; done < count;) {
        const std::int64_t got =
            Sys().ReadAt(file_.handle_, offset + done, bytes + done, count - done);
        if (got < 0) {
            if (Sys().LastError().code == EINTR) continue;
            Fail("Lesen", file_.Path());
        }
        if (got == 0) {
            throw IoError(IoReason::ChangedDuringRun, EIO, "Lesen", file_.Path(),
                          "Die neue Datei ist kürzer als geschrieben; nichts wurde geändert");
        }
        done += static_cast<std::size_t>(got);
    }
}

std::uint64_t ReplacementFile::WrittenSize() {
    FinishWriting();
    return written_;
}

void ReplacementFile::FinishWriting() {
    if (behind_) behind_->Finish();
}

void ReplacementFile::StopWriting() noexcept {
    behind_.reset();
}

void ReplacementFile::WriteNow(const void* buffer, std::size_t count) {
    if (options_.digestWritten) digest_.Add(buffer, count);
    file_.WriteAll(buffer, count);
    written_ += count;
    if (writeback_ && written_ - writebackStarted_ >= kWritebackRange) WriteBack();
}

// Writes the new file back to the disk while the run goes on, behind the writer: the range
// just written starts, and the one kWritebackLag ranges before it is waited for, so that the
// disk always has work queued. The final sync then has little left, and the dirty pages of a
// large file never pile up in memory.
void ReplacementFile::WriteBack() {
    const Handle file = file_.handle_;
    const auto check = [this](bool done) {
        if (done) return true;
        const SysError error = Sys().LastError();
        // No such call for this file (system or file system): the final sync does it all.
        if (error.code == ENOSYS || error.code == EINVAL || error.code == ESPIPE ||
            error.code == EOPNOTSUPP) {
            writeback_ = false;
            return false;
        }
        // A write error reported here is not reported again by the final sync: it is final.
        throw Sys().ErrorOf(error, "Schreiben", target_);
    };
    if (!check(Sys().SyncRange(file, writebackStarted_, written_ - writebackStarted_, false))) {
        return;
    }
    writebackStarted_ = written_;
    startedEnds_[startedCount_++] = written_;
    if (startedCount_ <= kWritebackLag) return;
    const std::uint64_t upto = startedEnds_.front();
    std::shift_left(startedEnds_.begin(), startedEnds_.begin() + startedCount_, 1);
    --startedCount_;
    if (!check(Sys().SyncRange(file, writebackWaited_, upto - writebackWaited_, true))) return;
    writebackWaited_ = upto;
}

void ReplacementFile::Commit() {
    try {
        FinishWriting();
        // A named new file stays owner-only until its data is on disk: attributes and mode
        // may open it to others. Nobody can open an unnamed one, so one sync makes its data,
        // attributes and mode durable together.
        if (!unnamed_) file_.Sync();
        CopyAttributes();
        const bool replacing = held_ != nullptr && !options_.forceMode && !options_.newOutput;
        // An output over a file of the caller's own never opens it wider than it was.
        const std::uint32_t mode = replacing ? held_->Identity().mode
                                   : options_.newOutput && held_ != nullptr
                                       ? options_.newFileMode & held_->Identity().mode
                                       : options_.newFileMode;
        const System::ModeOf from = replacing          ? System::ModeOf::ReplacedFile
                                    : held_ == nullptr ? System::ModeOf::NewFile
                                                       : System::ModeOf::Forced;
        // After the ACL: setting the mode rewrites the ACL's mask from the group bits, and
        // the replaced file's mode holds exactly its mask there.
        if (!Sys().SetMode(file_.handle_, mode, from)) Fail("Rechte setzen", target_);
        // Complete: it stays when its handle closes.
        if (markedForDeletion_) {
            if (!Sys().SetDeleteOnClose(file_.handle_, false)) Fail("Anlegen", tempPath_);
            markedForDeletion_ = false;
        }
        file_.Sync();
        if (options_.beforeTakingName) options_.beforeTakingName();
        if (options_.mustBeNew) {
            if (held_ != nullptr) {
                held_->CheckContentUnchanged();
                held_->CheckUnchanged();
            }
            TakeFreeTargetName();
        } else {
            if (unnamed_) GiveName();
            // Closed before the rename, so that a failing close (a network file system's late
            // write error) still leaves the target as it was; still held through the rename
            // where the system allows, so that a run cleaning the folder of leftovers
            // meanwhile leaves it alone.
            const File heldThroughRename(Sys().HoldOpen(file_.handle_), tempPath_);
            file_.Close();
            // The replaced file: not open at the rename, unless the file system frees it cleanly
            // once closed; where the system renames over no open file, the run's source is let go
            // too.
            if (ownHeld_) ownHeld_->Close();
            if (held_ != nullptr && Sys().RenamesOnlyClosedFiles()) {
                const_cast<HeldFile*>(held_)->file_.Close();
            }
            if (!ReplaceByExchange()) {
                // As late as can be: what changed until now is not lost.
                if (held_ != nullptr) {
                    held_->CheckContentUnchanged();
                    held_->CheckUnchanged();
                }
                if (!Sys().Rename(tempPath_, target_)) Fail("Umbenennen", tempPath_);
            }
        }
    } catch (...) {
        Discard();
        throw;
    }
    committed_ = true;
    ownHeld_.reset();
    if (!FolderSyncDeferral::Defer(folder_)) SyncFolder(folder_);
}

// Where the file system swaps two names in one step and the replaced file is still held (open
// and locked), the new file takes the target's name in exchange for its own, and the replaced
// file, now under the marked name, is checked once more through the handle: a change made up to
// that moment (through a handle opened before the exchange; a name opened after it is the new
// file's) is not lost. Changed, the names are swapped back and nothing is replaced. False where
// this cannot be done: the caller renames as before.
bool ReplacementFile::ReplaceByExchange() {
    if (held_ == nullptr || held_->HeldHandle() == kNoHandle) return false;
    // The change time moves with the exchange: it is the last time it can be compared.
    held_->CheckUnchanged();
    if (!Sys().ExchangeNames(tempPath_, target_)) {
        const SysError error = Sys().LastError();
        if (error.code == EINVAL || error.code == ENOSYS || error.code == EOPNOTSUPP ||
            error.code == ENOTSUP || error.code == EXDEV) {
            return false;
        }
        throw Sys().ErrorOf(error, "Umbenennen", tempPath_);
    }
    exchanged_ = true;  // tempPath_ names the replaced file now
    try {
        held_->CheckUnchangedAfterExchange();
    } catch (const IoError&) {
        if (!Sys().ExchangeNames(tempPath_, target_) && !Sys().Rename(tempPath_, target_)) {
            const SysError error = Sys().LastError();
            committed_ = true;  // neither name may be removed now
            throw IoError(IoReason::ChangedDuringRun, error.code, "Umbenennen", target_,
                          "Die Datei wurde während des Vorgangs verändert und ließ sich nicht "
                          "zurückbenennen (" +
                              ErrorReason(error.code) + "); ihr Inhalt liegt unter " + tempPath_);
        }
        exchanged_ = false;  // the new file is under its marked name again, removed by Discard
        SyncFolder(folder_);
        throw;
    }
    // Done: the replaced file goes, its data with the last handle.
    if (!Sys().Remove(tempPath_)) {
        const SysError error = Sys().LastError();
        committed_ = true;
        throw Sys().ErrorOf(error, "Löschen", tempPath_);
    }
    exchanged_ = false;
    return true;
}

void ReplacementFile::Discard() noexcept {
    if (committed_ || discarded_) return;
    discarded_ = true;
    // Unnamed or still marked, the new file goes with its handle; otherwise by its name.
    const bool goesByItself = unnamed_ || (markedForDeletion_ && file_.IsOpen());
    StopWriting();  // before the file it writes to closes
    file_ = File();
    // After an exchange the marked name holds the replaced file: never removed here.
    if (!goesByItself && !exchanged_ && !tempPath_.empty()) Sys().Remove(tempPath_);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

}  // namespace tresolin::io
