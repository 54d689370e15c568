#pragma once
// The component's own file access: a thin RAII layer over POSIX with one error type, a
// replaceable table of system calls so tests can inject faults, and the one path by which a
// user's file is ever replaced (ReplacementFile).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace tresolin::io {

// Every failed file operation: the system's error code, what was being done, and the path.
// what() is one German line: "<operation> fehlgeschlagen: <path>: <reason>", the reason being
// the system's unless one is given (refusals of our own).
class IoError : public std::system_error {
public:
    IoError(int errorCode, std::string operation, std::string path, std::string reason = {});
    const std::string& Operation() const { return operation_; }
    const std::string& Path() const { return path_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string operation_;
    std::string path_;
    std::string message_;
};

// The system calls the layer makes. The default forwards to POSIX; a test derives from it
// and fails a chosen call. Return values and errno as POSIX.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual ssize_t Read(int fd, void* buffer, std::size_t count);
    virtual ssize_t Write(int fd, const void* buffer, std::size_t count);
    virtual off_t Seek(int fd, off_t offset, int whence);
    virtual int Fstat(int fd, struct stat* info);
    virtual int Fsync(int fd);
    virtual int Fchmod(int fd, mode_t mode);
    virtual int Fchown(int fd, uid_t owner, gid_t group);
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    virtual int Unlink(const char* path);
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

// An open file descriptor that is closed on every way out.
class File {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing regular file. Throws IoError.
    static File OpenExisting(const std::string& path, Access access);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Reads up to count bytes, retrying until count or the end of the file. Throws IoError.
    std::size_t Read(void* buffer, std::size_t count);
    // Writes all count bytes or throws IoError (a short write is an error: ENOSPC).
    void WriteAll(const void* buffer, std::size_t count);
    void SeekTo(std::uint64_t offset);
    std::uint64_t Position();
    std::uint64_t Size();
    // Flushes the file's data to the device. Throws IoError.
    void Sync();
    // Closes and reports a failing close. Throws IoError.
    void Close();

private:
    friend class ReplacementFile;
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Checks a path that is about to be replaced: follows symbolic links to the file they name
// and refuses folders, devices, FIFOs and files with more than one hard link (their other
// names would keep the old bytes). Returns the resolved path of the regular file, or the path
// itself when nothing exists there yet. Throws IoError.
std::string ResolveReplaceTarget(const std::string& path);

// A new file that takes the place of `target` only when it is complete:
//   created exclusively beside the target (never an existing file, no link followed),
//   owner-only permissions while written; Commit() writes it out (fsync), gives it the target's
//   permission bits (and owner, when run as root) or `mode` for a new target, renames it over
//   the target in one step and syncs the folder. Destroyed without Commit(), the new file is
//   removed and the target stays exactly as it was.
class ReplacementFile {
public:
    struct Options {
        // Name to use for the new file when it is free and differs from the target; otherwise
        // a free variant of it is chosen. Empty: a name derived from the target.
        std::string preferredName;
        // Permission bits for a target that does not exist yet.
        mode_t newFileMode = 0600;
        // Always use newFileMode, even when replacing an existing file (key files).
        bool forceMode = false;
    };

    ReplacementFile(const std::string& target, const Options& options);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::string& Target() const { return target_; }
    // Where the new file is written (it keeps this name after Discard, for reports).
    const std::string& TempPath() const { return tempPath_; }

    void WriteAll(const void* buffer, std::size_t count);
    void Commit();
    // Removes the new file now; the target is not touched.
    void Discard() noexcept;

private:
    std::string target_;
    std::string tempPath_;
    Options options_;
    File file_;
    bool committed_ = false;
    bool discarded_ = false;
};

}  // namespace tresolin::io
