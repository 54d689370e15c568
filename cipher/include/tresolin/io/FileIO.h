#pragma once
// The component's own file access, the same on every platform: one error type, an open file
// that is closed on every way out, a file held (open and locked) for a whole run, and the one
// path by which a user's file is ever replaced (ReplacementFile). Each platform implements it
// in its own source file; the system calls behind it are no part of this interface.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tresolin/io/StreamDigest.h"

namespace tresolin::io {

class WriteBehind;
struct FileIdentity;

// Why a file operation failed, the same on every system; front ends choose by it.
enum class IoReason {
    System,             // the system refused: code() says why
    ChangedDuringRun,   // the file changed while a run read it; nothing was replaced
    Busy,               // another run (on Windows also another program) has the file
    SeveralLinks,       // other hard links would keep the old bytes
    OtherUsersFile,     // its owner could not be kept
    NotRegularFile,     // a folder, device, FIFO or socket
    MustBeNew,          // the name is taken and must not be replaced
    AttributesNotKept,  // an attribute, ACL or stream of the file cannot be given to the new one
    ReadOnly,           // write-protected (Windows keeps such a file)
    NotEncrypted,       // a decryption's source has no whole header
    Refused,            // any other refusal, said by its text
    ForeignFolder,      // a folder of the program's state that another user owns or may write,
                        // or a link or file in its place (code() ELOOP, ENOTDIR)
    OthersOutput,       // an output's name holds another user's file, which is not replaced
};

// Every failed file operation: our reason, the system's error code, what was being done, and
// the path. what() is one German line: "<operation> fehlgeschlagen: <path>: <detail>", the
// detail being the system's text unless one is given (refusals of our own).
class IoError : public std::system_error {
public:
    // The reason is IoReason::System without a text, IoReason::Refused with one.
    IoError(int errorCode, std::string operation, std::string path, std::string detail = {});
    IoError(IoReason reason, int errorCode, std::string operation, std::string path,
            std::string detail = {});
    IoReason Reason() const { return reason_; }
    const std::string& Operation() const { return operation_; }
    const std::string& Path() const { return path_; }
    // The part of what() after the path.
    const std::string& Detail() const { return detail_; }
    // Whether Detail() is only the system's text for code() (no words of a refusal of ours).
    bool DetailIsSystemText() const;
    // Met on standard output, which has no path: Path() is then only its German name.
    bool OnStandardOutput() const { return onStandardOutput_; }
    static IoError AtStandardOutput(IoError error) {
        error.onStandardOutput_ = true;
        return error;
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    IoReason reason_;
    std::string operation_;
    std::string path_;
    std::string detail_;
    std::string message_;
    bool onStandardOutput_ = false;
};

// An open file that is closed on every way out.
class File {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing regular file. Throws IoError.
    static File OpenExisting(const std::string& path, Access access);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool IsOpen() const { return handle_ >= 0; }
    const std::string& Path() const { return path_; }

    // Reads up to count bytes, retrying until count or the end of the file. Throws IoError.
    std::size_t Read(void* buffer, std::size_t count);
    // Writes all count bytes or throws IoError (a short write is an error: ENOSPC).
    void WriteAll(const void* buffer, std::size_t count);
    void SeekTo(std::uint64_t offset);
    std::uint64_t Position();
    std::uint64_t Size();
    // What the open file shows of itself. Throws IoError.
    FileIdentity Identity();
    // Flushes the file's data to the device. Throws IoError.
    void Sync();
    // Closes and reports a failing close. Throws IoError.
    void Close();

private:
    friend class HeldFile;
    friend class ReplacementFile;
    friend class ReadingFile;
    friend class ReadingStream;
    friend class WalkFolder;
    friend class StateFolder;
    File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    // Closes a handle whose close can no longer be reported (one per platform).
    static void CloseQuietly(std::intptr_t handle) noexcept;
    std::intptr_t handle_ = -1;  // the platform's descriptor or handle
    std::string path_;
};

// What identifies a file and its state: taken from the open file when a run begins and
// compared with what its name shows just before the file is replaced.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // permission bits only
    std::uint64_t links = 0;

    bool SameContentState(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// An existing file that a run reads and then replaces, held for the whole run: opened once
// (symbolic links followed), every decision taken from the open file, and locked against a
// second run of this program. Reads stop at the size it had when it was opened; the file
// ending before that is an error, not its end.
class HeldFile {
public:
    // Refuses folders, devices, FIFOs and files locked by another run. Throws IoError.
    static HeldFile Open(const std::string& path, File::Access access);

    HeldFile() = default;
    HeldFile(HeldFile&&) noexcept = default;
    HeldFile& operator=(HeldFile&&) noexcept = default;

    // The name the file was found under, symbolic links resolved.
    const std::string& Path() const { return file_.Path(); }
    const FileIdentity& Identity() const { return identity_; }
    // The size when it was opened: all a run reads.
    std::uint64_t Size() const { return identity_.size; }

    // Reads count bytes at offset, all of them within Size(). Throws IoError, also when the
    // file turns out shorter than it was.
    void ReadExactly(std::uint64_t offset, void* buffer, std::size_t count);

    // Throws IoError unless the path still names this file, unchanged since it was opened.
    void CheckUnchanged() const;
    // Where the file system's times are too coarse to show every change (exFAT, FAT, network
    // and FUSE file systems), reads again what the run read and throws IoError unless it is
    // the same; elsewhere nothing. The replacement calls it just before it takes the name.
    void CheckContentUnchanged() const;

    // Closes the file; throws IoError when the system reports an error. Where the file system
    // lets a file that is renamed over while open vanish once it is closed, a second handle
    // stays open until the HeldFile is destroyed: the old data are then freed after the
    // rename, not inside it with the folder locked against every other run in it. Elsewhere
    // (FUSE, network file systems) it would stay behind under a hidden name, so nothing does.
    void Close();

private:
    friend class ReplacementFile;
    // The handle that still holds the file, open and locked against other runs (so that a run
    // cleaning the folder of leftovers leaves it alone under a marked name); -1 where none does.
    std::intptr_t HeldHandle() const;
    // After the file took the new file's marked name in exchange for its own: throws IoError
    // unless the file held is unchanged since it was opened (size, modification time, rights,
    // links and, where times are coarse, what the run read).
    void CheckUnchangedAfterExchange() const;
    // Whether the bytes `read` gives from the start (offset, buffer, count; fewer only at the
    // end) sum up to what the run read.
    template <typename Read>
    bool SameDigest(Read&& read) const {
        StreamDigest digest;
        std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
        for (std::uint64_t done = 0; done < digested_;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), digested_ - done));
            const std::size_t got = read(done, buffer.data(), want);
            if (got == 0) break;
            digest.Add(buffer.data(), got);
            done += got;
            if (got < want) break;
        }
        return digest.Value() == digest_.Value();
    }
    File file_;
    File keptOpen_;
    bool locked_ = false;
    FileIdentity identity_;
    // Set by Open where times cannot be trusted: then what the run reads, from the start on and
    // in order, is summed up (StreamDigest.h) in digest_, digested_ bytes of it.
    bool coarseTimes_ = false;
    bool digestInOrder_ = true;
    std::uint64_t digested_ = 0;
    StreamDigest digest_;
};

// A regular file opened for reading only (--stdout, -o): not changed in any way, its access
// time included (kept by the system where it allows that, otherwise set back when the file is
// closed where that is allowed). On Windows others may read it but not write it meanwhile.
class ReadingFile {
public:
    explicit ReadingFile(const std::string& path);  // throws IoError
    ~ReadingFile();
    ReadingFile(const ReadingFile&) = delete;
    ReadingFile& operator=(const ReadingFile&) = delete;

    const FileIdentity& Identity() const { return start_; }
    std::int64_t AccessedNs() const { return accessedNs_; }
    // Up to `count` bytes from `position`; fewer only at the end. Throws IoError.
    std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count);
    // Whether the file still shows the size and modification time it was opened with.
    bool Unchanged() const;
    // Whether standard output is this very file: writing there would destroy what is read.
    bool IsStandardOutput() const;

private:
    std::string path_;
    std::intptr_t handle_ = -1;
    FileIdentity start_;
    std::int64_t accessedNs_ = 0;
};

// A pipe (a FIFO; on Windows a named pipe) named as the file of --stdout or -o, read once
// from start to end as its writer sends it. Anything else is refused: a folder, device or
// socket as no regular file, a regular file as changed (the name that showed a pipe was
// swapped meanwhile; such a file is read by ReadingFile).
class ReadingStream {
public:
    // Whether `path` names a pipe (links followed), looked at without opening it.
    static bool IsPipe(const std::string& path);

    explicit ReadingStream(const std::string& path);  // throws IoError
    ~ReadingStream();
    ReadingStream(const ReadingStream&) = delete;
    ReadingStream& operator=(const ReadingStream&) = delete;

    // Up to `count` bytes, waiting for them; fewer only at the end (every writer gone).
    // Throws IoError.
    std::size_t Read(void* buffer, std::size_t count);

private:
    std::string path_;
    std::intptr_t handle_ = -1;
};

// Writes all bytes to standard output, unchanged (no line-end translation). Throws IoError.
void WriteToStandardOutput(const void* bytes, std::size_t count);

// Bytes the caller may still write on the file system that holds `folder`; nothing when the
// system does not say.
std::optional<std::uint64_t> FreeSpace(const std::string& folder);

// The user number that owns the file `path` names (links followed), looked up by the name
// alone: a file the caller may not open still names its owner. Nothing where it cannot be
// looked at, and where owners are no numbers (Windows).
std::optional<std::uint32_t> OwnerOf(const std::string& path);

// The names in a folder, without "." and "..", for the walk of -r. A folder that cannot be
// read is an error (IoError), never an empty folder.
std::vector<std::string> FolderEntries(const std::string& folder);

// What tells one file from another, whatever names it has: device and inode, on Windows
// volume serial and file index.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// What a name shows: whether it is itself a link, and what it leads to.
enum class EntryKind { Gone, BrokenLink, Folder, Regular, Special };
struct EntryStatus {
    EntryKind kind = EntryKind::Gone;
    bool link = false;
    // Of what it leads to; nothing when the system would not say.
    std::optional<FileKey> key;
    // Of a regular file, where the system said.
    std::optional<std::uint64_t> size;
};
// Nothing there (or nothing to be looked at) is Gone.
EntryStatus StatusOf(const std::string& path);
// The key of what the name leads to, links followed; nothing where there is nothing.
std::optional<FileKey> FileKeyOf(const std::string& path);

// What makes two names one file, the one answer to "is this the key file, the storage key,
// the file listed". Device and inode (on Windows: volume and file index) are enough where those
// numbers are stable; FUSE drivers of removable media (exFAT) give every spelling of a name a
// number of its own, so the stored spelling (OnDiskPath) counts as well.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string storedPath;
};
bool SameFile(const FileId& a, const FileId& b);
bool SameFile(const std::optional<FileId>& a, const std::optional<FileId>& b);
// Of what the name leads to, links followed; nothing when the name names nothing.
std::optional<FileId> FileIdOf(const std::string& path);

// What makes two names one file where inode numbers do not (FUSE drivers of removable media
// give every spelling of a name a number of its own): the absolute path with links resolved
// and each part spelled as its folder entry spells it; empty when the path names nothing.
std::string OnDiskPath(const std::string& path);
// `path` with its last part spelled as its folder entry spells it, where the file system
// ignores letter case and the name was given in another case; otherwise `path` itself.
std::string WithStoredName(const std::string& path);

// A folder of the walk of -r, held open while its entries are looked at and its folders
// entered: the entries are taken relative to the folder held, and a folder is entered only as
// itself, so a folder swapped for a link (or another folder) meanwhile is never followed out
// of the tree. Throws IoError.
class WalkFolder {
public:
    // A folder named by the user: a link to one is followed.
    static WalkFolder Open(const std::string& path);
    // The folder `path`, an entry of this one that showed `seen`; a link there, or another
    // folder than the one seen, is refused as changed during the run.
    WalkFolder Enter(const std::string& path, const EntryStatus& seen) const;
    // The names inside, without "." and ".."; a folder that cannot be read to its end is an
    // error, never an empty folder.
    std::vector<std::string> Entries() const;
    // The entry `path` of this folder: the folder's path joined with the entry's name.
    EntryStatus StatusOf(const std::string& path) const;
    const std::string& Path() const { return folder_.Path(); }

private:
    explicit WalkFolder(File folder) : folder_(std::move(folder)) {}
    File folder_;
};

// How names are taken apart and put together on this system (the path grammar's, in this
// system's style): the folder of a bare name is ".", and a name joined to "." is the name
// itself.
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);

// Resolves symbolic links to the file they name: the resolved path, or the path itself when
// nothing exists there yet. Throws IoError.
std::string ResolveLinks(const std::string& path);

// A new file that takes the place of `target` only when it is complete:
//   refused for a target with more than one hard link (its other names would keep the old
//   bytes); created beside the target, unnamed where the file system allows it (so a crash leaves
//   nothing) and otherwise exclusively under a free name; owner-only while written. The owner
//   and group of the file it replaces are kept (a file of another user is refused before
//   anything is written unless run as root). Commit() copies the replaced file's extended
//   attributes and ACL, gives it the replaced file's permission bits (or `newFileMode` for a
//   new target) as the last step and syncs it (a named new file is synced once more before
//   that, so that it is owner-only until its data is on disk), checks that the replaced file
//   did not change meanwhile, renames it over the target in one step and syncs the folder
//   (or leaves that to a FolderSyncDeferral). Destroyed without Commit(), the new file is
//   removed and the target stays exactly as it was. A large new file is written on a thread
//   of its own behind the caller; a failure there is thrown by a later WriteAll() or by
//   Commit(), before anything is replaced.
class ReplacementFile {
public:
    struct Options {
        // Not used for the name any more: a new file that must be named is always named by
        // its target (TempNames.h), so that what a killed run leaves can be found and removed.
        std::string preferredName;
        // Permission bits for a target that does not exist yet.
        std::uint32_t newFileMode = 0600;
        // Always use newFileMode and copy no attributes, even when replacing an existing file
        // (key files: a secret is its owner's alone).
        bool forceMode = false;
        // Never replace anything: the target must not exist, neither now nor when the new
        // file takes its name (IoError with EEXIST, and the other file is left alone).
        bool mustBeNew = false;
        // A new output of the caller's (-o): an existing file under the name is replaced only
        // when it is the caller's own (another user's is refused, root's runs included, with
        // OthersOutput), and the new file is the caller's with newFileMode, taking nothing of
        // the old one: a plaintext never passes to whoever prepared the name.
        bool newOutput = false;
        // Called by Commit() once the new file is complete and on disk, right before it takes
        // a name; what it throws leaves the target as it was. (A decryption syncs its record
        // here: made durable after the new file's data, it costs little more.)
        std::function<void()> beforeTakingName = {};
        // Sum up what is written (StreamDigest.h), on the thread that writes it.
        bool digestWritten = false;
        // Called on an existing target once it is held, before anything is created: what it
        // throws refuses the target and leaves it as it was (an output must never replace a
        // key of the call).
        std::function<void(const HeldFile&)> refuseTarget = {};
    };

    // `held`: the run's source when it is the target; otherwise an existing target is held
    // here for the replacement's lifetime.
    ReplacementFile(const std::string& target, const Options& options,
                    const HeldFile* held = nullptr);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::string& Target() const { return target_; }
    // The name the new file has or had (empty while it is unnamed).
    const std::string& TempPath() const { return tempPath_; }
    // Whether the new file has no name until it is committed.
    bool Unnamed() const { return unnamed_; }

    void WriteAll(const void* buffer, std::size_t count);
    // With Options::digestWritten: the sum of all that was written, once it is written (waits
    // for the writing thread; throws what failed there).
    std::uint64_t WrittenDigest();
    // Reads back count bytes of the new file at offset, once all that was written before is
    // in it: a run checks what it wrote before the file takes the name. Throws IoError, also
    // when the file ends before.
    void ReadBackExactly(std::uint64_t offset, void* buffer, std::size_t count);
    // All that was written, once it is in the file.
    std::uint64_t WrittenSize();
    void Commit();
    // Removes the new file now; the target is not touched.
    void Discard() noexcept;

private:
    void CreateNamed(const std::string& folder, const std::string& name);
    void WriteNow(const void* buffer, std::size_t count);
    // Waits until all that was written has reached the file (and throws what failed there).
    void FinishWriting();
    void StopWriting() noexcept;
    void WriteBack();
    void GiveName();
    void TakeFreeTargetName();
    bool ReplaceByExchange();
    void KeepOwner();
    // Reads what Commit() gives the new file of the replaced one (extended attributes; on
    // Windows owner, DACL, attributes and creation time) while the replaced file is held: a
    // run lets it go before the replacement.
    void ReadRights();
    // Gives the new file the replaced file's inode flags, before any data (some take effect on
    // an empty file only). POSIX systems only.
    void KeepFlags();
    void CopyAttributes();

    std::string target_;
    std::string folder_;
    std::string baseName_;
    std::string tempPath_;
    Options options_;
    std::vector<std::pair<std::string, std::string>> attributes_;  // name, value (ReadRights)
    unsigned inodeFlags_ = 0;                                      // those to keep (ReadRights)
    std::optional<HeldFile> ownHeld_;
    const HeldFile* held_ = nullptr;
    File file_;
    // Early writeback of what is written (where the platform has it): every kWritebackRange
    // bytes, the bytes written since start, and the range kWritebackLag ranges before them is
    // waited for.
    static constexpr std::uint64_t kWritebackRange = std::uint64_t{4} << 20;
    static constexpr std::size_t kWritebackLag = 2;
    std::uint64_t written_ = 0;
    StreamDigest digest_;                 // of what is written, with Options::digestWritten
    std::uint64_t writebackStarted_ = 0;  // end of the ranges started
    std::uint64_t writebackWaited_ = 0;   // end of the ranges waited for
    std::array<std::uint64_t, kWritebackLag + 1> startedEnds_{};  // of those not waited for
    std::size_t startedCount_ = 0;
    bool writeback_ = true;
    // From kWriteBehindFrom bytes on, the writing runs on a thread of its own (WriteBehind.h);
    // smaller files, the most in a batch, are not worth a thread.
    static constexpr std::uint64_t kWriteBehindFrom = std::uint64_t{4} << 20;
    std::unique_ptr<WriteBehind> behind_;
    bool unnamed_ = false;
    bool markedForDeletion_ = false;  // Windows: the new file goes when its handle closes
    bool committed_ = false;
    bool discarded_ = false;
    bool exchanged_ = false;  // tempPath_ names the replaced file (ReplaceByExchange)
};

// Whether a name is one the file layer gives a new file while it is written beside its target
// (what a killed run leaves behind), so that a listing can pass it over.
bool IsMarkedTempName(std::string_view name);

// What killed runs left in a folder: their named new files that no run holds now.
struct Leftovers {
    std::vector<std::string> removed;  // paths
    std::vector<std::string> held;     // by a run that is still at work, or nobody can tell
    std::vector<IoError> notRemoved;   // a leftover that could not be looked at or removed
};
// Removes them, but none of the files in `spare` (those a call was asked to work on). Throws
// IoError when the folder cannot be read.
Leftovers RemoveLeftovers(const std::string& folder, const std::vector<FileKey>& spare = {});
// A file a call is to work on: its path and, where known, what tells it from others.
struct FileToSpare {
    std::string path;
    std::optional<FileKey> key;
};
// Before the runs of a call start: what killed runs left in the folders of `files` (and in
// `folders`), each folder once, none of `files` removed. A folder where one of `files` bears
// the mark of a new file is left as it is (on exFAT another spelling of that name has a
// number of its own); a folder that cannot be read is left to the runs, which say what is
// wrong with it. The paths removed.
std::vector<std::string> RemoveLeftoversBeside(const std::vector<FileToSpare>& files,
                                               std::vector<std::string> folders = {});

// Makes renames in `folder` durable (where the platform needs a step of its own for that).
// A folder that cannot be synced is left as it is: the renames in it are already done.
void SyncFolder(const std::string& folder);

// Lets many replacements share one sync of their folder. While one is alive on a thread,
// Commit() on that thread leaves the folder sync to it; the owner syncs the folders it takes
// (each once, for all the files renamed in it) before it tells anyone those files are done.
// Until then a power failure may undo a rename, never half do it: each file is then as it was
// before, or finished. Destroyed with folders pending, it syncs them.
class FolderSyncDeferral {
public:
    FolderSyncDeferral();
    ~FolderSyncDeferral();
    FolderSyncDeferral(const FolderSyncDeferral&) = delete;
    FolderSyncDeferral& operator=(const FolderSyncDeferral&) = delete;

    // The folders whose sync is pending, without repeats; none are pending afterwards.
    std::vector<std::string> Take();
    // Called by Commit(): notes the folder with this thread's deferral, if there is one.
    static bool Defer(const std::string& folder);

private:
    std::vector<std::string> pending_;
    FolderSyncDeferral* outer_;
};

}  // namespace tresolin::io
