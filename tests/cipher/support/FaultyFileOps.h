#pragma once
// A file layer that fails one chosen system call, for tests of what a failure leaves behind.
// Everything else goes to the real system, so the files on disk are real.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "FileIO.h"
#include "PosixFileOps.h"

namespace tresolin::testing {

class FaultyFileOps : public io::FileOps {
public:
    enum class Call {
        Open,    // an existing file or folder
        Create,  // a new file, named or unnamed
        Link,    // naming an unnamed file
        Lock,
        SetAttribute,
        Read,
        Write,
        Seek,
        Fstat,
        Fsync,
        SyncRange,  // early writeback of a range
        Fchmod,
        Fchown,
        Close,
        Rename,
        Unlink,
        SetFlags  // inode flags (chattr)
    };

    // The nth call (from 1) of `call` fails with `error`. A failing close still releases the
    // descriptor, as Linux does.
    void FailAt(Call call, int nth, int error) { faults_[call] = Fault{nth, error, false}; }
    // The nth write takes only half of what it was given (at least one byte less).
    void ShortWriteAt(int nth) { faults_[Call::Write] = Fault{nth, 0, true}; }
    int Count(Call call) const {
        const std::lock_guard lock(mutex_);
        auto it = counts_.find(call);
        return it == counts_.end() ? 0 : it->second;
    }

    // As on exFAT, FAT and many FUSE file systems: no unnamed new files.
    bool noUnnamedFiles = false;

    // The early writeback calls made, failed ones included, in order.
    struct Range {
        std::uint64_t offset;
        std::uint64_t count;
        bool wait;
    };
    std::vector<Range> syncRanges;

    int Open(const char* path, int flags, mode_t mode) override {
        const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
        if (unnamed && noUnnamedFiles) {
            errno = EOPNOTSUPP;
            return -1;
        }
        if (Trip(unnamed || (flags & O_CREAT) != 0 ? Call::Create : Call::Open)) return -1;
        return FileOps::Open(path, flags, mode);
    }
    int LinkUnnamed(int fd, const char* path) override {
        if (Trip(Call::Link)) return -1;
        return FileOps::LinkUnnamed(fd, path);
    }
    int LockExclusive(int fd) override {
        if (Trip(Call::Lock)) return -1;
        return FileOps::LockExclusive(fd);
    }
    int SetAttribute(int fd, const char* name, const void* value, std::size_t size) override {
        if (Trip(Call::SetAttribute)) return -1;
        return FileOps::SetAttribute(fd, name, value, size);
    }
    ssize_t Read(int fd, void* buffer, std::size_t count) override {
        if (Trip(Call::Read)) return -1;
        return FileOps::Read(fd, buffer, count);
    }
    ssize_t Write(int fd, const void* buffer, std::size_t count) override {
        bool shortWrite = false;
        if (Trip(Call::Write, &shortWrite)) {
            if (!shortWrite) return -1;
            return FileOps::Write(fd, buffer, count / 2);
        }
        return FileOps::Write(fd, buffer, count);
    }
    off_t Seek(int fd, off_t offset, int whence) override {
        if (Trip(Call::Seek)) return -1;
        return FileOps::Seek(fd, offset, whence);
    }
    int Fstat(int fd, struct stat* info) override {
        if (Trip(Call::Fstat)) return -1;
        return FileOps::Fstat(fd, info);
    }
    int Fsync(int fd) override {
        if (Trip(Call::Fsync)) return -1;
        return FileOps::Fsync(fd);
    }
    int SyncRange(int fd, std::uint64_t offset, std::uint64_t count, bool wait) override {
        {
            const std::lock_guard lock(mutex_);
            syncRanges.push_back({offset, count, wait});
        }
        if (Trip(Call::SyncRange)) return -1;
        return FileOps::SyncRange(fd, offset, count, wait);
    }
    int Fchmod(int fd, mode_t mode) override {
        if (Trip(Call::Fchmod)) return -1;
        return FileOps::Fchmod(fd, mode);
    }
    int Fchown(int fd, uid_t owner, gid_t group) override {
        if (Trip(Call::Fchown)) return -1;
        return FileOps::Fchown(fd, owner, group);
    }
    int Close(int fd) override {
        if (Trip(Call::Close)) {
            const int saved = errno;
            FileOps::Close(fd);
            errno = saved;
            return -1;
        }
        return FileOps::Close(fd);
    }
    int Rename(const char* from, const char* to) override {
        if (Trip(Call::Rename)) return -1;
        return FileOps::Rename(from, to);
    }
    int Unlink(const char* path) override {
        if (Trip(Call::Unlink)) return -1;
        return FileOps::Unlink(path);
    }
    int SetFlags(int fd, unsigned flags) override {
        if (Trip(Call::SetFlags)) return -1;
        return FileOps::SetFlags(fd, flags);
    }

private:
    struct Fault {
        int nth;
        int error;
        bool shortWrite;
    };

    // Called from any thread: a run may write on one of its own.
    bool Trip(Call call, bool* shortWrite = nullptr) {
        const std::lock_guard lock(mutex_);
        const int n = ++counts_[call];
        auto it = faults_.find(call);
        if (it == faults_.end() || it->second.nth != n) return false;
        if (shortWrite != nullptr) *shortWrite = it->second.shortWrite;
        errno = it->second.error;
        return true;
    }

    std::map<Call, Fault> faults_;
    std::map<Call, int> counts_;
    mutable std::mutex mutex_;
};

}  // namespace tresolin::testing
