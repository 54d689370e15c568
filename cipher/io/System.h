#pragma once
// The system calls behind the file layer, private to it: one small table, implemented once in
// posix/ and once in win32/, and by the tests' fault injector, which can fail any call at a
// chosen moment. The steps (File, HeldFile, ReplacementFile) are portable and call only this.
// A call that fails returns false (or -1); LastError() then says why, right after it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"

namespace tresolin::io {

// The platform's descriptor or handle; kNoHandle when there is none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// What a failed call left: an errno number on every system, which the steps decide by, and the
// system's own number, from which the error is worded.
struct SysError {
    int code = 0;
    std::uint32_t native = 0;
};

// Pipe: a FIFO (on Windows a named pipe); Other: a device, socket or anything else.
enum class FileKind { Regular, Folder, Link, Pipe, Other };

// What the system shows of a file; the identity (device and inode, or volume serial and file
// index) is the one that says "which file is this" everywhere.
struct FileState {
    FileIdentity identity;
    FileKind kind = FileKind::Other;
    std::int64_t accessedNs = 0;
    // False where the system showed only what the name is, not the file (Windows: a file the
    // system itself keeps open, a device or pipe): the identity is then empty.
    bool identified = true;
};

class System {
public:
    // How an existing file is opened: Shared lets others go on reading and writing; Held
    // follows no link in the last part of the name and (where the system can) keeps others
    // from writing while it is open.
    enum class Opening { Shared, Held };
    // Where the permission bits given to a new file come from: the file it replaces, the
    // caller (a new file), or the caller against the replaced file's (key files).
    enum class ModeOf { ReplacedFile, NewFile, Forced };

    virtual ~System() = default;

    virtual SysError LastError();
    // The error of a failed call as the file layer reports it.
    virtual IoError ErrorOf(SysError error, const std::string& operation, const std::string& path);

    // Files. Open does not wait for a FIFO's writer; Blocking then makes reads wait again.
    virtual Handle Open(const std::string& path, File::Access access, Opening opening);
    virtual void Blocking(Handle file);
    // A new file, exclusively (never an existing one, never through a link), owner-only; open
    // to be written and read back.
    virtual Handle CreateNew(const std::string& path);
    // A new file without a name in `folder`, as CreateNew's; fails with EOPNOTSUPP where there
    // are none.
    virtual Handle CreateUnnamed(const std::string& folder);
    virtual std::int64_t Read(Handle file, void* buffer, std::size_t count);
    virtual std::int64_t Write(Handle file, const void* buffer, std::size_t count);
    virtual bool Seek(Handle file, std::uint64_t offset);
    virtual bool Tell(Handle file, std::uint64_t& offset);
    virtual bool Stat(Handle file, FileState& state);
    // The name itself, no link followed.
    virtual bool StatName(const std::string& path, FileState& state);
    // What the link `path` holds: its target as written in it (relative to the link's folder,
    // or absolute); on Windows the final name of the file it leads to, every link and junction
    // on the way followed at once. False with EINVAL where the name leads nowhere else.
    virtual bool ReadLink(const std::string& path, std::string& target);
    virtual bool Sync(Handle file);
    // Starts writing back a range (wait: and waits for it); fails with ENOSYS where the
    // system has no such call.
    virtual bool SyncRange(Handle file, std::uint64_t offset, std::uint64_t count, bool wait);
    // The handle is gone whatever it reports.
    virtual bool Close(Handle file);
    // Makes the renames in a folder durable, where that takes a step of its own.
    virtual void SyncFolder(const std::string& folder);

    // Reading only (ReadingFile): a file opened so that reading it moves its access time as
    // little as the system allows; mayKeepAccessTime says whether HoldAccessTime may be asked.
    virtual Handle OpenReading(const std::string& path, bool& mayKeepAccessTime);
    // Whether reads through this handle leave the access time alone from now on.
    virtual bool HoldAccessTime(Handle file);
    // Best effort: sets the access time back.
    virtual void RestoreAccessTime(Handle file, std::int64_t accessedNs);
    // Reads at a position without moving the file's own; 0 at the end.
    virtual std::int64_t ReadAt(Handle file, std::uint64_t position, void* buffer,
                                std::size_t count);
    // Whether `path` names a pipe, links followed, found without opening it: an open would
    // let a waiting writer go on (and a closed reader then fail it), and on some systems
    // (Wine) asking an open file for its type reads it, which moves its access time.
    virtual bool IsPipe(const std::string& path);
    // A pipe named as a file (ReadingStream): opened for reading only, not waiting for a
    // writer; ReadStream then waits for bytes, 0 once every writer has left.
    virtual Handle OpenStream(const std::string& path);
    virtual std::int64_t ReadStream(Handle stream, void* buffer, std::size_t count);
    // Standard output: what it is (false where it is no file) and writing to it unchanged.
    virtual bool StandardOutputState(FileState& state);
    virtual std::int64_t WriteStandardOutput(const void* bytes, std::size_t count);

    // Folders: the names in one, without "." and ".."; false with the error where it cannot be
    // read to its end.
    virtual bool ListFolder(const std::string& folder, std::vector<std::string>& names);
    // The walk of -r holds each folder open and looks at its entries relative to it, so a
    // folder swapped for a link meanwhile is not followed. `path` is the whole path of what is
    // opened or looked at (for systems that go by name); `parent`/`folder` kNoHandle: `path`
    // alone, links followed (a folder the user named).
    // A folder; an entry of `parent` only as the folder itself, no link followed (ELOOP or
    // ENOTDIR otherwise).
    virtual Handle OpenFolder(Handle parent, const std::string& path);
    virtual bool ListHeldFolder(Handle folder, const std::string& path,
                                std::vector<std::string>& names);
    // The entry `path` of `folder`; follow: what a link there leads to.
    virtual bool StatEntry(Handle folder, const std::string& path, bool follow, FileState& state);

    // The state folder (rescue copies, decryption records) is held open part by part, and
    // everything in it is made, opened, renamed and removed relative to the folder held, no
    // link followed (ELOOP for a link there); `path` is again the whole path, for systems that
    // go by name. A new folder, owner-only (EEXIST where the name is taken):
    virtual bool MakeFolder(Handle parent, const std::string& path);
    // Read: an existing file, read only. Append: read and written, each write at its end, made
    // owner-only where missing. CreateNew: a new file, exclusively, owner-only.
    enum class EntryOpening { Read, Append, CreateNew };
    virtual Handle OpenEntry(Handle folder, const std::string& path, EntryOpening how);
    // Within `folder`; without `replace` EEXIST where `to` is taken.
    virtual bool RenameEntry(Handle folder, const std::string& from, const std::string& to,
                             bool replace);
    virtual bool RemoveEntry(Handle folder, const std::string& path);
    // Makes the entries made and renamed in a held folder durable.
    virtual bool SyncHeldFolder(Handle folder);
    // The exclusive lock of Lock(), waited for.
    virtual bool LockWaiting(Handle file);
    // The user number the caller acts as; ENOSYS where owners are no numbers (Windows).
    virtual bool EffectiveUser(std::uint32_t& user);
    // The login name of a user number; empty where none is known.
    virtual std::string UserName(std::uint32_t user);

    // The absolute path with links resolved and each part spelled as its folder entry spells
    // it; empty when the path names nothing.
    virtual std::string OnDiskPath(const std::string& path);
    // `path` with its last part spelled as its folder entry spells it, where the file system
    // ignores letter case and the name was given in another case; otherwise `path` itself.
    virtual std::string WithStoredName(const std::string& path);

    // Runs: an exclusive lock only another run of this program asks for; not waiting.
    virtual bool Lock(Handle file);
    // 1 when another open file has the file open for writing, 0 when not, -1 where it cannot
    // be known.
    virtual int OpenForWriting(const std::string& path);
    // Whether the file system's times may stay the same through a change.
    virtual bool CoarseTimes(Handle file);
    // A second handle kept over a rename, where the replaced file then vanishes cleanly once
    // it is closed; kNoHandle elsewhere.
    virtual Handle KeepOverRename(Handle file);
    // A second handle of the same open file, keeping its lock when the first is closed; kNoHandle
    // where a file must be closed to be renamed (RenamesOnlyClosedFiles).
    virtual Handle HoldOpen(Handle file);
    // Whether a held file must be let go before its name can be renamed over.
    virtual bool RenamesOnlyClosedFiles();
    // Whether a write-protected file is kept from being replaced.
    virtual bool KeepsReadOnlyFiles();

    // What the file system of `folder` still has room for: the bytes the caller may write.
    virtual bool FreeSpace(const std::string& folder, std::uint64_t& bytes);
    // The owner of the file `path` names, links followed, by its name only (no open); fails
    // with ENOSYS where owners are not user numbers.
    virtual bool OwnerOf(const std::string& path, std::uint32_t& user);

    // Names.
    virtual bool Rename(const std::string& from, const std::string& to);
    // Fails with EEXIST where `to` exists; EINVAL, ENOSYS or EOPNOTSUPP where the system
    // cannot refuse that itself.
    virtual bool RenameNoReplace(const std::string& from, const std::string& to);
    // Swaps what two names in one folder name, in one step; fails with EINVAL, ENOSYS,
    // EOPNOTSUPP or EXDEV where the system or file system has no such step.
    virtual bool ExchangeNames(const std::string& a, const std::string& b);
    virtual bool Remove(const std::string& path);
    // Removes a new file that a run left, only when no run holds it now and the name still
    // names what was found free: 1 removed, 0 held (or cannot be known), -1 failed.
    virtual int RemoveUnheld(const std::string& path);
    // Gives an unnamed file a name.
    virtual bool LinkUnnamed(Handle file, const std::string& path);
    // A new file that goes with its last handle (a killed run leaves nothing), or not.
    virtual bool SetDeleteOnClose(Handle file, bool remove);
    // Whether two names in one folder name the same file; two folders the same folder.
    virtual bool SameName(const std::string& a, const std::string& b);
    virtual bool SameFolder(const std::string& a, const std::string& b);

    // Owners, rights and attributes.
    // Whether the caller may replace the file and keep its owner.
    virtual bool MayKeepOwner(Handle held, const FileIdentity& identity);
    // Gives the new file the held file's owner (and group).
    virtual bool KeepOwner(Handle newFile, Handle held, const FileIdentity& identity);
    // The names of what a replaced file keeps besides its data (extended attributes; on
    // Windows named streams, attributes and times, DACL), each followed by a zero byte; -1
    // with ENOTSUP where the file system has none. In the order they are to be given.
    virtual std::int64_t ListAttributes(Handle file, char* list, std::size_t size);
    virtual std::int64_t GetAttribute(Handle file, const std::string& name, void* value,
                                      std::size_t size);
    virtual bool SetAttribute(Handle file, const std::string& name, const void* value,
                              std::size_t size);
    // The refusal when an attribute cannot be given to the new file.
    virtual IoError AttributeNotKept(const std::string& name, SysError error,
                                     const std::string& path);
    virtual bool SetMode(Handle file, std::uint32_t mode, ModeOf from);
    // Inode flags (chattr); fail with ENOTTY where the file system has none. UserFlags: those a
    // user sets and a new file must keep.
    virtual bool GetFlags(Handle file, unsigned& flags);
    virtual bool SetFlags(Handle file, unsigned flags);
    virtual unsigned UserFlags();
};

// The table in force for the whole process.
System& Sys();

// Installs another table for the lifetime of this object (tests only).
class ScopedSystem {
public:
    explicit ScopedSystem(System& system);
    ~ScopedSystem();
    ScopedSystem(const ScopedSystem&) = delete;
    ScopedSystem& operator=(const ScopedSystem&) = delete;

private:
    System* previous_;
};

// For the portable steps: what an open file shows, refused (IoError) unless it is a regular
// file; reads then wait again.
FileState RegularFileState(Handle file, const std::string& path);
// An open that failed, as the file layer reports it (a folder as not a regular file).
[[noreturn]] void FailedOpen(const std::string& path);

}  // namespace tresolin::io
