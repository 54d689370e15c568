#include "ReadingRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "FileIO.h"

namespace tresolin::cli {

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    do {
        fd_ = ::open(path.c_str(), kFlags | O_NOATIME);
    } while (fd_ < 0 && errno == EINTR);
    noAtime_ = fd_ >= 0;
    if (fd_ < 0 && errno == EPERM) {
        // Only the owner may ask for O_NOATIME.
        do {
            fd_ = ::open(path.c_str(), kFlags);
        } while (fd_ < 0 && errno == EINTR);
    }
    if (fd_ < 0) throw io::IoError(errno, "Öffnen", path);
    if (::fstat(fd_, &start_) != 0) {
        const int error = errno;
        ::close(fd_);
        throw io::IoError(error, "Öffnen", path);
    }
    if (!S_ISREG(start_.st_mode)) {
        ::close(fd_);
        if (S_ISDIR(start_.st_mode)) throw io::IoError(EISDIR, "Öffnen", path);
        throw io::IoError(EINVAL, "Öffnen", path,
                          "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (!noAtime_) {
        struct stat now {};
        if (::fstat(fd_, &now) == 0 && (now.st_atim.tv_sec != start_.st_atim.tv_sec ||
                                        now.st_atim.tv_nsec != start_.st_atim.tv_nsec)) {
            const struct timespec times[2] = {start_.st_atim, {0, UTIME_OMIT}};
            (void)::futimens(fd_, times);  // best effort: only possible where O_NOATIME was
        }
    }
    ::close(fd_);
}

std::size_t ReadOnlyFile::Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(fd_, buffer + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw io::IoError(errno, "Lesen", path_);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool ReadOnlyFile::Unchanged() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) throw io::IoError(errno, "Lesen", path_);
    return now.st_size == start_.st_size && now.st_mtim.tv_sec == start_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == start_.st_mtim.tv_nsec;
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
