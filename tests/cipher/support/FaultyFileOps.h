#pragma once
// A file layer that fails one chosen system call, for tests of what a failure leaves behind.
// Everything else goes to the real system, so the files on disk are real.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "System.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::testing {

class FaultyFileOps : public io::System {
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
        SetFlags,  // inode flags (chattr)
        Lstat,     // a name, no link followed
        RenameNoReplace,
        ListAttributes,
        GetAttribute,
        ListFolder,    // by name, or a folder the walk holds
        OpenFolder,    // a folder of the walk
        StatEntry,     // an entry of a folder the walk holds, or a name looked at
        RemoveUnheld,  // a leftover new file
        OpenReading,   // the source of --stdout, -o
        ReadAt,        // reading it
        WriteStandardOutput,
        OpenStream,  // a pipe named as the source of --stdout, -o
        ReadStream,
        FreeSpace,
        OwnerOf,
        Exchange,  // two names swapped in one step
        // The state folder's steps, relative to the folder held:
        MakeFolder,
        OpenEntry,    // a file of it opened or made
        RenameEntry,  // a file of it renamed
        RemoveEntry,
        SyncHeldFolder,
        LockWaiting,  // the records' lock
        ReadLink      // what a link holds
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

    // When set, only the listings of folders under this path count (and fail) as ListFolder
    // calls: what a run lists elsewhere (its state folder) does not move a fault in a tree.
    std::string listingsUnder;

    // As on exFAT, FAT and many FUSE file systems: no unnamed new files.
    bool noUnnamedFiles = false;
    // As there and on Windows: no step that swaps two names (EINVAL); so too where a rename is
    // to fail (FailAt).
    bool noExchange = false;
    // Called right before each exchange is tried, and right after each one that took place (to
    // hold the run there).
    std::function<void()> beforeExchange;
    std::function<void()> afterExchange;

    // The early writeback calls made, failed ones included, in order.
    struct Range {
        std::uint64_t offset;
        std::uint64_t count;
        bool wait;
    };
    std::vector<Range> syncRanges;

    io::Handle Open(const std::string& path, io::File::Access access, Opening opening) override {
        if (Trip(Call::Open)) return io::kNoHandle;
        return System::Open(path, access, opening);
    }
    io::Handle CreateNew(const std::string& path) override {
        if (Trip(Call::Create)) return io::kNoHandle;
        return System::CreateNew(path);
    }
    io::Handle CreateUnnamed(const std::string& folder) override {
        if (noUnnamedFiles) {
            errno = EOPNOTSUPP;
            return io::kNoHandle;
        }
        if (Trip(Call::Create)) return io::kNoHandle;
        return System::CreateUnnamed(folder);
    }
    bool LinkUnnamed(io::Handle file, const std::string& path) override {
        if (Trip(Call::Link)) return false;
        return System::LinkUnnamed(file, path);
    }
    bool Lock(io::Handle file) override {
        if (Trip(Call::Lock)) return false;
        return System::Lock(file);
    }
    bool SetAttribute(io::Handle file, const std::string& name, const void* value,
                      std::size_t size) override {
        if (Trip(Call::SetAttribute)) return false;
        return System::SetAttribute(file, name, value, size);
    }
    std::int64_t ListAttributes(io::Handle file, char* list, std::size_t size) override {
        if (Trip(Call::ListAttributes)) return -1;
        return System::ListAttributes(file, list, size);
    }
    std::int64_t GetAttribute(io::Handle file, const std::string& name, void* value,
                              std::size_t size) override {
        if (Trip(Call::GetAttribute)) return -1;
        return System::GetAttribute(file, name, value, size);
    }
    std::int64_t Read(io::Handle file, void* buffer, std::size_t count) override {
        if (Trip(Call::Read)) return -1;
        return System::Read(file, buffer, count);
    }
    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        bool shortWrite = false;
        if (Trip(Call::Write, &shortWrite)) {
            if (!shortWrite) return -1;
            return System::Write(file, buffer, count / 2);
        }
        return System::Write(file, buffer, count);
    }
    bool Seek(io::Handle file, std::uint64_t offset) override {
        if (Trip(Call::Seek)) return false;
        return System::Seek(file, offset);
    }
    bool Tell(io::Handle file, std::uint64_t& offset) override {
        if (Trip(Call::Seek)) return false;
        return System::Tell(file, offset);
    }
    bool Stat(io::Handle file, io::FileState& state) override {
        if (Trip(Call::Fstat)) return false;
        return System::Stat(file, state);
    }
    bool StatName(const std::string& path, io::FileState& state) override {
        if (Trip(Call::Lstat)) return false;
        return System::StatName(path, state);
    }
    bool ReadLink(const std::string& path, std::string& target) override {
        if (Trip(Call::ReadLink)) return false;
        return System::ReadLink(path, target);
    }
    bool Sync(io::Handle file) override {
        if (Trip(Call::Fsync)) return false;
        return System::Sync(file);
    }
    bool SyncRange(io::Handle file, std::uint64_t offset, std::uint64_t count, bool wait) override {
        {
            const std::lock_guard lock(mutex_);
            syncRanges.push_back({offset, count, wait});
        }
        if (Trip(Call::SyncRange)) return false;
        return System::SyncRange(file, offset, count, wait);
    }
    bool SetMode(io::Handle file, std::uint32_t mode, ModeOf from) override {
        if (Trip(Call::Fchmod)) return false;
        return System::SetMode(file, mode, from);
    }
    bool KeepOwner(io::Handle newFile, io::Handle held, const io::FileIdentity& identity) override {
        if (Trip(Call::Fchown)) return false;
        return System::KeepOwner(newFile, held, identity);
    }
    bool Close(io::Handle file) override {
        if (Trip(Call::Close)) {
            const int saved = errno;
            System::Close(file);
            errno = saved;
            return false;
        }
        return System::Close(file);
    }
    bool Rename(const std::string& from, const std::string& to) override {
        if (Trip(Call::Rename)) return false;
        return System::Rename(from, to);
    }
    bool RenameNoReplace(const std::string& from, const std::string& to) override {
        if (Trip(Call::RenameNoReplace)) return false;
        return System::RenameNoReplace(from, to);
    }
    bool ExchangeNames(const std::string& a, const std::string& b) override {
        // A test that fails the rename gets the rename.
        if (noExchange || Faulted(Call::Rename)) {
            errno = EINVAL;
            return false;
        }
        if (beforeExchange) beforeExchange();
        if (Trip(Call::Exchange)) return false;
        if (!System::ExchangeNames(a, b)) return false;
        if (afterExchange) afterExchange();
        return true;
    }
    bool Remove(const std::string& path) override {
        if (Trip(Call::Unlink)) return false;
        return System::Remove(path);
    }
    bool ListFolder(const std::string& folder, std::vector<std::string>& names) override {
        if (ListingCounts(folder) && Trip(Call::ListFolder)) return false;
        return System::ListFolder(folder, names);
    }
    io::Handle OpenReading(const std::string& path, bool& mayKeepAccessTime) override {
        if (Trip(Call::OpenReading)) return io::kNoHandle;
        return System::OpenReading(path, mayKeepAccessTime);
    }
    std::int64_t ReadAt(io::Handle file, std::uint64_t position, void* buffer,
                        std::size_t count) override {
        if (Trip(Call::ReadAt)) return -1;
        return System::ReadAt(file, position, buffer, count);
    }
    std::int64_t WriteStandardOutput(const void* bytes, std::size_t count) override {
        if (Trip(Call::WriteStandardOutput)) return -1;
        return System::WriteStandardOutput(bytes, count);
    }
    io::Handle OpenStream(const std::string& path) override {
        if (Trip(Call::OpenStream)) return io::kNoHandle;
        return System::OpenStream(path);
    }
    std::int64_t ReadStream(io::Handle stream, void* buffer, std::size_t count) override {
        if (Trip(Call::ReadStream)) return -1;
        return System::ReadStream(stream, buffer, count);
    }
    bool FreeSpace(const std::string& folder, std::uint64_t& bytes) override {
        if (Trip(Call::FreeSpace)) return false;
        return System::FreeSpace(folder, bytes);
    }
    bool OwnerOf(const std::string& path, std::uint32_t& user) override {
        if (Trip(Call::OwnerOf)) return false;
        return System::OwnerOf(path, user);
    }
    int RemoveUnheld(const std::string& path) override {
        if (Trip(Call::RemoveUnheld)) return -1;
        return System::RemoveUnheld(path);
    }
    bool ListHeldFolder(io::Handle folder, const std::string& path,
                        std::vector<std::string>& names) override {
        if (ListingCounts(path) && Trip(Call::ListFolder)) return false;
        return System::ListHeldFolder(folder, path, names);
    }
    io::Handle OpenFolder(io::Handle parent, const std::string& path) override {
        if (Trip(Call::OpenFolder)) return io::kNoHandle;
        return System::OpenFolder(parent, path);
    }
    bool StatEntry(io::Handle folder, const std::string& path, bool follow,
                   io::FileState& state) override {
        if (Trip(Call::StatEntry)) return false;
        return System::StatEntry(folder, path, follow, state);
    }
    bool MakeFolder(io::Handle parent, const std::string& path) override {
        if (Trip(Call::MakeFolder)) return false;
        return System::MakeFolder(parent, path);
    }
    io::Handle OpenEntry(io::Handle folder, const std::string& path, EntryOpening how) override {
        if (Trip(Call::OpenEntry)) return io::kNoHandle;
        return System::OpenEntry(folder, path, how);
    }
    bool RenameEntry(io::Handle folder, const std::string& from, const std::string& to,
                     bool replace) override {
        if (Trip(Call::RenameEntry)) return false;
        return System::RenameEntry(folder, from, to, replace);
    }
    bool RemoveEntry(io::Handle folder, const std::string& path) override {
        if (Trip(Call::RemoveEntry)) return false;
        return System::RemoveEntry(folder, path);
    }
    bool SyncHeldFolder(io::Handle folder) override {
        if (Trip(Call::SyncHeldFolder)) return false;
        return System::SyncHeldFolder(folder);
    }
    bool LockWaiting(io::Handle file) override {
        if (Trip(Call::LockWaiting)) return false;
        return System::LockWaiting(file);
    }
    bool SetFlags(io::Handle file, unsigned flags) override {
        if (Trip(Call::SetFlags)) return false;
        return System::SetFlags(file, flags);
    }

private:
    struct Fault {
        int nth;
        int error;
        bool shortWrite;
    };

    bool Faulted(Call call) const {
        const std::lock_guard lock(mutex_);
        return faults_.count(call) > 0;
    }

    // Called from any thread: a run may write on one of its own.
    bool ListingCounts(const std::string& folder) const {
        return listingsUnder.empty() || folder.rfind(listingsUnder, 0) == 0;
    }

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
