// The file --stdout and -o read, the same on every system, over the system table (System.h).

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "System.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {

ReadingFile::ReadingFile(const std::string& path) : path_(path) {
    bool mayKeepAccessTime = false;
    Handle handle;
    do {
        handle = Sys().OpenReading(path, mayKeepAccessTime);
    } while (handle == kNoHandle && Sys().LastError().code == EINTR);
    if (handle == kNoHandle) FailedOpen(path);
    File owner(handle, path);  // closes it on every way out until it is kept
    // The state first: asking for anything else reads the first bytes on some systems (Wine),
    // which moves the access time.
    const FileState state = RegularFileState(handle, path);
    if (mayKeepAccessTime) Sys().HoldAccessTime(handle);
    start_ = state.identity;
    accessedNs_ = state.accessedNs;
    handle_ = std::exchange(owner.handle_, -1);
}

ReadingFile::~ReadingFile() {
    // Not every system heeds a request to leave the access time alone (Wine), so it is
    // compared in any case.
    FileState now;
    if (Sys().Stat(handle_, now) && now.accessedNs != accessedNs_) {
        Sys().RestoreAccessTime(handle_, accessedNs_);
    }
    Sys().Close(handle_);
}

namespace {

// Up to `count` bytes by `readOnce(done, at, chunk)`, a system read that may give fewer; fewer
// only at the end.
template <typename ReadOnce>
std::size_t ReadUpTo(void* buffer, std::size_t count, const std::string& path, ReadOnce readOnce) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Windows counts in 32 bits.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t chunk = count - done < kMaxChunk ? count - done : kMaxChunk;
        const std::int64_t n = readOnce(done, out + done, chunk);
        if (n < 0) {
            if (Sys().LastError().code == EINTR) continue;
            throw Sys().ErrorOf(Sys().LastError(), "Lesen", path);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t ReadingFile::ReadAt(std::uint64_t position, void* buffer, std::size_t count) {
    return ReadUpTo(buffer, count, path_, [&](std::size_t done, std::uint8_t* at, std::size_t n) {
        return Sys().ReadAt(handle_, position + done, at, n);
    });
}

bool ReadingFile::Unchanged() const {
    FileState now;
    if (!Sys().Stat(handle_, now)) throw Sys().ErrorOf(Sys().LastError(), "Lesen", path_);
    return now.identity.size == start_.size && now.identity.modifiedNs == start_.modifiedNs;
}

bool ReadingFile::IsStandardOutput() const {
    FileState out;
    return Sys().StandardOutputState(out) && out.identity.device == start_.device &&
           out.identity.inode == start_.inode;
}

void WriteToStandardOutput(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (count > 0) {
        const std::int64_t n = Sys().WriteStandardOutput(at, count < kMaxChunk ? count : kMaxChunk);
        if (n < 0) {
            if (Sys().LastError().code == EINTR) continue;
            throw IoError::AtStandardOutput(
                Sys().ErrorOf(Sys().LastError(), "Schreiben", "Standardausgabe"));
        }
        if (n == 0) throw IoError::AtStandardOutput(IoError(EIO, "Schreiben", "Standardausgabe"));
        at += n;
        count -= static_cast<std::size_t>(n);
    }
}

bool ReadingStream::IsPipe(const std::string& path) {
    return Sys().IsPipe(path);
}

ReadingStream::ReadingStream(const std::string& path) : path_(path) {
    Handle handle;
    do {
        handle = Sys().OpenStream(path);
    } while (handle == kNoHandle && Sys().LastError().code == EINTR);
    if (handle == kNoHandle) FailedOpen(path);
    File owner(handle, path);  // closes it on every way out until it is kept
    FileState state;
    if (!Sys().Stat(handle, state)) throw Sys().ErrorOf(Sys().LastError(), "Öffnen", path);
    if (state.kind == FileKind::Regular) {
        throw IoError(IoReason::ChangedDuringRun, EINVAL, "Öffnen", path,
                      "Keine Pipe mehr: der Name wurde inzwischen geändert");
    }
    if (state.kind != FileKind::Pipe) {
        throw IoError(IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                      "Keine Pipe (Ordner, Gerät oder Socket)");
    }
    handle_ = std::exchange(owner.handle_, -1);
}

ReadingStream::~ReadingStream() {
    Sys().Close(handle_);
}

std::size_t ReadingStream::Read(void* buffer, std::size_t count) {
    return ReadUpTo(buffer, count, path_, [&](std::size_t, std::uint8_t* at, std::size_t n) {
        return Sys().ReadStream(handle_, at, n);
    });
}

std::optional<std::uint64_t> FreeSpace(const std::string& folder) {
    std::uint64_t bytes = 0;
    if (!Sys().FreeSpace(folder, bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::uint32_t> OwnerOf(const std::string& path) {
    std::uint32_t user = 0;
    if (!Sys().OwnerOf(path, user)) return std::nullopt;
    return user;
}

}  // namespace tresolin::io
