// The file layer's system calls on POSIX systems (Linux first: open file description locks,
// O_TMPFILE, leases, inode flags and extended attributes where the system has them).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorReason.h"
#include "System.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/PathGrammar.h"

namespace tresolin::io {
namespace {

int Fd(Handle handle) {
    return static_cast<int>(handle);
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileState StateOf(const struct stat& info) {
    FileState state;
    FileIdentity& id = state.identity;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.inode = static_cast<std::uint64_t>(info.st_ino);
    id.size = static_cast<std::uint64_t>(info.st_size);
    id.modifiedNs = Nanoseconds(info.st_mtim);
    id.changedNs = Nanoseconds(info.st_ctim);
    id.owner = info.st_uid;
    id.group = info.st_gid;
    id.mode = info.st_mode & 07777;
    id.links = static_cast<std::uint64_t>(info.st_nlink);
    state.accessedNs = Nanoseconds(info.st_atim);
    state.kind = S_ISREG(info.st_mode)    ? FileKind::Regular
                 : S_ISDIR(info.st_mode)  ? FileKind::Folder
                 : S_ISLNK(info.st_mode)  ? FileKind::Link
                 : S_ISFIFO(info.st_mode) ? FileKind::Pipe
                                          : FileKind::Other;
    return state;
}

bool Done(int result) {
    return result == 0;
}

// The names in an open folder, without "." and ".."; closes it. False with errno where it
// cannot be read to its end (or was not opened: nullptr).
bool NamesIn(DIR* opened, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    return errno == 0;
}

std::string OtherCase(std::string name) {
    for (char& ch : name) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        } else if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return name;
}

// `name` as its entry in `folder` spells it. Only a folder that finds the name in other
// letter case too needs to be read: on a file system that heeds case the name is its entry.
std::string OnDiskName(const std::string& folder, const std::string& name) {
    const std::string other = OtherCase(name);
    struct stat info {};
    if (other == name || ::lstat(Join(folder, other).c_str(), &info) != 0) return name;
    std::vector<std::string> entries;
    NamesIn(::opendir(folder.c_str()), entries);
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) return name;
    std::optional<std::string> match;
    for (const std::string& entry : entries) {
        if (!os::path::SameLetters(entry, name)) continue;
        if (match) return name;  // no single entry is meant
        match = entry;
    }
    return match.value_or(name);
}

}  // namespace

SysError System::LastError() {
    return SysError{errno, static_cast<std::uint32_t>(errno)};
}

IoError System::ErrorOf(SysError error, const std::string& operation, const std::string& path) {
    return IoError(error.code, operation, path);
}

Handle System::Open(const std::string& path, File::Access access, Opening opening) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused after.
    int flags = (access == File::Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    if (opening == Opening::Held) flags |= O_NOFOLLOW;
    return ::open(path.c_str(), flags);
}

void System::Blocking(Handle file) {
    ::fcntl(Fd(file), F_SETFL, ::fcntl(Fd(file), F_GETFL) & ~O_NONBLOCK);
}

Handle System::CreateNew(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

Handle System::CreateUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return kNoHandle;
#endif
}

std::int64_t System::Read(Handle file, void* buffer, std::size_t count) {
    return ::read(Fd(file), buffer, count);
}

std::int64_t System::Write(Handle file, const void* buffer, std::size_t count) {
    return ::write(Fd(file), buffer, count);
}

bool System::Seek(Handle file, std::uint64_t offset) {
    return ::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool System::Tell(Handle file, std::uint64_t& offset) {
    const off_t at = ::lseek(Fd(file), 0, SEEK_CUR);
    if (at < 0) return false;
    offset = static_cast<std::uint64_t>(at);
    return true;
}

bool System::Stat(Handle file, FileState& state) {
    struct stat info {};
    if (::fstat(Fd(file), &info) != 0) return false;
    state = StateOf(info);
    return true;
}

bool System::ReadLink(const std::string& path, std::string& target) {
    // The size lstat gives may be stale or 0 (some file systems): grow until it fits.
    std::string link(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < link.size()) {
            link.resize(static_cast<std::size_t>(n));
            target = std::move(link);
            return true;
        }
        link.resize(link.size() * 2);
    }
}

bool System::StatName(const std::string& path, FileState& state) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    state = StateOf(info);
    return true;
}

bool System::Sync(Handle file) {
    return Done(::fsync(Fd(file)));
}

bool System::SyncRange(Handle file, std::uint64_t offset, std::uint64_t count, bool wait) {
#ifdef SYNC_FILE_RANGE_WRITE
    const unsigned flags =
        wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
             : SYNC_FILE_RANGE_WRITE;
    return Done(
        ::sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(count), flags));
#else
    (void)file, (void)offset, (void)count, (void)wait;
    errno = ENOSYS;
    return false;
#endif
}

bool System::Close(Handle file) {
    return Done(::close(Fd(file)));
}

void System::SyncFolder(const std::string& folder) {
    const Handle fd = Open(folder, File::Access::ReadOnly, Opening::Shared);
    if (fd == kNoHandle) return;
    Sync(fd);
    Close(fd);
}

Handle System::OpenReading(const std::string& path, bool& mayKeepAccessTime) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused after.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(path.c_str(), kFlags | O_NOATIME);
    mayKeepAccessTime = fd >= 0;
    // Only the owner may ask for O_NOATIME.
    if (fd < 0 && errno == EPERM) return ::open(path.c_str(), kFlags);
    return fd;
}

// O_NOATIME holds it from the open on.
bool System::HoldAccessTime(Handle) {
    return true;
}

void System::RestoreAccessTime(Handle file, std::int64_t accessedNs) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    std::int64_t seconds = accessedNs / kNsPerSecond;
    std::int64_t rest = accessedNs % kNsPerSecond;
    if (rest < 0) {  // times before 1970
        rest += kNsPerSecond;
        --seconds;
    }
    const struct timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(rest)},
                                      {0, UTIME_OMIT}};
    (void)::futimens(Fd(file), times);
}

std::int64_t System::ReadAt(Handle file, std::uint64_t position, void* buffer, std::size_t count) {
    return ::pread(Fd(file), buffer, count, static_cast<off_t>(position));
}

bool System::IsPipe(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

Handle System::OpenStream(const std::string& path) {
    // Not waiting for a writer, so that a device or a FIFO nobody writes to does not hold the
    // open; the read waits instead.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::int64_t System::ReadStream(Handle stream, void* buffer, std::size_t count) {
    // Opened without waiting, a FIFO reads as ended until its first writer comes: poll waits
    // for bytes, or for the last writer to leave (POLLHUP), and only then is it read.
    struct pollfd ready {};
    ready.fd = Fd(stream);
    ready.events = POLLIN;
    for (;;) {
        const int n = ::poll(&ready, 1, -1);
        if (n < 0) return -1;
        const ssize_t got = ::read(Fd(stream), buffer, count);
        if (got >= 0 || errno != EAGAIN) return got;
    }
}

bool System::StandardOutputState(FileState& state) {
    return Stat(STDOUT_FILENO, state);
}

std::int64_t System::WriteStandardOutput(const void* bytes, std::size_t count) {
    return ::write(STDOUT_FILENO, bytes, count);
}

bool System::ListFolder(const std::string& folder, std::vector<std::string>& names) {
    return NamesIn(::opendir(folder.c_str()), names);
}

Handle System::OpenFolder(Handle parent, const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (parent == kNoHandle) return ::open(path.c_str(), kFlags);
    return ::openat(Fd(parent), BaseNameOf(path).c_str(), kFlags | O_NOFOLLOW);
}

bool System::ListHeldFolder(Handle folder, const std::string&, std::vector<std::string>& names) {
    // A descriptor of its own: the listing closes it, and moves its position.
    const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* const dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return NamesIn(dir, names);
}

bool System::StatEntry(Handle folder, const std::string& path, bool follow, FileState& state) {
    struct stat info {};
    const int at = folder == kNoHandle ? AT_FDCWD : Fd(folder);
    const std::string name = folder == kNoHandle ? path : BaseNameOf(path);
    if (::fstatat(at, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
    state = StateOf(info);
    return true;
}

bool System::MakeFolder(Handle parent, const std::string& path) {
    if (parent == kNoHandle) return Done(::mkdir(path.c_str(), 0700));
    return Done(::mkdirat(Fd(parent), BaseNameOf(path).c_str(), 0700));
}

Handle System::OpenEntry(Handle folder, const std::string& path, EntryOpening how) {
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (how) {
        case EntryOpening::Read:
            flags |= O_RDONLY;
            break;
        case EntryOpening::Append:
            flags |= O_RDWR | O_APPEND | O_CREAT;
            break;
        case EntryOpening::CreateNew:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
    }
    const int fd = ::openat(Fd(folder), BaseNameOf(path).c_str(), flags, 0600);
    if (fd < 0) return kNoHandle;
    Blocking(fd);
    return fd;
}

bool System::RenameEntry(Handle folder, const std::string& from, const std::string& to,
                         bool replace) {
    const int at = Fd(folder);
    const std::string a = BaseNameOf(from);
    const std::string b = BaseNameOf(to);
    if (replace) return Done(::renameat(at, a.c_str(), at, b.c_str()));
#ifdef RENAME_NOREPLACE
    if (::renameat2(at, a.c_str(), at, b.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
    // Without a rename that refuses a taken name: a second name, which does, then the first
    // one goes.
    if (::linkat(at, a.c_str(), at, b.c_str(), 0) != 0) return false;
    return Done(::unlinkat(at, a.c_str(), 0));
}

bool System::RemoveEntry(Handle folder, const std::string& path) {
    return Done(::unlinkat(Fd(folder), BaseNameOf(path).c_str(), 0));
}

bool System::SyncHeldFolder(Handle folder) {
    return Done(::fsync(Fd(folder)));
}

bool System::LockWaiting(Handle file) {
#ifdef F_OFD_SETLKW
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(Fd(file), F_OFD_SETLKW, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EINVAL) return false;
        break;
    }
#endif
    for (;;) {
        if (::flock(Fd(file), LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool System::EffectiveUser(std::uint32_t& user) {
    user = static_cast<std::uint32_t>(::geteuid());
    return true;
}

std::string System::UserName(std::uint32_t user) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}

bool System::Lock(Handle file) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(Fd(file), F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINVAL) return false;
#endif
    // Without open file description locks: flock, also owned by the open file.
    return Done(::flock(Fd(file), LOCK_EX | LOCK_NB));
}

int System::OpenForWriting(const std::string& path) {
    // A look of its own: a read lease is refused while the file is open for writing anywhere.
    // Were it broken in the moment it is held, the break is told with a signal that is
    // ignored unless asked for.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int writing = -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        writing = 0;
    } else {
#ifdef F_SETLEASE
        if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
            if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
                ::fcntl(fd, F_SETLEASE, F_UNLCK);
                writing = 0;
            } else if (errno == EAGAIN) {
                writing = 1;
            }
        }
#endif
    }
    ::close(fd);
    return writing;
}

// Whether the file system's times may stay the same through a change: exFAT and FAT keep
// seconds (FAT two), network file systems what their server keeps, and FUSE ones whatever
// their driver gives. Unknown counts as coarse.
bool System::CoarseTimes(Handle file) {
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(Fd(file), &info) != 0) return true;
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
    (void)file;
    return true;
#endif
}

// Only where a file renamed over while open just loses its name and is freed when closed.
// FUSE and network file systems keep it under a hidden name until then (.fuse_hidden...,
// .nfs...), which a crash would leave behind; only local kernel file systems are trusted.
Handle System::KeepOverRename(Handle file) {
#ifdef __linux__
    struct statfs info {};
    if (::fstatfs(Fd(file), &info) != 0) return kNoHandle;
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            break;
        default:
            return kNoHandle;
    }
    const int kept = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    return kept < 0 ? kNoHandle : kept;
#else
    (void)file;
    return kNoHandle;
#endif
}

Handle System::HoldOpen(Handle file) {
    const int kept = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    return kept < 0 ? kNoHandle : kept;
}

bool System::RenamesOnlyClosedFiles() {
    return false;
}

bool System::KeepsReadOnlyFiles() {
    return false;
}

bool System::Rename(const std::string& from, const std::string& to) {
    return Done(::rename(from.c_str(), to.c_str()));
}

bool System::RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    return Done(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#else
    (void)from, (void)to;
    errno = ENOSYS;
    return false;
#endif
}

bool System::ExchangeNames(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
    return Done(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
#else
    (void)a, (void)b;
    errno = ENOSYS;
    return false;
#endif
}

bool System::Remove(const std::string& path) {
    return Done(::unlink(path.c_str()));
}

int System::RemoveUnheld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = 0;
    struct stat held {};
    struct stat named {};
    // A run holds its new file locked until the rename; without locks nobody can tell, and
    // the file stays. Removed only while locked here, and only the file that was found free.
    if (::fstat(fd, &held) != 0) {
        result = -1;
    } else if (S_ISREG(held.st_mode) && Lock(fd) && ::lstat(path.c_str(), &named) == 0 &&
               named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        result = ::unlink(path.c_str()) == 0 ? 1 : -1;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

bool System::LinkUnnamed(Handle file, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(Fd(file));
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) return false;
    // No /proc: the descriptor itself (needs the right to search any file by descriptor).
    return Done(::linkat(Fd(file), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH));
}

bool System::SetDeleteOnClose(Handle, bool) {
    // A named file here stays until it is removed by name.
    errno = ENOSYS;
    return false;
}

bool System::SameName(const std::string& a, const std::string& b) {
    return a == b;
}

bool System::SameFolder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool System::FreeSpace(const std::string& folder, std::uint64_t& bytes) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool System::OwnerOf(const std::string& path, std::uint32_t& user) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    user = static_cast<std::uint32_t>(info.st_uid);
    return true;
}

// Only root can give a file another user's ownership; anyone else would silently take the
// file over.
bool System::MayKeepOwner(Handle, const FileIdentity& identity) {
    return ::geteuid() == 0 || identity.owner == ::geteuid();
}

bool System::KeepOwner(Handle newFile, Handle, const FileIdentity& identity) {
    struct stat now {};
    if (::fstat(Fd(newFile), &now) != 0) return false;
    if (now.st_uid == identity.owner && now.st_gid == identity.group) return true;
    // Without root only the group can change, to one the user belongs to.
    const uid_t owner = ::geteuid() == 0 ? identity.owner : static_cast<uid_t>(-1);
    return Done(::fchown(Fd(newFile), owner, identity.group));
}

std::int64_t System::ListAttributes(Handle file, char* list, std::size_t size) {
    return ::flistxattr(Fd(file), list, size);
}

std::int64_t System::GetAttribute(Handle file, const std::string& name, void* value,
                                  std::size_t size) {
    return ::fgetxattr(Fd(file), name.c_str(), value, size);
}

bool System::SetAttribute(Handle file, const std::string& name, const void* value,
                          std::size_t size) {
    return Done(::fsetxattr(Fd(file), name.c_str(), value, size, 0));
}

IoError System::AttributeNotKept(const std::string& name, SysError error, const std::string& path) {
    return IoError(IoReason::AttributesNotKept, error.code, "Attribute übertragen", path,
                   "Das erweiterte Attribut „" + name + "“ lässt sich nicht übernehmen (" +
                       ErrorReason(error.code) + "); nichts wurde ersetzt");
}

bool System::SetMode(Handle file, std::uint32_t mode, ModeOf) {
    return Done(::fchmod(Fd(file), static_cast<mode_t>(mode)));
}

bool System::GetFlags(Handle file, unsigned& flags) {
#ifdef FS_IOC_GETFLAGS
    int value = 0;
    if (::ioctl(Fd(file), FS_IOC_GETFLAGS, &value) != 0) return false;
    flags = static_cast<unsigned>(value);
    return true;
#else
    (void)file, (void)flags;
    errno = ENOTTY;
    return false;
#endif
}

bool System::SetFlags(Handle file, unsigned flags) {
#ifdef FS_IOC_SETFLAGS
    int value = static_cast<int>(flags);
    return Done(::ioctl(Fd(file), FS_IOC_SETFLAGS, &value));
#else
    (void)file, (void)flags;
    errno = ENOTTY;
    return false;
#endif
}

// Those a user sets on a file (chattr) and a new file must have too; flags the file system
// keeps itself (extents, inline data) and those that forbid the replacement anyway (immutable,
// append only) are not among them.
unsigned System::UserFlags() {
#ifdef FS_IOC_GETFLAGS
    return FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
           FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL | FS_DAX_FL;
#else
    return 0;
#endif
}

std::string System::OnDiskPath(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (!real) return {};
    const std::string resolved = real.get();
    std::string current = "/";
    for (std::size_t start = 1; start < resolved.size();) {
        std::size_t end = resolved.find('/', start);
        if (end == std::string::npos) end = resolved.size();
        const std::string part = resolved.substr(start, end - start);
        if (!part.empty()) current = Join(current, OnDiskName(current, part));
        start = end + 1;
    }
    return current;
}

std::string System::WithStoredName(const std::string& path) {
    const std::size_t at = path.find_last_of('/') + 1;  // 0 without a folder part
    const std::string name = path.substr(at);
    if (name.empty() || name == "." || name == "..") return path;
    // Only a name that exists as given: where case counts, a missing name must not be taken
    // for another file that differs from it in case.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return path;
    const std::string folder = at == 0 ? "." : path.substr(0, at);
    return path.substr(0, at) + OnDiskName(folder, name);
}

}  // namespace tresolin::io
