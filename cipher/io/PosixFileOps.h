#pragma once
// The system calls behind the POSIX file layer, in one replaceable table so tests can fail a
// chosen call. The default forwards to the system. Return values and errno as POSIX.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tresolin::io {

class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual ssize_t Read(int fd, void* buffer, std::size_t count);
    virtual ssize_t Write(int fd, const void* buffer, std::size_t count);
    virtual off_t Seek(int fd, off_t offset, int whence);
    virtual int Fstat(int fd, struct stat* info);
    virtual int Lstat(const char* path, struct stat* info);
    virtual int Fsync(int fd);
    // Starts writing back a range of the file (wait: and waits until it is written), so that
    // the final sync finds little left. 0 where the system has no such call.
    virtual int SyncRange(int fd, std::uint64_t offset, std::uint64_t count, bool wait);
    virtual int Fchmod(int fd, mode_t mode);
    virtual int Fchown(int fd, uid_t owner, gid_t group);
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    // A rename that fails with EEXIST where `to` exists; EINVAL or ENOSYS where the system or
    // file system cannot refuse that itself.
    virtual int RenameNoReplace(const char* from, const char* to);
    virtual int Unlink(const char* path);
    // Gives an unnamed file (O_TMPFILE) a name.
    virtual int LinkUnnamed(int fd, const char* path);
    // An exclusive lock on the open file, not waiting: 0, or -1 with errno.
    virtual int LockExclusive(int fd);
    virtual ssize_t ListAttributes(int fd, char* list, std::size_t size);
    virtual ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size);
    virtual int SetAttribute(int fd, const char* name, const void* value, std::size_t size);
    // Whether any open file (of any process, this one too) has the file open for writing:
    // 1, 0, or -1 with errno where it cannot be known (a file of another user without the
    // right to lease it, file systems without leases).
    virtual int OpenForWriting(int fd);
    // The inode flags of an open file (chattr: d, A, S, C, ...): 0, or -1 with errno (ENOTTY,
    // EOPNOTSUPP or EINVAL where the file system has none).
    virtual int GetFlags(int fd, unsigned* flags);
    virtual int SetFlags(int fd, unsigned flags);
};

// The table in force for the whole process.
FileOps& Ops();

// Installs another table for the lifetime of this object (tests only).
class ScopedFileOps {
public:
    explicit ScopedFileOps(FileOps& ops);
    ~ScopedFileOps();
    ScopedFileOps(const ScopedFileOps&) = delete;
    ScopedFileOps& operator=(const ScopedFileOps&) = delete;

private:
    FileOps* previous_;
};

}  // namespace tresolin::io
