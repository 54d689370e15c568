// The read-only file on Windows. A sharing mode keeps other programs from writing the file
// while it is read (they may still read it, rename or delete it); the check for a change
// stays for file systems that do not enforce sharing (network shares). The access time is
// kept by telling the system not to move it for this handle, which takes the right to write
// the file's attributes.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "FileIO.h"
#include "ReadingRun.h"
#include "win32/Win32Paths.h"

namespace tresolin::cli {
namespace {

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The system counts 100-nanosecond ticks since 1601.
constexpr std::int64_t kTicksTo1970 = 116444736000000000;

std::int64_t Nanoseconds(const FILETIME& time) {
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kTicksTo1970) * 100;
}

// What the open file shows; with `folder` whether it is a folder.
bool StateOf(HANDLE file, ReadOnlyFile::State& state, bool* folder = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    FILE_BASIC_INFO basic{};
    // File systems without a change time (FAT) give none; the other fields still count.
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        basic.ChangeTime.QuadPart = 0;
    }
    state = ReadOnlyFile::State{};
    state.device = info.dwVolumeSerialNumber;
    state.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    state.accessedNs = Nanoseconds(info.ftLastAccessTime);
    state.modifiedNs = Nanoseconds(info.ftLastWriteTime);
    state.changedNs = basic.ChangeTime.QuadPart;  // compared only, never shown
    if (folder != nullptr) *folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

HANDLE OpenForReading(const std::string& path, DWORD rights) {
    // Backup semantics open a folder too, so that it is refused as a folder, not as "denied".
    return ::CreateFileW(io::SystemPath(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    bool writesAttributes = true;
    HANDLE file = OpenForReading(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Allowed to read but not to touch the attributes: the access time may move.
        writesAttributes = false;
        file = OpenForReading(path, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) throw io::Win32Error(::GetLastError(), "Öffnen", path);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // The state first: asking for the type reads the first bytes on some systems (Wine),
    // which moves the access time.
    bool folder = false;
    const bool known = StateOf(file, start_, &folder);
    const DWORD stateError = ::GetLastError();
    // Devices (NUL, CON, COM1) and pipes.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw io::IoError(io::IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                          "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    if (!known) {
        ::CloseHandle(file);
        throw io::Win32Error(stateError, "Öffnen", path);
    }
    if (folder) {
        ::CloseHandle(file);
        throw io::IoError(io::IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    }
    if (writesAttributes) {
        // All ones: reads through this handle leave the access time as it is. Not every
        // system heeds it (Wine), so the time is still compared when the file is closed.
        FILETIME keep{std::numeric_limits<DWORD>::max(), std::numeric_limits<DWORD>::max()};
        keepsAccessTime_ = ::SetFileTime(file, nullptr, &keep, nullptr) != FALSE;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    State now;
    if (StateOf(Handle(handle_), now) && now.accessedNs != start_.accessedNs) {
        // Best effort: only possible with the right to write the attributes.
        const std::int64_t ticks = start_.accessedNs / 100 + kTicksTo1970;
        const FILETIME accessed{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        (void)::SetFileTime(Handle(handle_), nullptr, &accessed, nullptr);
    }
    ::CloseHandle(Handle(handle_));
}

std::size_t ReadOnlyFile::Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const std::uint64_t offset = position + done;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(count - done, std::numeric_limits<DWORD>::max() / 2));
        DWORD n = 0;
        if (!::ReadFile(Handle(handle_), buffer + done, chunk, &n, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            throw io::Win32Error(error, "Lesen", path_);
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool ReadOnlyFile::Unchanged() const {
    State now;
    if (!StateOf(Handle(handle_), now)) throw io::Win32Error(::GetLastError(), "Lesen", path_);
    return now.device == start_.device && now.inode == start_.inode && now.size == start_.size &&
           now.modifiedNs == start_.modifiedNs && now.changedNs == start_.changedNs;
}

bool ReadOnlyFile::IsStandardOutput() const {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(out, &info) && info.dwVolumeSerialNumber == start_.device &&
           ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
               start_.inode;
}

void WriteToStandardOutput(const std::uint8_t* bytes, std::size_t count) {
    // The handle itself: the C runtime's text mode would turn LF into CR LF.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (count > 0) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(count, std::numeric_limits<DWORD>::max() / 2));
        DWORD n = 0;
        if (!::WriteFile(out, bytes, chunk, &n, nullptr)) {
            throw io::Win32Error(::GetLastError(), "Schreiben", "Standardausgabe");
        }
        if (n == 0) throw io::Win32Error(ERROR_WRITE_FAULT, "Schreiben", "Standardausgabe");
        bytes += n;
        count -= n;
    }
}

}  // namespace tresolin::cli
