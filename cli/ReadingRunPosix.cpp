#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileIO.h"
#include "ReadingRun.h"

namespace tresolin::cli {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNsPerSecond + time.tv_nsec;
}

timespec TimeOf(std::int64_t ns) {
    std::int64_t seconds = ns / kNsPerSecond;
    std::int64_t rest = ns % kNsPerSecond;
    if (rest < 0) {  // times before 1970
        rest += kNsPerSecond;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

ReadOnlyFile::State StateOf(const struct stat& info) {
    ReadOnlyFile::State state;
    state.device = static_cast<std::uint64_t>(info.st_dev);
    state.inode = static_cast<std::uint64_t>(info.st_ino);
    state.size = static_cast<std::uint64_t>(info.st_size);
    state.mode = info.st_mode & 0777;
    state.accessedNs = Nanoseconds(info.st_atim);
    state.modifiedNs = Nanoseconds(info.st_mtim);
    state.changedNs = Nanoseconds(info.st_ctim);
    return state;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), kFlags | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    keepsAccessTime_ = fd >= 0;
    if (fd < 0 && errno == EPERM) {
        // Only the owner may ask for O_NOATIME.
        do {
            fd = ::open(path.c_str(), kFlags);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) throw io::IoError(errno, "Öffnen", path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw io::IoError(error, "Öffnen", path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            throw io::IoError(io::IoReason::NotRegularFile, EISDIR, "Öffnen", path);
        throw io::IoError(io::IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                          "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    start_ = StateOf(info);
}

ReadOnlyFile::~ReadOnlyFile() {
    const int fd = static_cast<int>(handle_);
    if (!keepsAccessTime_) {
        struct stat now {};
        if (::fstat(fd, &now) == 0 && Nanoseconds(now.st_atim) != start_.accessedNs) {
            const struct timespec times[2] = {TimeOf(start_.accessedNs), {0, UTIME_OMIT}};
            (void)::futimens(fd, times);  // best effort: only possible where O_NOATIME was
        }
    }
    ::close(fd);
}

std::size_t ReadOnlyFile::Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer + done, count - done,
                                  static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw io::IoError(errno, "Lesen", path_);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool ReadOnlyFile::Unchanged() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) throw io::IoError(errno, "Lesen", path_);
    const State now = StateOf(info);
    return now.size == start_.size && now.modifiedNs == start_.modifiedNs;
}

bool ReadOnlyFile::IsStandardOutput() const {
    struct stat out {};
    return ::fstat(STDOUT_FILENO, &out) == 0 &&
           static_cast<std::uint64_t>(out.st_dev) == start_.device &&
           static_cast<std::uint64_t>(out.st_ino) == start_.inode;
}

void WriteToStandardOutput(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw io::IoError(errno, "Schreiben", "Standardausgabe");
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

}  // namespace tresolin::cli
