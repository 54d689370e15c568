// An open file, the same on every system: its calls go through the system table (System.h).

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "System.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {
namespace {

[[noreturn]] void Fail(const char* operation, const std::string& path) {
    throw Sys().ErrorOf(Sys().LastError(), operation, path);
}

}  // namespace

FileState RegularFileState(Handle file, const std::string& path) {
    FileState state;
    if (!Sys().Stat(file, state)) Fail("Öffnen", path);
    if (state.kind == FileKind::Folder) {
        throw IoError(IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    }
    if (state.kind != FileKind::Regular) {
        throw IoError(IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                      "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    Sys().Blocking(file);
    return state;
}

void FailedOpen(const std::string& path) {
    const SysError error = Sys().LastError();
    if (error.code == EISDIR) throw IoError(IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    throw Sys().ErrorOf(error, "Öffnen", path);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) CloseQuietly(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) CloseQuietly(handle_);
}

void File::CloseQuietly(std::intptr_t handle) noexcept {
    Sys().Close(handle);
}

File File::OpenExisting(const std::string& path, Access access) {
    Handle handle;
    do {
        handle = Sys().Open(path, access, System::Opening::Shared);
    } while (handle == kNoHandle && Sys().LastError().code == EINTR);
    if (handle == kNoHandle) FailedOpen(path);
    File file(handle, path);
    RegularFileState(handle, path);
    return file;
}

std::size_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = Sys().Read(handle_, out + done, count - done);
        if (n < 0) {
            if (Sys().LastError().code == EINTR) continue;
            Fail("Lesen", path_);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void File::WriteAll(const void* buffer, std::size_t count) {
    // Linux writes at most about 2 GiB per call and Windows counts in 32 bits; stay well below,
    // so that a short count can only mean a full volume.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t chunk = count < kMaxChunk ? count : kMaxChunk;
        std::int64_t n;
        do {
            n = Sys().Write(handle_, bytes, chunk);
        } while (n < 0 && Sys().LastError().code == EINTR);
        if (n < 0) Fail("Schreiben", path_);
        // A regular file takes fewer bytes only when the volume is full.
        if (static_cast<std::size_t>(n) != chunk) throw IoError(ENOSPC, "Schreiben", path_);
        bytes += chunk;
        count -= chunk;
    }
}

void File::SeekTo(std::uint64_t offset) {
    if (!Sys().Seek(handle_, offset)) Fail("Positionieren", path_);
}

std::uint64_t File::Position() {
    std::uint64_t at = 0;
    if (!Sys().Tell(handle_, at)) Fail("Positionieren", path_);
    return at;
}

std::uint64_t File::Size() {
    FileState state;
    if (!Sys().Stat(handle_, state)) Fail("Abfragen", path_);
    return state.identity.size;
}

FileIdentity File::Identity() {
    FileState state;
    if (!Sys().Stat(handle_, state)) Fail("Abfragen", path_);
    return state.identity;
}

void File::Sync() {
    if (!Sys().Sync(handle_)) Fail("Sichern auf den Datenträger", path_);
}

void File::Close() {
    if (handle_ < 0) return;
    // The handle is gone whatever close reports; only the report matters.
    const Handle handle = std::exchange(handle_, -1);
    if (!Sys().Close(handle) && Sys().LastError().code != EINTR) Fail("Schließen", path_);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (!Sys().ListFolder(folder, names)) Fail("Lesen", folder);
    return names;
}

// Some file systems cannot sync a folder at all; by then the new file is already in place,
// so a failure here changes nothing the user could act on.
void SyncFolder(const std::string& folder) {
    Sys().SyncFolder(folder);
}

}  // namespace tresolin::io
