// The file layer on POSIX systems (Linux first: open file description locks, O_TMPFILE and
// extended attributes are used where the system has them, with fallbacks where it does not).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Changed.h"
#include "ErrorReason.h"
#include "FileIO.h"
#include "PosixFileOps.h"
#include "TempNames.h"
#include "WriteBehind.h"  // the new file's writer, destroyed with it

namespace tresolin::io {
namespace {

FileOps g_posix;
FileOps* g_ops = &g_posix;

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

[[noreturn]] void Fail(const char* operation, const std::string& path, int errorCode = errno) {
    throw IoError(errorCode, operation, path);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool SameFolder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Tries free names for the new file, the preferred one first, until `create` takes one
// (returns 0) or fails for another reason than an existing name.
template <typename Create>
std::string TakeFreeName(const std::string& folder, const std::string& targetName,
                         const std::string& preferred, Create&& create) {
    // The preferred name counts only inside the target's own folder: the rename at the end
    // must stay within one volume and must not touch anything elsewhere.
    std::string name = DerivedTempName(targetName);
    if (!preferred.empty() && SameFolder(FolderOf(preferred), folder)) name = BaseNameOf(preferred);
    if (name.empty() || name == "." || name == "..") name = DerivedTempName(targetName);
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : Variant(name, n);
        if (candidate == targetName) continue;
        const std::string path = Join(folder, candidate);
        if (create(path) == 0) return path;
        if (errno != EEXIST) Fail("Anlegen", path);
    }
    Fail("Anlegen", Join(folder, name), EEXIST);
}

// Whether a file renamed over while it is open just loses its name and is freed when closed.
// FUSE and network file systems keep it under a hidden name until then (.fuse_hidden...,
// .nfs...), which a crash would leave behind; only local kernel file systems are trusted.
bool VanishesWhenClosed(int fd) {
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
#else
    (void)fd;
    return false;
#endif
}

// Whether the file system's times may stay the same through a change: exFAT and FAT keep
// seconds (FAT two), network file systems what their server keeps, and FUSE ones whatever
// their driver gives. Unknown counts as coarse.
bool CoarseTimes(int fd) {
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case 0x2011BAB0UL:  // exfat (kernel driver)
        case 0x65735546UL:  // fuse (exfat-fuse, ntfs-3g, sshfs, ...)
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
            return true;
        default:
            return false;
    }
#else
    (void)fd;
    return true;
#endif
}

}  // namespace

// Some file systems cannot sync a folder at all; by then the new file is already in place,
// so a failure here changes nothing the user could act on.
void SyncFolder(const std::string& folder) {
    const int fd = Ops().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    Ops().Fsync(fd);
    Ops().Close(fd);
}

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& info) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    id.size = static_cast<std::uint64_t>(info.st_size);
    id.modifiedNs = Nanoseconds(info.st_mtim);
    id.changedNs = Nanoseconds(info.st_ctim);
    id.owner = info.st_uid;
    id.group = info.st_gid;
    id.mode = info.st_mode & 07777;
    id.links = static_cast<std::uint64_t>(info.st_nlink);
    return id;
}

bool NoAttributeSupport(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Every extended attribute of an open file, name and value. A file system without them has
// none.
std::vector<std::pair<std::string, std::string>> ReadAttributes(int fd, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> result;
    std::vector<char> names;
    for (;;) {
        const ssize_t need = Ops().ListAttributes(fd, nullptr, 0);
        if (need < 0) {
            if (NoAttributeSupport(errno)) return result;
            Fail("Attribute lesen", path);
        }
        names.resize(static_cast<std::size_t>(need));
        const ssize_t got = Ops().ListAttributes(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) Fail("Attribute lesen", path);
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        for (;;) {
            const ssize_t need = Ops().GetAttribute(fd, name.c_str(), nullptr, 0);
            if (need < 0) Fail("Attribute lesen", path);
            value.resize(static_cast<std::size_t>(need));
            const ssize_t got = Ops().GetAttribute(fd, name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                break;
            }
            if (errno != ERANGE) Fail("Attribute lesen", path);
        }
        result.emplace_back(name, std::move(value));
    }
    return result;
}

bool HasAttribute(int fd, const std::string& name, const std::string& value) {
    std::string current(value.size() + 1, '\0');
    const ssize_t got = Ops().GetAttribute(fd, name.c_str(), current.data(), current.size());
    return got >= 0 && static_cast<std::size_t>(got) == value.size() &&
           current.compare(0, value.size(), value) == 0;
}

}  // namespace

int FileOps::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileOps::Read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t FileOps::Write(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}
off_t FileOps::Seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int FileOps::Fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int FileOps::Lstat(const char* path, struct stat* info) {
    return ::lstat(path, info);
}
int FileOps::Fsync(int fd) {
    return ::fsync(fd);
}
int FileOps::SyncRange(int fd, std::uint64_t offset, std::uint64_t count, bool wait) {
#ifdef SYNC_FILE_RANGE_WRITE
    const unsigned flags =
        wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
             : SYNC_FILE_RANGE_WRITE;
    return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(count), flags);
#else
    (void)fd, (void)offset, (void)count, (void)wait;
    return 0;
#endif
}
int FileOps::Fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileOps::Fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}
int FileOps::Close(int fd) {
    return ::close(fd);
}
int FileOps::Rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileOps::RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}
int FileOps::Unlink(const char* path) {
    return ::unlink(path);
}
int FileOps::LinkUnnamed(int fd, const char* path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    // No /proc: the descriptor itself (needs the right to search any file by descriptor).
    return ::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}
int FileOps::LockExclusive(int fd) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return -1;
#endif
    // Without open file description locks: flock, also owned by the open file.
    return ::flock(fd, LOCK_EX | LOCK_NB);
}
ssize_t FileOps::ListAttributes(int fd, char* list, std::size_t size) {
    return ::flistxattr(fd, list, size);
}
ssize_t FileOps::GetAttribute(int fd, const char* name, void* value, std::size_t size) {
    return ::fgetxattr(fd, name, value, size);
}
int FileOps::SetAttribute(int fd, const char* name, const void* value, std::size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}

int FileOps::OpenForWriting(int fd) {
#ifdef F_SETLEASE
    // A read lease is refused while the file is open for writing anywhere. Were it broken in
    // the moment it is held, the break is told with a signal that is ignored unless asked for.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return -1;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return 0;
    }
    return errno == EAGAIN ? 1 : -1;
#else
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}
int FileOps::GetFlags(int fd, unsigned* flags) {
#ifdef FS_IOC_GETFLAGS
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return -1;
    *flags = static_cast<unsigned>(value);
    return 0;
#else
    (void)fd, (void)flags;
    errno = ENOTTY;
    return -1;
#endif
}
int FileOps::SetFlags(int fd, unsigned flags) {
#ifdef FS_IOC_SETFLAGS
    int value = static_cast<int>(flags);
    return ::ioctl(fd, FS_IOC_SETFLAGS, &value);
#else
    (void)fd, (void)flags;
    errno = ENOTTY;
    return -1;
#endif
}

FileOps& Ops() {
    return *g_ops;
}

ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(g_ops) {
    g_ops = &ops;
}
ScopedFileOps::~ScopedFileOps() {
    g_ops = previous_;
}

// --- File ---

namespace {

int OpenRetrying(const std::string& path, File::Access access, int extraFlags) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    const int flags = (access == File::Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC |
                      O_NONBLOCK | extraFlags;
    int fd;
    do {
        fd = Ops().Open(path.c_str(), flags, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EISDIR) throw IoError(IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    if (fd < 0) Fail("Öffnen", path);
    return fd;
}

// Refuses anything but a regular file; `info` is what the open file showed.
void RefuseNonRegular(int fd, const std::string& path, struct stat& info) {
    if (Ops().Fstat(fd, &info) != 0) Fail("Öffnen", path);
    if (S_ISDIR(info.st_mode)) throw IoError(IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    if (!S_ISREG(info.st_mode)) {
        throw IoError(IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                      "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

}  // namespace

File File::OpenExisting(const std::string& path, Access access) {
    const int fd = OpenRetrying(path, access, 0);
    File file(fd, path);
    struct stat info {};
    RefuseNonRegular(fd, path, info);
    return file;
}

void File::CloseQuietly(std::intptr_t handle) noexcept {
    Ops().Close(Fd(handle));
}

std::size_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = Ops().Read(Fd(handle_), out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Lesen", path_);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void File::WriteAll(const void* buffer, std::size_t count) {
    // Linux writes at most about 2 GiB per call; stay well below so that a short count can only
    // mean a full volume.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t chunk = count < kMaxChunk ? count : kMaxChunk;
        ssize_t n;
        do {
            n = Ops().Write(Fd(handle_), bytes, chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) Fail("Schreiben", path_);
        // A regular file takes fewer bytes only when the volume is full.
        if (static_cast<std::size_t>(n) != chunk) Fail("Schreiben", path_, ENOSPC);
        bytes += chunk;
        count -= chunk;
    }
}

void File::SeekTo(std::uint64_t offset) {
    if (Ops().Seek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        Fail("Positionieren", path_);
    }
}

std::uint64_t File::Position() {
    const off_t at = Ops().Seek(Fd(handle_), 0, SEEK_CUR);
    if (at < 0) Fail("Positionieren", path_);
    return static_cast<std::uint64_t>(at);
}

std::uint64_t File::Size() {
    struct stat info {};
    if (Ops().Fstat(Fd(handle_), &info) != 0) Fail("Abfragen", path_);
    return static_cast<std::uint64_t>(info.st_size);
}

void File::Sync() {
    if (Ops().Fsync(Fd(handle_)) != 0) Fail("Sichern auf den Datenträger", path_);
}

void File::Close() {
    if (handle_ < 0) return;
    // The descriptor is gone whatever close reports; only the report matters.
    const int fd = Fd(std::exchange(handle_, -1));
    if (Ops().Close(fd) != 0 && errno != EINTR) Fail("Schließen", path_);
}

// --- Held file ---

std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (Ops().Lstat(current.c_str(), &info) != 0) {
            // Nothing there yet (also the end of a dangling link): a new file goes there.
            if (errno == ENOENT) return current;
            Fail("Öffnen", current);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        if (hops >= 40) Fail("Öffnen", path, ELOOP);
        // The size lstat gives may be stale or 0 (some file systems): grow until it fits.
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
            if (n < 0) Fail("Öffnen", current);
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        current = (!link.empty() && link.front() == '/') ? link : Join(FolderOf(current), link);
    }
}

namespace {

// Whether another program has the file open for writing: it would go on writing to the
// replaced file after the run, and all it wrote then would be lost, so such a file is refused,
// as Windows' sharing modes refuse it. Asked before this process opens it for writing itself;
// where it cannot be known, the check before the rename still sees every change made until
// then.
// The look itself goes to the system directly: it fails nothing (an open that fails here is
// reported by the run's own), and the calls a run makes stay the ones the fault table counts.
bool OthersWriting(const std::string& resolved) {
    int fd;
    do {
        fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const int writing = regular ? Ops().OpenForWriting(fd) : 0;
    ::close(fd);
    return writing > 0;
}

}  // namespace

HeldFile HeldFile::Open(const std::string& path, File::Access access) {
    const std::string resolved = ResolveLinks(path);
    const bool othersWriting = OthersWriting(resolved);
    // No link followed now: a link put in the resolved file's place since is refused.
    const int fd = OpenRetrying(resolved, access, O_NOFOLLOW);
    HeldFile held;
    held.file_ = File(fd, resolved);
    struct stat info {};
    RefuseNonRegular(fd, resolved, info);
    // A lock needs a file open for writing; a file only read is replaced by a key file save
    // alone, which the identity check below still covers.
    if (access == File::Access::ReadWrite && Ops().LockExclusive(fd) != 0) {
        if (errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK) {
            throw IoError(IoReason::Busy, EBUSY, "Sperren", resolved,
                          "Die Datei wird gerade von einem anderen Vorgang bearbeitet; nichts "
                          "wurde geändert");
        }
        // A file system without any locks (some network and FUSE file systems) still gets
        // the check before the rename.
        if (errno != ENOLCK && errno != EINVAL && !NoAttributeSupport(errno)) {
            Fail("Sperren", resolved);
        }
    }
    // After the lock: a second run of ours is told as that.
    if (othersWriting) {
        throw IoError(IoReason::Busy, EBUSY, "Öffnen", resolved,
                      "Die Datei wird von einem anderen Programm geschrieben; nichts wurde "
                      "geändert");
    }
    held.identity_ = IdentityOf(info);
    held.coarseTimes_ = CoarseTimes(fd);
    return held;
}

void HeldFile::Close() {
    const int fd = Fd(file_.handle_);
    if (fd >= 0 && VanishesWhenClosed(fd)) {
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept >= 0) keptOpen_ = File(kept, file_.Path());
    }
    file_.Close();
}

void HeldFile::CheckUnchanged() const {
    struct stat info {};
    if (Ops().Lstat(Path().c_str(), &info) != 0 || !IdentityOf(info).SameContentState(identity_)) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

// --- Replacement ---

ReplacementFile::ReplacementFile(const std::string& target, const Options& options,
                                 const HeldFile* held)
    : options_(options), held_(held) {
    if (held_ == nullptr) {
        target_ = ResolveLinks(target);
        struct stat info {};
        if (Ops().Lstat(target_.c_str(), &info) == 0) {
            if (options_.mustBeNew) throw IoError(IoReason::MustBeNew, EEXIST, "Anlegen", target_);
            try {
                ownHeld_.emplace(HeldFile::Open(target_, File::Access::ReadWrite));
            } catch (const IoError& e) {
                // A write-protected file may still be replaced (its folder allows it).
                if (e.code().value() != EACCES) throw;
                ownHeld_.emplace(HeldFile::Open(target_, File::Access::ReadOnly));
            }
            held_ = &*ownHeld_;
        }
    }
    if (held_ != nullptr) {
        target_ = held_->Path();
        if (held_->Identity().links > 1) {
            throw IoError(IoReason::SeveralLinks, EMLINK, "Ersetzen", target,
                          "Die Datei hat mehrere harte Links, deren andere Namen den alten "
                          "Inhalt behielten; nichts wurde geändert");
        }
    }
    folder_ = FolderOf(target_);
    baseName_ = BaseNameOf(target_);

    // Only root can give the new file another user's ownership; anyone else would silently
    // take the file over.
    if (held_ != nullptr && ::geteuid() != 0 && held_->Identity().owner != ::geteuid()) {
        throw IoError(IoReason::OtherUsersFile, EPERM, "Ersetzen", target_,
                      "Die Datei gehört einem anderen Benutzer; ihr Eigentümer bliebe nicht "
                      "erhalten, nichts wurde geändert");
    }
    ReadRights();

    const int fd = Ops().Open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unnamed_ = true;
        file_ = File(fd, target_);
    } else {
        // File systems without unnamed files (exFAT, FAT, many FUSE ones) get a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail("Anlegen", folder_);
        tempPath_ = TakeFreeName(
            folder_, baseName_, options_.preferredName, [this](const std::string& path) {
                int created;
                do {
                    created = Ops().Open(
                        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                } while (created < 0 && errno == EINTR);
                if (created < 0) return -1;
                file_ = File(created, path);
                return 0;
            });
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
    if (held_ == nullptr) return;
    struct stat now {};
    if (Ops().Fstat(Fd(file_.handle_), &now) != 0) Fail("Abfragen", target_);
    const FileIdentity& old = held_->Identity();
    if (now.st_uid == old.owner && now.st_gid == old.group) return;
    // Before any data and before the mode: a change of owner clears set-id bits. Without
    // root only the group can change, to one the user belongs to.
    const uid_t owner = ::geteuid() == 0 ? old.owner : static_cast<uid_t>(-1);
    if (Ops().Fchown(Fd(file_.handle_), owner, old.group) != 0) {
        Fail("Eigentümer setzen", target_);
    }
}

namespace {

// The inode flags a user sets on a file (chattr) and a new file must have too; flags the file
// system keeps itself (extents, inline data) and those that forbid the replacement anyway
// (immutable, append only) are not among them.
#ifdef FS_IOC_GETFLAGS
constexpr unsigned kKeptFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                                FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                                FS_NOCOMP_FL | FS_DAX_FL;
#else
constexpr unsigned kKeptFlags = 0;
#endif

bool NoFlagSupport(int error) {
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOSYS;
}

}  // namespace

void ReplacementFile::ReadRights() {
    if (held_ == nullptr || options_.forceMode) return;
    const int fd = Fd(held_->file_.handle_);
    attributes_ = ReadAttributes(fd, target_);
    unsigned flags = 0;
    if (Ops().GetFlags(fd, &flags) == 0) {
        inodeFlags_ = flags & kKeptFlags;
    } else if (!NoFlagSupport(errno)) {
        Fail("Attribute lesen", target_);
    }
}

void ReplacementFile::KeepFlags() {
    if (inodeFlags_ == 0) return;
    const int fd = Fd(file_.handle_);
    unsigned now = 0;
    int error = 0;
    if (Ops().GetFlags(fd, &now) != 0) {
        error = errno;
    } else if ((now & inodeFlags_) != inodeFlags_) {
        if (Ops().SetFlags(fd, now | inodeFlags_) != 0) {
            error = errno;
        } else if (Ops().GetFlags(fd, &now) != 0 || (now & inodeFlags_) != inodeFlags_) {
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
    const int fd = Fd(file_.handle_);
    for (const auto& [name, value] : attributes_) {
        if (Ops().SetAttribute(fd, name.c_str(), value.data(), value.size()) == 0) continue;
        const int error = errno;
        // Some are set by the system itself (a security label): the same value is kept.
        if (HasAttribute(fd, name, value)) continue;
        throw IoError(IoReason::AttributesNotKept, error, "Attribute übertragen", target_,
                      "Das erweiterte Attribut „" + name + "“ lässt sich nicht übernehmen (" +
                          ErrorReason(error) + "); nichts wurde ersetzt");
    }
}

void ReplacementFile::GiveName() {
    tempPath_ =
        TakeFreeName(folder_, baseName_, options_.preferredName, [this](const std::string& path) {
            return Ops().LinkUnnamed(Fd(file_.handle_), path.c_str());
        });
    unnamed_ = false;
}

// The target's name, only while nobody has it: in one step where the system can refuse an
// existing name itself, and on file systems that cannot (FUSE ones) checked just before.
void ReplacementFile::TakeFreeTargetName() {
    if (unnamed_) {
        if (Ops().LinkUnnamed(Fd(file_.handle_), target_.c_str()) != 0) {
            if (errno == EEXIST) throw IoError(IoReason::MustBeNew, EEXIST, "Anlegen", target_);
            Fail("Anlegen", target_);
        }
        unnamed_ = false;
        tempPath_ = target_;  // ours now: removed again if closing fails
        file_.Close();
        return;
    }
    file_.Close();
    if (Ops().RenameNoReplace(tempPath_.c_str(), target_.c_str()) == 0) return;
    if (errno == EEXIST) throw IoError(IoReason::MustBeNew, EEXIST, "Umbenennen", target_);
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) Fail("Umbenennen", target_);
    struct stat info {};
    if (Ops().Lstat(target_.c_str(), &info) == 0) {
        throw IoError(IoReason::MustBeNew, EEXIST, "Umbenennen", target_);
    }
    if (Ops().Rename(tempPath_.c_str(), target_.c_str()) != 0) Fail("Umbenennen", tempPath_);
}

void ReplacementFile::WriteNow(const void* buffer, std::size_t count) {
    file_.WriteAll(buffer, count);
    written_ += count;
    if (writeback_ && written_ - writebackStarted_ >= kWritebackRange) WriteBack();
}

// Writes the new file back to the disk while the run goes on, behind the writer: the range
// just written starts, and the one kWritebackLag ranges before it is waited for, so that the
// disk always has work queued. The final sync then has little left, and the dirty pages of a
// large file never pile up in memory.
void ReplacementFile::WriteBack() {
    const int fd = Fd(file_.handle_);
    const auto check = [this](int result) {
        if (result == 0) return true;
        // No such call for this file (system or file system): the final sync does it all.
        if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP) {
            writeback_ = false;
            return false;
        }
        // A write error reported here is not reported again by the final sync: it is final.
        Fail("Schreiben", target_);
    };
    if (!check(Ops().SyncRange(fd, writebackStarted_, written_ - writebackStarted_, false))) {
        return;
    }
    writebackStarted_ = written_;
    startedEnds_[startedCount_++] = written_;
    if (startedCount_ <= kWritebackLag) return;
    const std::uint64_t upto = startedEnds_.front();
    std::shift_left(startedEnds_.begin(), startedEnds_.begin() + startedCount_, 1);
    --startedCount_;
    if (!check(Ops().SyncRange(fd, writebackWaited_, upto - writebackWaited_, true))) return;
    writebackWaited_ = upto;
}

void ReplacementFile::Commit() {
    try {
        FinishWriting();
        const int fd = Fd(file_.handle_);
        // A named new file stays owner-only until its data is on disk: attributes and mode
        // may open it to others. Nobody can open an unnamed one, so one sync makes its data,
        // attributes and mode durable together.
        if (!unnamed_) file_.Sync();
        CopyAttributes();
        const mode_t mode = (held_ != nullptr && !options_.forceMode)
                                ? static_cast<mode_t>(held_->Identity().mode)
                                : static_cast<mode_t>(options_.newFileMode);
        // After the ACL: setting the mode rewrites the ACL's mask from the group bits, and
        // the replaced file's mode holds exactly its mask there.
        if (Ops().Fchmod(fd, mode) != 0) Fail("Rechte setzen", target_);
        file_.Sync();
        if (held_ != nullptr) {
            held_->CheckContentUnchanged();
            held_->CheckUnchanged();
        }
        if (options_.mustBeNew) {
            TakeFreeTargetName();
        } else {
            if (unnamed_) GiveName();
            file_.Close();
            // Not open at the rename, unless the file system frees it cleanly once closed.
            if (ownHeld_) ownHeld_->Close();
            if (Ops().Rename(tempPath_.c_str(), target_.c_str()) != 0) {
                Fail("Umbenennen", tempPath_);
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

void ReplacementFile::Discard() noexcept {
    if (committed_ || discarded_) return;
    discarded_ = true;
    StopWriting();  // before the file it writes to closes
    file_ = File();
    if (!unnamed_ && !tempPath_.empty()) Ops().Unlink(tempPath_.c_str());
}

}  // namespace tresolin::io
