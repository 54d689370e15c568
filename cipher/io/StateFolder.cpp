/*
 * Finds or builds a folder for state kept between runs and reads, replaces, appends to and locks
 * the files in it. Open walks down from the base one folder at a time, checks each through its
 * open handle and hands the last handle to the StateFolder. The file methods start from that
 * handle, so they work in the folder that was checked. ReadWhole and WriteWhole treat a file as
 * one piece, AppendLine adds to its end, and Lock lets runs take turns.
 */
#include "tresolin/io/StateFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "System.h"

namespace tresolin::io {
namespace {

constexpr const char* kOperation = "Zustandsordner";

// Call it straight after the failing system call: another call in between could replace the error
// that LastError reports.
[[noreturn]] void Fail(const std::string& operation, const std::string& path) {
    throw Sys().ErrorOf(Sys().LastError(), operation, path);
}

// A folder is the user's own when the user owns it and nobody else may write in it: else
// another user could plant, swap or remove what is kept there. Where owners are no numbers
// (Windows), the folder's access list is the system's business.
void CheckOwn(Handle folder, const std::string& path) {
    std::uint32_t user = 0;
    if (!Sys().EffectiveUser(user)) return;
    FileState state;
    if (!Sys().Stat(folder, state)) Fail(kOperation, path);
    if (state.kind != FileKind::Folder) {
        throw IoError(IoReason::NotRegularFile, ENOTDIR, kOperation, path);
    }
    const FileIdentity& id = state.identity;
    // Only the write bits of group and others count: 0755 & 022 is 0 and passes, 0775 & 022 is 020
    // and is refused. Others may still read the folder.
    if (id.owner == user && (id.mode & 022) == 0) return;
    std::string owner = Sys().UserName(id.owner);
    if (owner.empty()) owner = "Benutzernummer " + std::to_string(id.owner);
    const std::string detail =
        id.owner != user
            ? "Der Ordner gehört " + owner +
                  ", nicht dem Benutzer dieses Laufs; mit XDG_STATE_HOME einen eigenen Ordner "
                  "angeben oder als " +
                  owner + " arbeiten"
            : "Der Ordner ist auch für andere Benutzer beschreibbar; ihn mit „chmod go-w“ "
              "schützen oder mit XDG_STATE_HOME einen eigenen Ordner angeben";
    throw IoError(IoReason::ForeignFolder, EACCES, kOperation, path, detail);
}

// Makes the missing folders of a path named by the user, from the top.
void MakeBase(const std::string& base) {
    // With only /a present, /a/b/c recurses to /a/b, finds /a there, makes /a/b and then /a/b/c. A
    // path that is its own parent, or has none, ends the recursion.
    const std::string parent = FolderOf(base);
    if (parent != base && !parent.empty()) {
        FileState state;
        if (!Sys().StatEntry(kNoHandle, parent, true, state)) MakeBase(parent);
    }
    // Another run may have made the folder since it was looked for, so EEXIST is no failure; Open
    // then opens and checks whatever stands there.
    if (!Sys().MakeFolder(kNoHandle, base) && Sys().LastError().code != EEXIST) {
        Fail(kOperation, base);
    }
}

}  // namespace

// Empty only when a folder is missing and create is false; other failures throw. Base "/s" with
// parts "a" and "b" opens /s, /s/a and /s/a/b in turn.
std::optional<StateFolder> StateFolder::Open(const std::string& base,
                                             const std::vector<std::string>& parts, bool create) {
    Handle folder = Sys().OpenFolder(kNoHandle, base);
    if (folder == kNoHandle && Sys().LastError().code == ENOENT) {
        if (!create) return std::nullopt;
        MakeBase(base);
        folder = Sys().OpenFolder(kNoHandle, base);
    }
    if (folder == kNoHandle) Fail(kOperation, base);
    // Takes the handle over before CheckOwn can throw, so that it is not leaked.
    File held(folder, base);
    CheckOwn(folder, base);
    for (const std::string& part : parts) {
        const std::string path = Join(held.Path(), part);
        Handle next = Sys().OpenFolder(held.handle_, path);
        if (next == kNoHandle && Sys().LastError().code == ENOENT) {
            if (!create) return std::nullopt;
            if (!Sys().MakeFolder(held.handle_, path) && Sys().LastError().code != EEXIST) {
                Fail(kOperation, path);
            }
            next = Sys().OpenFolder(held.handle_, path);
        }
        if (next == kNoHandle) {
            const SysError error = Sys().LastError();
            if (error.code == ELOOP || error.code == ENOTDIR) {
                throw IoError(IoReason::ForeignFolder, error.code, kOperation, path,
                              "Hier steht ein Verweis oder eine Datei statt eines Ordners; "
                              "ihn entfernen oder mit XDG_STATE_HOME einen anderen Ordner "
                              "angeben");
            }
            throw Sys().ErrorOf(error, kOperation, path);
        }
        // The parent is let go only now, since opening or making the next folder needed its
        // handle.
        held = File(next, path);
        CheckOwn(next, path);
    }
    return StateFolder(std::move(held));
}

std::vector<std::string> StateFolder::Files() const {
    std::vector<std::string> names;
    if (!Sys().ListHeldFolder(folder_.handle_, Path(), names)) Fail("Lesen", Path());
    std::vector<std::string> files;
    for (const std::string& name : names) {
        FileState state;
        // An entry that vanished after the listing fails here and is passed over.
        if (Sys().StatEntry(folder_.handle_, PathOf(name), false, state) &&
            state.kind == FileKind::Regular) {
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A missing file gives no value, an empty one an empty vector.
std::optional<std::vector<std::uint8_t>> StateFolder::ReadWhole(const std::string& name) const {
    const std::string path = PathOf(name);
    const Handle handle = Sys().OpenEntry(folder_.handle_, path, System::EntryOpening::Read);
    if (handle == kNoHandle) {
        if (Sys().LastError().code == ENOENT) return std::nullopt;
        Fail("Lesen", path);
    }
    File file(handle, path);
    RegularFileState(handle, path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
    // The size was only an estimate: a shorter read trims the buffer, and the loop below fetches
    // whatever is left.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    // Grown meanwhile (another run appended): the rest too.
    std::uint8_t more[1 << 16];
    for (std::size_t got; (got = file.Read(more, sizeof more)) > 0;) {
        bytes.insert(bytes.end(), more, more + got);
    }
    return bytes;
}

// The old content stays under its name until the new one is complete and synced under the ".new"
// name. That name is fixed, so two runs must not write the same file at once.
void StateFolder::WriteWhole(const std::string& name, const std::vector<std::uint8_t>& bytes,
                             bool replace) const {
    const std::string path = PathOf(name);
    const std::string newPath = PathOf(name + ".new");
    // Only a killed run of this user leaves it: the folder is nobody else's.
    if (!Sys().RemoveEntry(folder_.handle_, newPath) && Sys().LastError().code != ENOENT) {
        Fail("Entfernen", newPath);
    }
    const Handle handle =
        Sys().OpenEntry(folder_.handle_, newPath, System::EntryOpening::CreateNew);
    if (handle == kNoHandle) Fail("Anlegen", newPath);
    // Once renamed, the new content is in place even if syncing the folder then throws; only
    // before that is there a ".new" file to remove.
    bool named = false;
    try {
        File file(handle, newPath);
        file.WriteAll(bytes.data(), bytes.size());
        file.Sync();
        // Closed before the rename, so that a write error reported late still leaves the old file
        // in place.
        file.Close();
        if (!Sys().RenameEntry(folder_.handle_, newPath, path, replace)) {
            Fail("Umbenennen", path);
        }
        named = true;
        if (!Sys().SyncHeldFolder(folder_.handle_)) Fail("Schreiben", Path());
    } catch (...) {
        if (!named) Sys().RemoveEntry(folder_.handle_, newPath);
        throw;
    }
}

// The line must bring its own line end; none is added.
File StateFolder::AppendLine(const std::string& name, const std::string& line,
                             std::uint64_t& sizeAfter) const {
    const std::string path = PathOf(name);
    const Handle handle = Sys().OpenEntry(folder_.handle_, path, System::EntryOpening::Append);
    if (handle == kNoHandle) Fail("Öffnen", path);
    File file(handle, path);
    RegularFileState(handle, path);
    std::string text = line;
    const std::uint64_t size = file.Size();
    if (size > 0) {
        file.SeekTo(size - 1);
        char last = '\n';
        // A last line left without its end is ended first: "a\nb" plus "c\n" becomes "a\nb\nc\n",
        // not "a\nbc\n".
        if (file.Read(&last, 1) == 1 && last != '\n') text.insert(text.begin(), '\n');
    }
    file.WriteAll(text.data(), text.size());
    sizeAfter = file.Size();
    return file;
}

// The lock is taken on the handle inside the returned File, so the caller keeps that File for as
// long as it needs the lock.
File StateFolder::Lock(const std::string& name, const std::function<void()>& whileWaiting) const {
    const std::string path = PathOf(name);
    const Handle handle = Sys().OpenEntry(folder_.handle_, path, System::EntryOpening::Append);
    if (handle == kNoHandle) Fail("Öffnen", path);
    File file(handle, path);
    RegularFileState(handle, path);
    if (whileWaiting) {
        for (;;) {
            // Tried before the first callback, so a free lock never calls whileWaiting; a busy one
            // is tried again about every 20 ms.
            if (Sys().Lock(handle)) return file;
#ifndef _WIN32
            const int code = Sys().LastError().code;
            // Any other error does not mean that the lock is busy: polling stops, and the waiting
            // call below gets the lock or reports why not.
            if (code != EAGAIN && code != EWOULDBLOCK && code != EACCES) break;
#endif
            whileWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!Sys().LockWaiting(handle)) Fail("Sperren", path);
    return file;
}

}  // namespace tresolin::io
