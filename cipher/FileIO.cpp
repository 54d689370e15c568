/*
 * Does file work on POSIX descriptors, turns failing calls into IoError, and puts a finished new
 * file in the place of an old one. Reads, writes, syncs, renames and unlinks go through the table
 * Ops() returns, while look-ups by path (stat, lstat, readlink) call the system directly. A
 * replacement has a fixed order: ResolveReplaceTarget settles the real path, the ReplacementFile
 * constructor creates a temporary file beside it, WriteAll fills that, and Commit renames it over
 * the target. Until the rename the target keeps its content, and a failure before it ends in
 * Discard.
 */
#include "FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tresolin::io {
namespace {

// The system's reason in the program's language for the errors a user meets; anything rarer
// keeps the system's own text.
std::string Reason(int errorCode) {
    switch (errorCode) {
        case ENOENT:
            return "Datei oder Verzeichnis nicht gefunden";
        case EACCES:
            return "Keine Berechtigung";
        case EPERM:
            return "Vorgang nicht zulässig";
        case EEXIST:
            return "Die Datei existiert bereits";
        case EISDIR:
            return "Ist ein Verzeichnis";
        case ENOTDIR:
            return "Ist kein Verzeichnis";
        case ENOSPC:
            return "Auf dem Gerät ist kein Speicherplatz mehr verfügbar";
        case EDQUOT:
            return "Der zugewiesene Plattenplatz ist erschöpft";
        case EIO:
            return "Eingabe-/Ausgabefehler";
        case EROFS:
            return "Dateisystem ist nur lesbar";
        case EBUSY:
            return "Gerät oder Ressource belegt";
        case EXDEV:
            return "Ungültige Link-Verknüpfung zwischen Geräten";
        case ELOOP:
            return "Zu viele Ebenen aus symbolischen Links";
        case ENAMETOOLONG:
            return "Der Dateiname ist zu lang";
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case EFBIG:
            return "Die Datei ist zu groß";
        default:
            return std::strerror(errorCode);
    }
}

class PosixFileOps final : public FileOps {};

PosixFileOps g_posix;
// Read without a lock, so another table may be installed only while no other thread is using this
// layer.
FileOps* g_ops = &g_posix;

// The default argument reads errno where Fail is called, so the call must come straight after the
// failed one, before anything else can change errno. Checks that fail without a system error pass
// their own code.
[[noreturn]] void Fail(const char* operation, const std::string& path, int errorCode = errno) {
    throw IoError(errorCode, operation, path);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Undoes FolderOf: "b.txt" has the folder "." and comes back without a "./" in front, and the root
// folder gets no second slash.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Compares device and inode, so "docs" and "./docs" count as the same folder. A folder that cannot
// be examined counts as different, which makes the constructor fall back to the derived name.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// "Brief.TMP" -> "Brief~3.TMP"; "Brief" -> "Brief~3".
std::string Variant(const std::string& name, int n) {
    const auto dot = name.find_last_of('.');
    const std::string tag = "~" + std::to_string(n);
    // A dot in first place starts a hidden name, not an extension: ".profile" becomes
    // ".profile~1".
    if (dot == std::string::npos || dot == 0) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

// The target's name with its extension replaced by "TMP", the way temporary files of this
// program are always named.
std::string DerivedTempName(const std::string& targetName) {
    const auto dot = targetName.find_last_of('.');
    // "Brief.doc" gives "Brief.TMP", ".profile" gives ".profile.TMP". For a target already called
    // "Brief.TMP" the result is the target's own name, which the constructor passes over.
    if (dot == std::string::npos || dot == 0) return targetName + ".TMP";
    return targetName.substr(0, dot + 1) + "TMP";
}

// O_EXCL makes an existing name fail with EEXIST, even if it is only a symbolic link. The error
// stays in errno, because the caller must tell a taken name from a real failure.
int CreateExclusive(const std::string& path) {
    for (;;) {
        const int fd =
            Ops().Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Makes the rename itself durable. Some file systems cannot sync a folder at all; by then the
// new file is already in place, so a failure here changes nothing the user could act on.
void SyncFolder(const std::string& folder) {
    const int fd = Ops().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    Ops().Fsync(fd);
    Ops().Close(fd);
}

}  // namespace

IoError::IoError(int errorCode, std::string operation, std::string path, std::string reason)
    : std::system_error(errorCode, std::generic_category()),
      operation_(std::move(operation)),
      path_(std::move(path)) {
    // Uses the members because the parameters have already been moved from.
    message_ = operation_ + " fehlgeschlagen: " + path_ + ": " +
               (reason.empty() ? Reason(errorCode) : reason);
}

// POSIX looks at mode only when the flags can create a file, so callers that open something
// existing pass 0.
int FileOps::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileOps::Read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t FileOps::Write(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}
off_t FileOps::Seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int FileOps::Fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int FileOps::Fsync(int fd) {
    return ::fsync(fd);
}
int FileOps::Fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileOps::Fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}
int FileOps::Close(int fd) {
    return ::close(fd);
}
int FileOps::Rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileOps::Unlink(const char* path) {
    return ::unlink(path);
}

FileOps& Ops() {
    return *g_ops;
}

// Keeps only a pointer, so the given table must outlive this object. Nested scopes must end in
// reverse order to bring back the right table.
ScopedFileOps::ScopedFileOps(FileOps& ops) : previous_(g_ops) {
    g_ops = &ops;
}
ScopedFileOps::~ScopedFileOps() {
    g_ops = previous_;
}

// --- File ---

File File::OpenExisting(const std::string& path, Access access) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    const int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do {
        fd = Ops().Open(path.c_str(), flags, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Fail("Öffnen", path);
    // From here the descriptor has an owner, so each refusal below closes it by throwing.
    File file(fd, path);
    struct stat info {};
    if (Ops().Fstat(fd, &info) != 0) Fail("Öffnen", path);
    // A folder can be opened for reading without an error, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) Fail("Öffnen", path, EISDIR);
    if (!S_ISREG(info.st_mode)) {
        throw IoError(EINVAL, "Öffnen", path, "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

// Leaves -1 behind, so that just one of the two objects closes the descriptor.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, moving a file onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) Ops().Close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) Ops().Close(fd_);
}

// One system read may return less than asked for, so a result below count means the end of the
// file was reached. With 12 bytes left and 21 wanted, the first read brings 12, the next 0, and 12
// is returned.
std::size_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = Ops().Read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Lesen", path_);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void File::WriteAll(const void* buffer, std::size_t count) {
    // Linux writes at most about 2 GiB per call; stay well below so that a short count can only
    // mean a full volume.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        // 2.5 GiB, for example, go out as 1, 1 and 0.5 GiB.
        const std::size_t chunk = count < kMaxChunk ? count : kMaxChunk;
        ssize_t n;
        do {
            n = Ops().Write(fd_, bytes, chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) Fail("Schreiben", path_);
        // A regular file takes fewer bytes only when the volume is full.
        if (static_cast<std::size_t>(n) != chunk) Fail("Schreiben", path_, ENOSPC);
        bytes += chunk;
        count -= chunk;
    }
}

// Going past the end is no error in itself; a Read from there returns 0.
void File::SeekTo(std::uint64_t offset) {
    if (Ops().Seek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) Fail("Positionieren", path_);
}

std::uint64_t File::Position() {
    const off_t at = Ops().Seek(fd_, 0, SEEK_CUR);
    if (at < 0) Fail("Positionieren", path_);
    return static_cast<std::uint64_t>(at);
}

// Asks for the file's status instead of seeking to the end, so the position stays where it was.
std::uint64_t File::Size() {
    struct stat info {};
    if (Ops().Fstat(fd_, &info) != 0) Fail("Abfragen", path_);
    return static_cast<std::uint64_t>(info.st_size);
}

void File::Sync() {
    if (Ops().Fsync(fd_) != 0) Fail("Sichern auf den Datenträger", path_);
}

void File::Close() {
    if (fd_ < 0) return;
    // The descriptor is gone whatever close reports; only the report matters.
    const int fd = std::exchange(fd_, -1);
    // EINTR is not reported: on Linux the descriptor is already released then, and closing it
    // again could hit a file opened since under the same number.
    if (Ops().Close(fd) != 0 && errno != EINTR) Fail("Schließen", path_);
}

// --- Replacement ---

std::string ResolveReplaceTarget(const std::string& path) {
    // Links are followed by hand because a rename replaces the link itself, not the file it names.
    // Renaming onto the resolved path keeps the user's link in place.
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing there yet (also the end of a dangling link): a new file goes there.
            if (errno == ENOENT) return current;
            Fail("Öffnen", current);
        }
        if (S_ISLNK(info.st_mode)) {
            // Stops links that lead to each other: forty are followed, the next one is refused.
            if (hops >= 40) Fail("Öffnen", path, ELOOP);
            // Some file systems, such as /proc, report a size of 0 for links; 255 is assumed for
            // those.
            std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                             '\0');
            const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
            if (n < 0) Fail("Öffnen", current);
            // readlink adds no terminating zero, so only its count tells where the text ends.
            link.resize(static_cast<std::size_t>(n));
            // A relative link starts from the folder the link is in: "a/x" pointing to "../b"
            // leads to "a/../b".
            current = (!link.empty() && link.front() == '/') ? link : Join(FolderOf(current), link);
            continue;
        }
        if (S_ISDIR(info.st_mode)) Fail("Ersetzen", path, EISDIR);
        // The rename would put an ordinary file in place of the device or FIFO rather than write
        // into it.
        if (!S_ISREG(info.st_mode)) {
            throw IoError(
                EINVAL, "Ersetzen", path,
                "Keine gewöhnliche Datei (Gerät, FIFO oder Socket); nichts wurde geändert");
        }
        if (info.st_nlink > 1) {
            throw IoError(EMLINK, "Ersetzen", path,
                          "Die Datei hat mehrere harte Links, deren andere Namen den alten Inhalt "
                          "behielten; nichts wurde geändert");
        }
        return current;
    }
}

ReplacementFile::ReplacementFile(const std::string& target, const Options& options)
    : target_(ResolveReplaceTarget(target)), options_(options) {
    const std::string folder = FolderOf(target_);
    const std::string targetName = BaseNameOf(target_);

    // The preferred name counts only inside the target's own folder: the rename at the end
    // must stay within one volume and must not touch anything elsewhere.
    std::string name = DerivedTempName(targetName);
    if (!options_.preferredName.empty() && SameFolder(FolderOf(options_.preferredName), folder)) {
        name = BaseNameOf(options_.preferredName);
    }
    // A preferred name such as "docs/" leaves an empty last part, and "." and ".." name folders;
    // none of them can be created as a file.
    if (name.empty() || name == "." || name == "..") name = DerivedTempName(targetName);

    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : Variant(name, n);
        // If the target does not exist yet, its own name would be free, and the unfinished file
        // would then appear as the target.
        if (candidate == targetName) continue;
        const std::string path = Join(folder, candidate);
        const int fd = CreateExclusive(path);
        if (fd >= 0) {
            // Set only once the file has been created here, so Discard cannot remove a file that
            // belongs to someone else.
            tempPath_ = path;
            file_ = File(fd, path);
            return;
        }
        // Only a taken name is worth another try; a missing permission or a full volume would stop
        // the next variant too.
        if (errno != EEXIST) Fail("Anlegen", path);
    }
    Fail("Anlegen", Join(folder, name), EEXIST);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

void ReplacementFile::WriteAll(const void* buffer, std::size_t count) {
    file_.WriteAll(buffer, count);
}

// The order matters: owner, rights, sync, close, rename. Everything that can fail comes before the
// rename, while the old file is still complete.
void ReplacementFile::Commit() {
    try {
        const int fd = file_.Descriptor();
        struct stat old {};
        const bool replacing = ::stat(target_.c_str(), &old) == 0;
        // Giving a file to another owner generally needs root. For other users the new file
        // belongs to whoever runs the program.
        if (replacing && ::geteuid() == 0) {
            // Before the mode: a change of owner clears set-id bits.
            if (Ops().Fchown(fd, old.st_uid, old.st_gid) != 0) Fail("Eigentümer setzen", tempPath_);
        }
        // The mask drops the file type from st_mode and keeps the set-id and sticky bits: 0100644
        // becomes 0644.
        const mode_t mode =
            (replacing && !options_.forceMode) ? (old.st_mode & 07777) : options_.newFileMode;
        // Set through the descriptor after creation, so the process's umask does not reduce these
        // bits.
        if (Ops().Fchmod(fd, mode) != 0) Fail("Rechte setzen", tempPath_);
        // Without this, a power failure after the rename could leave the target's name on a file
        // whose data never reached the device.
        file_.Sync();
        // Some file systems report a write error only on closing, so this comes while the target
        // can still be kept.
        file_.Close();
        if (Ops().Rename(tempPath_.c_str(), target_.c_str()) != 0) Fail("Umbenennen", tempPath_);
    } catch (...) {
        Discard();
        throw;
    }
    // From here the temporary name is no longer ours, and Discard must leave it alone.
    committed_ = true;
    SyncFolder(FolderOf(target_));
}

void ReplacementFile::Discard() noexcept {
    if (committed_ || discarded_ || tempPath_.empty()) return;
    // Makes a second call do nothing; by then another program may have taken the name.
    discarded_ = true;
    // Assigning an empty File closes the descriptor without reporting an error, as a noexcept
    // clean-up requires. A later WriteAll then fails with an IoError.
    file_ = File();
    Ops().Unlink(tempPath_.c_str());
}

}  // namespace tresolin::io
