// The file a run reads and replaces, held from its first read to its replacement: the same
// steps on every system, over the system table (System.h).

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Changed.h"
#include "System.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {
namespace {

constexpr const char* kBusyReason =
    "Die Datei wird gerade von einem anderen Vorgang bearbeitet; nichts wurde geändert";

bool LockedByAnother(int code) {
    return code == EAGAIN || code == EACCES || code == EWOULDBLOCK || code == EBUSY;
}

// File systems without any locks (some network and FUSE ones) still get the check before the
// rename.
bool NoLocks(int code) {
    return code == ENOLCK || code == EINVAL || code == ENOTSUP || code == EOPNOTSUPP;
}

}  // namespace

HeldFile HeldFile::Open(const std::string& path, File::Access access) {
    const std::string resolved = ResolveLinks(path);
    // Whether another program has the file open for writing: it would go on writing to the
    // replaced file after the run, and all it wrote then would be lost, so such a file is
    // refused (Windows' sharing modes refuse it at the open). Asked before this process opens
    // it for writing itself; where it cannot be known, the check before the rename still sees
    // every change made until then.
    const bool othersWriting = Sys().OpenForWriting(resolved) > 0;
    Handle handle;
    do {
        // No link followed now: a link put in the resolved file's place since is refused.
        handle = Sys().Open(resolved, access, System::Opening::Held);
    } while (handle == kNoHandle && Sys().LastError().code == EINTR);
    if (handle == kNoHandle) FailedOpen(resolved);
    HeldFile held;
    held.file_ = File(handle, resolved);
    const FileState state = RegularFileState(handle, resolved);
    // A file only read is replaced by a key file save alone, which the identity check before
    // the rename still covers.
    if (access == File::Access::ReadWrite && !Sys().Lock(handle)) {
        const SysError error = Sys().LastError();
        if (LockedByAnother(error.code)) {
            throw IoError(IoReason::Busy, EBUSY, "Sperren", resolved, kBusyReason);
        }
        if (!NoLocks(error.code)) throw Sys().ErrorOf(error, "Sperren", resolved);
    } else if (access == File::Access::ReadWrite) {
        held.locked_ = true;
    }
    // After the lock: a second run of ours is told as that.
    if (othersWriting) {
        throw IoError(IoReason::Busy, EBUSY, "Öffnen", resolved,
                      "Die Datei wird von einem anderen Programm geschrieben; nichts wurde "
                      "geändert");
    }
    held.identity_ = state.identity;
    held.coarseTimes_ = Sys().CoarseTimes(handle);
    return held;
}

void HeldFile::Close() {
    if (file_.IsOpen()) {
        const Handle kept = Sys().KeepOverRename(file_.handle_);
        if (kept != kNoHandle) keptOpen_ = File(kept, file_.Path());
    }
    file_.Close();
}

void HeldFile::CheckUnchanged() const {
    FileState now;
    if (!Sys().StatName(Path(), now) || !now.identity.SameContentState(identity_)) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

void HeldFile::ReadExactly(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > identity_.size || count > identity_.size - offset) {
        throw IoError(EINVAL, "Lesen", Path(), "Lesen über das Dateiende hinaus");
    }
    file_.SeekTo(offset);
    if (file_.Read(buffer, count) != count) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Lesen", Path(), kChangedReason);
    }
    if (coarseTimes_) {
        // A run may read a piece twice (a decryption reads as much as the longer header, then
        // its data from the end of the shorter one): only what lies beyond is new.
        if (offset <= digested_ && offset + count > digested_) {
            const auto seen = static_cast<std::size_t>(digested_ - offset);
            digest_.Add(static_cast<const std::uint8_t*>(buffer) + seen, count - seen);
            digested_ = offset + count;
        } else if (offset > digested_) {
            digestInOrder_ = false;
        }
    }
}

void HeldFile::CheckContentUnchanged() const {
    // A run reads its source once, from the start on; one that did not leaves this to the
    // times.
    if (!coarseTimes_ || !digestInOrder_ || digested_ == 0) return;
    // By name: the run may have let go of the file already (it must, on FUSE file systems).
    File again = File::OpenExisting(Path(), File::Access::ReadOnly);
    const bool same = SameDigest([&again](std::uint64_t, std::uint8_t* buffer, std::size_t want) {
        return again.Read(buffer, want);
    });
    if (!same) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

std::intptr_t HeldFile::HeldHandle() const {
    if (!locked_) return kNoHandle;
    if (file_.IsOpen()) return file_.handle_;
    return keptOpen_.IsOpen() ? keptOpen_.handle_ : kNoHandle;
}

void HeldFile::CheckUnchangedAfterExchange() const {
    const Handle held = HeldHandle();
    FileState now;
    // The exchange itself moved the change time: what shows a write, a truncation or a change
    // of rights is compared.
    const FileIdentity& was = identity_;
    bool same = Sys().Stat(held, now);
    const FileIdentity& is = now.identity;
    same = same && is.device == was.device && is.inode == was.inode && is.size == was.size &&
           is.modifiedNs == was.modifiedNs && is.mode == was.mode && is.owner == was.owner &&
           is.group == was.group && is.links == was.links;
    if (same && coarseTimes_ && digestInOrder_ && digested_ > 0) {
        same = SameDigest([held, this](std::uint64_t at, std::uint8_t* buffer, std::size_t want) {
            const std::int64_t got = Sys().ReadAt(held, at, buffer, want);
            if (got < 0) throw Sys().ErrorOf(Sys().LastError(), "Lesen", Path());
            return static_cast<std::size_t>(got);
        });
    }
    if (!same) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

}  // namespace tresolin::io
