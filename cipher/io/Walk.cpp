// The folder walk of -r over the system table: each folder held while it is read, each entry
// looked at relative to the folder held, so what the walk lists lies inside the tree given.

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "Changed.h"
#include "System.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {
namespace {

EntryStatus StatusAt(Handle folder, const std::string& path) {
    EntryStatus status;
    FileState state;
    if (!Sys().StatEntry(folder, path, false, state)) return status;
    if (state.kind == FileKind::Link) {
        status.link = true;
        if (!Sys().StatEntry(folder, path, true, state)) {
            status.kind = EntryKind::BrokenLink;
            return status;
        }
    }
    // What a link leads to may carry a reparse point of its own on Windows (a placeholder of a
    // cloud drive): it is still a file.
    status.kind = state.kind == FileKind::Folder ? EntryKind::Folder
                  : state.kind == FileKind::Other || state.kind == FileKind::Pipe
                      ? EntryKind::Special
                      : EntryKind::Regular;
    if (state.identified) {
        status.key = {state.identity.device, state.identity.inode};
        if (status.kind == EntryKind::Regular) status.size = state.identity.size;
    }
    return status;
}

[[noreturn]] void Swapped(const std::string& path) {
    throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Lesen", path,
                  "Der Ordner wurde während des Vorgangs gegen einen anderen oder einen Verweis "
                  "getauscht; nichts darin wurde geändert");
}

}  // namespace

EntryStatus StatusOf(const std::string& path) {
    return StatusAt(kNoHandle, path);
}

std::optional<FileKey> FileKeyOf(const std::string& path) {
    return StatusOf(path).key;
}

std::string OnDiskPath(const std::string& path) {
    return Sys().OnDiskPath(path);
}

bool SameFile(const FileId& a, const FileId& b) {
    return a.device == b.device && (a.inode == b.inode || a.storedPath == b.storedPath);
}

bool SameFile(const std::optional<FileId>& a, const std::optional<FileId>& b) {
    return a && b && SameFile(*a, *b);
}

std::optional<FileId> FileIdOf(const std::string& path) {
    const EntryStatus status = StatusOf(path);
    if (!status.key) return std::nullopt;
    return FileId{status.key->first, status.key->second, OnDiskPath(path)};
}

std::string WithStoredName(const std::string& path) {
    return Sys().WithStoredName(path);
}

WalkFolder WalkFolder::Open(const std::string& path) {
    const Handle folder = Sys().OpenFolder(kNoHandle, path);
    if (folder == kNoHandle) throw Sys().ErrorOf(Sys().LastError(), "Lesen", path);
    return WalkFolder(File(folder, path));
}

WalkFolder WalkFolder::Enter(const std::string& path, const EntryStatus& seen) const {
    const Handle folder = Sys().OpenFolder(folder_.handle_, path);
    if (folder == kNoHandle) {
        const SysError error = Sys().LastError();
        // A link or a file in the folder's place: swapped since it was seen.
        if (error.code == ELOOP || error.code == ENOTDIR) Swapped(path);
        throw Sys().ErrorOf(error, "Lesen", path);
    }
    WalkFolder entered(File(folder, path));
    FileState state;
    if (!Sys().Stat(folder, state)) throw Sys().ErrorOf(Sys().LastError(), "Lesen", path);
    if (seen.key && state.identified &&
        (state.identity.device != seen.key->first || state.identity.inode != seen.key->second)) {
        Swapped(path);
    }
    return entered;
}

std::vector<std::string> WalkFolder::Entries() const {
    std::vector<std::string> names;
    if (!Sys().ListHeldFolder(folder_.handle_, Path(), names)) {
        throw Sys().ErrorOf(Sys().LastError(), "Lesen", Path());
    }
    return names;
}

EntryStatus WalkFolder::StatusOf(const std::string& path) const {
    return StatusAt(folder_.handle_, path);
}

}  // namespace tresolin::io
