// The file layer on Windows. The same steps as on POSIX systems with the system's own means:
// a sharing mode keeps other programs from writing the file during a run and a lock beyond its
// end keeps a second run of this program away; the new file is created exclusively
// (CREATE_NEW) with an owner-only DACL and marked for deletion until it is complete, so a
// killed run leaves nothing; it takes the replaced file's owner, DACL, attributes and named
// streams before MoveFileExW puts it in the file's place in one step.

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "Changed.h"
#include "ErrorReason.h"
#include "FileIO.h"
#include "TempNames.h"
#include "Win32FileOps.h"
#include "WriteBehind.h"  // the new file's writer, destroyed with it
#include "os/System.h"
#include "os/Utf16.h"

namespace tresolin::io {
namespace {

Win32FileOps g_win32;
Win32FileOps* g_ops = &g_win32;

constexpr const char* kInUseReason =
    "Die Datei wird gerade von einem anderen Vorgang oder Programm bearbeitet; nichts wurde "
    "geändert";

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t Stored(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// The system's own text for an error without a German one (English on most systems).
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return "Systemfehler " + std::to_string(error) +
           (message.empty() ? "" : ": " + os::Utf8FromWide(message));
}

// A Windows error as the error number the rest of the program knows, and the German reason
// where the number alone does not say it.
struct Translated {
    int code;
    std::string reason;  // empty: the German reason of the code
    IoReason kind = IoReason::System;
};

Translated Translate(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return {ENOENT, {}};
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return {EACCES, {}};
        case ERROR_PRIVILEGE_NOT_HELD:
            return {EPERM, {}};
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return {EEXIST, {}};
        case ERROR_DIRECTORY:
            return {ENOTDIR, {}};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {ENOSPC, {}};
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return {EIO, {}};
        case ERROR_WRITE_PROTECT:
            return {EROFS, {}};
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {EBUSY, kInUseReason, IoReason::Busy};
        case ERROR_NOT_SAME_DEVICE:
            return {EXDEV, {}};
        case ERROR_CANT_RESOLVE_FILENAME:
            return {ELOOP, {}};
        case ERROR_FILENAME_EXCED_RANGE:
            return {ENAMETOOLONG, {}};
        case ERROR_TOO_MANY_OPEN_FILES:
            return {EMFILE, {}};
        case ERROR_FILE_TOO_LARGE:
            return {EFBIG, {}};
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return {EINVAL, "Der Dateiname ist ungültig"};
        case ERROR_NOT_READY:
            return {ENXIO, "Das Gerät ist nicht bereit"};
        default:
            return {EIO, SystemText(error)};
    }
}

// The reason alone, for a message about something else.
std::string ReasonOf(DWORD error) {
    const Translated t = Translate(error);
    return t.reason.empty() ? ErrorReason(t.code) : t.reason;
}

[[noreturn]] void Fail(const char* operation, const std::string& path,
                       DWORD error = ::GetLastError()) {
    throw Win32Error(error, operation, path);
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

// "\\?\C:\Daten" -> "C:\Daten", "\\?\UNC\Server\Daten" -> "\\Server\Daten".
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// "C:\Daten\Brief.txt" -> "C:\Daten"; "C:\Brief.txt" -> "C:\"; "Brief.txt" -> ".".
std::string FolderOf(const std::string& path) {
    const auto separator = os::LastSeparator(path);
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (separator == std::string::npos) return drive ? path.substr(0, 2) : ".";
    if (separator == 0) return path.substr(0, 1);
    if (drive && separator == 2) return path.substr(0, 3);
    return path.substr(0, separator);
}

std::string BaseNameOf(const std::string& path) {
    auto separator = os::LastSeparator(path);
    if (separator == std::string::npos && path.size() >= 2 && path[1] == ':') separator = 1;
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    if (!folder.empty() && (os::IsPathSeparator(folder.back()) || folder.back() == ':')) {
        return folder + name;
    }
    return folder + os::kPreferredSeparator + name;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether two folder names name one folder (letter case does not count on Windows).
bool SameFolder(const std::string& a, const std::string& b) {
    return SameName(FullPath(os::WideFromUtf8(a)), FullPath(os::WideFromUtf8(b)));
}

// Tries free names for the new file, the preferred one first, until `create` takes one
// (returns 0) or fails for another reason than an existing name.
template <typename Create>
std::string TakeFreeName(const std::string& folder, const std::string& targetName,
                         const std::string& preferred, Create&& create) {
    // The preferred name counts only inside the target's own folder: the rename at the end
    // must stay within one volume and must not touch anything elsewhere.
    std::string name = DerivedTempName(targetName);
    if (!preferred.empty() && SameFolder(FolderOf(preferred), folder)) name = BaseNameOf(preferred);
    if (name.empty() || name == "." || name == "..") name = DerivedTempName(targetName);
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : Variant(name, n);
        // Letter case does not make another file here.
        if (SameName(os::WideFromUtf8(candidate), os::WideFromUtf8(targetName))) continue;
        const std::string path = Join(folder, candidate);
        const DWORD error = create(path);
        if (error == ERROR_SUCCESS) return path;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            Fail("Anlegen", path, error);
        }
    }
    Fail("Anlegen", Join(folder, name), ERROR_FILE_EXISTS);
}

// Nanoseconds since 1970 from the system's 100-nanosecond ticks since 1601.
std::int64_t Nanoseconds(std::int64_t ticks) {
    constexpr std::int64_t kTicksTo1970 = 116444736000000000;
    return (ticks - kTicksTo1970) * 100;
}

std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

// What the open file shows; its attributes in `attributes`.
bool IdentityOf(HANDLE file, FileIdentity& id, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    FILE_BASIC_INFO basic{};
    // File systems without a change time (FAT) give none; the other fields still count.
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        basic.ChangeTime.QuadPart = 0;
    }
    id = FileIdentity{};
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.modifiedNs = Nanoseconds(Ticks(info.ftLastWriteTime));
    id.changedNs = basic.ChangeTime.QuadPart == 0 ? 0 : Nanoseconds(basic.ChangeTime.QuadPart);
    id.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    id.links = info.nNumberOfLinks;
    attributes = info.dwFileAttributes;
    return true;
}

// Refuses anything but a regular file: folders, devices (NUL, COM1, CON) and pipes.
void RefuseNonRegular(HANDLE file, const std::string& path, FileIdentity& id, DWORD& attributes) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        throw IoError(IoReason::NotRegularFile, EINVAL, "Öffnen", path,
                      "Keine gewöhnliche Datei (Gerät, FIFO oder Socket)");
    }
    if (!IdentityOf(file, id, attributes)) Fail("Öffnen", path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw IoError(IoReason::NotRegularFile, EISDIR, "Öffnen", path);
    }
}

HANDLE OpenWithSharing(const std::string& path, File::Access access, DWORD share) {
    const DWORD rights =
        access == File::Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Backup semantics open a folder too, so that it is refused as a folder, not as "denied".
    const HANDLE file = Ops().Create(SystemPath(path).c_str(), rights | READ_CONTROL, share,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) Fail("Öffnen", path);
    return file;
}

// --- Owners and DACLs ---

// The security identifier of the running user, and the groups it may give files as owner.
struct TokenSids {
    std::vector<BYTE> user;
    std::vector<BYTE> groups;  // a TOKEN_GROUPS buffer

    static TokenSids OfProcess() {
        TokenSids sids;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
        const auto read = [token](TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>& out) {
            DWORD size = 0;
            ::GetTokenInformation(token, kind, nullptr, 0, &size);
            out.resize(size);
            if (size == 0 || !::GetTokenInformation(token, kind, out.data(), size, &size))
                out.clear();
        };
        read(TokenUser, sids.user);
        read(TokenGroups, sids.groups);
        ::CloseHandle(token);
        return sids;
    }

    PSID User() const {
        return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    }

    // Whether files of this owner are the running user's own: the user, or a group it may
    // make owner (Administrators in an elevated process).
    bool ActsAs(PSID owner) const {
        if (User() != nullptr && ::EqualSid(owner, User())) return true;
        if (groups.empty()) return false;
        const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < list->GroupCount; ++i) {
            const SID_AND_ATTRIBUTES& group = list->Groups[i];
            if ((group.Attributes & SE_GROUP_OWNER) != 0 && ::EqualSid(owner, group.Sid)) {
                return true;
            }
        }
        return false;
    }
};

// A security descriptor of a file's owner, DACL or both, freed with the object.
class Security {
public:
    static Security Of(HANDLE file, SECURITY_INFORMATION what) {
        Security s;
        s.error_ = ::GetSecurityInfo(file, SE_FILE_OBJECT, what, &s.owner_, nullptr, &s.dacl_,
                                     nullptr, &s.descriptor_);
        return s;
    }
    Security() = default;
    Security(Security&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, nullptr)),
          owner_(other.owner_),
          dacl_(other.dacl_),
          error_(other.error_) {}
    Security& operator=(Security&&) = delete;
    ~Security() {
        if (descriptor_ != nullptr) ::LocalFree(descriptor_);
    }

    // File systems without security (FAT, exFAT) give no owner and no DACL.
    bool Known() const { return error_ == ERROR_SUCCESS && descriptor_ != nullptr; }
    DWORD Error() const { return error_; }
    PSID Owner() const { return owner_; }
    const void* Descriptor() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// Security attributes that give a new file a DACL of one entry: full access for its creator,
// nothing inherited from the folder.
class OwnerOnly {
public:
    explicit OwnerOnly(PSID user) {
        if (user == nullptr) return;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
        acl_.resize(aclSize);
        auto* acl = reinterpret_cast<PACL>(acl_.data());
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            acl_.clear();
            return;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return acl_.empty() ? nullptr : &attributes_; }

private:
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Copies every named data stream of `from` onto the new file `to` (the Windows form of
// extended attributes: the "downloaded from the internet" mark, tags of other programs).
void CopyStreams(const std::string& from, const std::string& to, const std::string& target) {
    WIN32_FIND_STREAM_DATA stream{};
    const std::wstring source = SystemPath(from);
    HANDLE search = ::FindFirstStreamW(source.c_str(), FindStreamInfoStandard, &stream, 0);
    // A file system without named streams (FAT, and Wine) has none to copy.
    if (search == INVALID_HANDLE_VALUE) return;
    const auto refuse = [&](const std::wstring& name, DWORD error) {
        ::FindClose(search);
        throw IoError(IoReason::AttributesNotKept, EIO, "Attribute übertragen", target,
                      "Der Datenstrom „" + os::Utf8FromWide(name) +
                          "“ lässt sich nicht übernehmen (" + ReasonOf(error) +
                          "); nichts wurde ersetzt");
    };
    do {
        const std::wstring name = stream.cStreamName;  // ":name:$DATA", "::$DATA" the file itself
        if (name == L"::$DATA") continue;
        const HANDLE in = ::CreateFileW((source + name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE) refuse(name, ::GetLastError());
        const HANDLE out = ::CreateFileW((SystemPath(to) + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(in);
            refuse(name, error);
        }
        std::vector<char> buffer(64 * 1024);
        DWORD error = ERROR_SUCCESS;
        for (;;) {
            DWORD got = 0;
            DWORD put = 0;
            if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                error = ::GetLastError();
                break;
            }
            if (got == 0) break;
            if (!::WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
                error = put != got && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                        : ::GetLastError();
                break;
            }
        }
        ::CloseHandle(in);
        if (!::CloseHandle(out) && error == ERROR_SUCCESS) error = ::GetLastError();
        if (error != ERROR_SUCCESS) refuse(name, error);
    } while (::FindNextStreamW(search, &stream));
    ::FindClose(search);
}

}  // namespace

namespace {

// Whether a part of the path ends in a dot or a space: the system's own path rules would drop
// those from the name, so such a name is reached only as an extended-length path.
bool HasNameEndingInDotOrSpace(const std::wstring& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
        const std::wstring_view part(path.data() + start, i - start);
        if (!part.empty() && part != L"." && part != L".." &&
            (part.back() == L'.' || part.back() == L' ')) {
            return true;
        }
        start = i + 1;
    }
    return false;
}

// The full path without the system's path rules: separators made backslashes, "." and ".."
// taken out, every name as it is. Empty for a form this does not handle (a drive-relative
// "C:name").
std::wstring FullPathAsItIs(const std::wstring& path) {
    std::wstring full = path;
    for (wchar_t& c : full) {
        if (c == L'/') c = L'\\';
    }
    const bool unc = full.rfind(L"\\\\", 0) == 0;
    const bool drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
    if (!unc && !drive) {
        if (full.size() >= 2 && full[1] == L':') return {};
        std::wstring current(::GetCurrentDirectoryW(0, nullptr), L'\0');
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        if (length == 0 || length >= current.size()) return {};
        current.resize(length);
        if (!current.empty() && current.back() == L'\\') current.pop_back();
        // "\Daten" is relative to the current drive.
        full = full.rfind(L'\\', 0) == 0 ? current.substr(0, 2) + full : current + L"\\" + full;
    }
    // The root ("C:\" or "\\Server\Freigabe\") stays; the parts after it are walked.
    std::size_t root = 3;
    if (unc) {
        root = full.find(L'\\', 2);
        root = root == std::wstring::npos ? full.size() : full.find(L'\\', root + 1);
        root = root == std::wstring::npos ? full.size() : root + 1;
    }
    std::vector<std::wstring> parts;
    std::size_t start = root;
    for (std::size_t i = root; i <= full.size(); ++i) {
        if (i < full.size() && full[i] != L'\\') continue;
        std::wstring part = full.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::wstring result = full.substr(0, root);
    if (!result.empty() && result.back() != L'\\') result += L'\\';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += L'\\';
        result += parts[i];
    }
    return result;
}

}  // namespace

// The path as the wide system calls take it; a long one, or one with a name ending in a dot or
// a space, as an extended-length path, which the system takes as it is and without the
// 260-character limit.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = os::WideFromUtf8(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    if (HasNameEndingInDotOrSpace(wide)) {
        const std::wstring full = FullPathAsItIs(wide);
        if (!full.empty()) {
            if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
            return L"\\\\?\\" + full;
        }
    }
    if (wide.size() < MAX_PATH - 12) return wide;
    std::wstring full(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

IoError Win32Error(DWORD error, const std::string& operation, const std::string& path) {
    Translated t = Translate(error);
    return IoError(t.kind, t.code, operation, path, std::move(t.reason));
}

// --- The system calls ---

HANDLE Win32FileOps::Create(const wchar_t* path, DWORD access, DWORD share,
                            SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags) {
    return ::CreateFileW(path, access, share, security, disposition, flags, nullptr);
}
BOOL Win32FileOps::Read(HANDLE file, void* buffer, DWORD count, DWORD* done) {
    return ::ReadFile(file, buffer, count, done, nullptr);
}
BOOL Win32FileOps::Write(HANDLE file, const void* buffer, DWORD count, DWORD* done) {
    return ::WriteFile(file, buffer, count, done, nullptr);
}
BOOL Win32FileOps::Flush(HANDLE file) {
    return ::FlushFileBuffers(file);
}
BOOL Win32FileOps::Close(HANDLE file) {
    return ::CloseHandle(file);
}
BOOL Win32FileOps::SetDeleteOnClose(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition);
}
BOOL Win32FileOps::LockRun(HANDLE file) {
    // One byte far beyond any real end of file: it blocks no reader or writer of the data,
    // only whoever asks for the same lock.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}
BOOL Win32FileOps::Move(const wchar_t* from, const wchar_t* to) {
    return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
BOOL Win32FileOps::MoveNew(const wchar_t* from, const wchar_t* to) {
    return ::MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH);
}
BOOL Win32FileOps::Delete(const wchar_t* path) {
    return ::DeleteFileW(path);
}

Win32FileOps& Ops() {
    return *g_ops;
}

ScopedFileOps::ScopedFileOps(Win32FileOps& ops) : previous_(g_ops) {
    g_ops = &ops;
}
ScopedFileOps::~ScopedFileOps() {
    g_ops = previous_;
}

// --- File ---

File File::OpenExisting(const std::string& path, Access access) {
    // Others may go on reading and writing, as they could on POSIX systems.
    const HANDLE handle =
        OpenWithSharing(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    File file(Stored(handle), path);
    FileIdentity id;
    DWORD attributes = 0;
    RefuseNonRegular(handle, path, id, attributes);
    return file;
}

void File::CloseQuietly(std::intptr_t handle) noexcept {
    Ops().Close(Handle(handle));
}

// ReadFile and WriteFile count in 32 bits; a gigabyte at a time stays far below.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

std::size_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
        DWORD got = 0;
        if (!Ops().Read(Handle(handle_), out + done, chunk, &got)) Fail("Lesen", path_);
        if (got == 0) break;
        done += got;
    }
    return done;
}

void File::WriteAll(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(count < kMaxChunk ? count : kMaxChunk);
        DWORD put = 0;
        if (!Ops().Write(Handle(handle_), bytes, chunk, &put)) Fail("Schreiben", path_);
        // A file on a disk takes fewer bytes only when the volume is full.
        if (put != chunk) Fail("Schreiben", path_, ERROR_DISK_FULL);
        bytes += chunk;
        count -= chunk;
    }
}

void File::SeekTo(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(Handle(handle_), to, nullptr, FILE_BEGIN)) Fail("Positionieren", path_);
}

std::uint64_t File::Position() {
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &at, FILE_CURRENT)) {
        Fail("Positionieren", path_);
    }
    return static_cast<std::uint64_t>(at.QuadPart);
}

std::uint64_t File::Size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Handle(handle_), &size)) Fail("Abfragen", path_);
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Sync() {
    if (!Ops().Flush(Handle(handle_))) Fail("Sichern auf den Datenträger", path_);
}

void File::Close() {
    if (handle_ < 0) return;
    const HANDLE handle = Handle(std::exchange(handle_, -1));
    if (!Ops().Close(handle)) Fail("Schließen", path_);
}

// --- Held file ---

std::string ResolveLinks(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    // Followed to the end: symbolic links, junctions and other name surrogates.
    const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Nothing there yet (also a dangling link): a new file goes there.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return path;
        Fail("Öffnen", path, error);
    }
    // Devices and pipes have no final name; they are refused when opened.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return path;
    }
    std::wstring final(1024, L'\0');
    DWORD length = 0;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        error = ::GetLastError();
        if (length >= final.size()) {
            final.resize(length + 1);
        } else {
            break;
        }
    }
    ::CloseHandle(file);
    if (length == 0) {
        // Some systems (Wine) give no final name for paths beyond 260 characters; a name that
        // is no link itself needs none.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return path;
        }
        Fail("Öffnen", path, error);
    }
    final.resize(length);
    final = WithoutExtendedPrefix(final);
    // Without a link on the way the name stays as the user gave it.
    if (SameName(final, WithoutExtendedPrefix(FullPath(wide)))) return path;
    return os::Utf8FromWide(final);
}

HeldFile HeldFile::Open(const std::string& path, File::Access access) {
    const std::string resolved = ResolveLinks(path);
    // Held for a run: others may read it, nobody may write it until the run is over, and it
    // may be renamed over (the replacement). A file another program has open for writing is
    // refused here, with the sharing violation.
    const DWORD share = access == File::Access::ReadWrite
                            ? FILE_SHARE_READ | FILE_SHARE_DELETE
                            : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Only ever read: the new bytes go to a new file.
    const HANDLE handle = OpenWithSharing(resolved, File::Access::ReadOnly, share);
    HeldFile held;
    held.file_ = File(Stored(handle), resolved);
    DWORD attributes = 0;
    RefuseNonRegular(handle, resolved, held.identity_, attributes);
    if (access == File::Access::ReadWrite && !Ops().LockRun(handle)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION) {
            throw IoError(IoReason::Busy, EBUSY, "Sperren", resolved,
                          "Die Datei wird gerade von einem anderen Vorgang bearbeitet; nichts "
                          "wurde geändert");
        }
        // A file system without locks (some network shares) still gets the check before
        // the rename.
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
            Fail("Sperren", resolved, error);
        }
    }
    return held;
}

void HeldFile::Close() {
    // Windows replaces no file that is open, so nothing is kept open over the rename.
    file_.Close();
}

void HeldFile::CheckUnchanged() const {
    // The name itself, not what a link there would lead to.
    const HANDLE file = ::CreateFileW(
        SystemPath(Path()).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FileIdentity now;
    DWORD attributes = 0;
    const bool known = file != INVALID_HANDLE_VALUE && IdentityOf(file, now, attributes);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!known || !now.SameContentState(identity_)) {
        throw IoError(IoReason::ChangedDuringRun, kChangedCode, "Ersetzen", Path(), kChangedReason);
    }
}

// A rename made with MOVEFILE_WRITE_THROUGH is on disk when it returns; there is no folder to
// sync.
void SyncFolder(const std::string&) {}

// --- Replacement ---

ReplacementFile::ReplacementFile(const std::string& target, const Options& options,
                                 const HeldFile* held)
    : options_(options), held_(held) {
    if (held_ == nullptr) {
        target_ = ResolveLinks(target);
        try {
            ownHeld_.emplace(HeldFile::Open(target_, File::Access::ReadWrite));
            held_ = &*ownHeld_;
        } catch (const IoError& e) {
            // Nothing there yet: a new file.
            if (e.code().value() != ENOENT) throw;
        }
        if (held_ != nullptr && options_.mustBeNew) {
            throw IoError(IoReason::MustBeNew, EEXIST, "Anlegen", target_);
        }
    }
    if (held_ != nullptr) {
        target_ = held_->Path();
        if (held_->Identity().links > 1) {
            throw IoError(IoReason::SeveralLinks, EMLINK, "Ersetzen", target,
                          "Die Datei hat mehrere harte Links, deren andere Namen den alten "
                          "Inhalt behielten; nichts wurde geändert");
        }
        // Windows keeps a read-only file from being replaced or deleted; so does this program.
        if (held_->Identity().mode == 0444) {
            throw IoError(IoReason::ReadOnly, EACCES, "Ersetzen", target_,
                          "Die Datei ist schreibgeschützt; nichts wurde geändert");
        }
    }
    folder_ = FolderOf(target_);
    baseName_ = BaseNameOf(target_);

    const TokenSids self = TokenSids::OfProcess();
    if (held_ != nullptr) {
        const Security old = Security::Of(Handle(held_->file_.handle_), OWNER_SECURITY_INFORMATION);
        // The new file would belong to the running user: another user's file would silently
        // change hands.
        if (old.Known() && old.Owner() != nullptr && !self.ActsAs(old.Owner())) {
            throw IoError(IoReason::OtherUsersFile, EPERM, "Ersetzen", target_,
                          "Die Datei gehört einem anderen Benutzer; ihr Eigentümer bliebe nicht "
                          "erhalten, nichts wurde geändert");
        }
    }

    OwnerOnly security(self.User());
    tempPath_ = TakeFreeName(
        folder_, baseName_, options_.preferredName,
        [this, &security](const std::string& path) -> DWORD {
            // CREATE_NEW never opens an existing file or follows a link.
            const HANDLE created = Ops().Create(
                SystemPath(path).c_str(),
                GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
            if (created == INVALID_HANDLE_VALUE) return ::GetLastError();
            file_ = File(Stored(created), path);
            return ERROR_SUCCESS;
        });
    // Gone with the last handle, also when the process is killed, until Commit takes the mark
    // back. Some network file systems cannot do it; there the named file is removed on every
    // other way out.
    markedForDeletion_ = Ops().SetDeleteOnClose(Handle(file_.handle_), true) != FALSE;
    try {
        KeepOwner();
        ReadRights();
    } catch (...) {
        Discard();
        throw;
    }
}

void ReplacementFile::KeepOwner() {
    if (held_ == nullptr) return;
    const Security old = Security::Of(Handle(held_->file_.handle_), OWNER_SECURITY_INFORMATION);
    const Security now = Security::Of(Handle(file_.handle_), OWNER_SECURITY_INFORMATION);
    if (!old.Known() || !now.Known() || old.Owner() == nullptr || now.Owner() == nullptr) return;
    if (::EqualSid(old.Owner(), now.Owner())) return;
    // A group the user may make owner (Administrators) owned the file: so it stays.
    const DWORD error =
        ::SetSecurityInfo(Handle(file_.handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                          old.Owner(), nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) Fail("Eigentümer setzen", target_, error);
}

namespace {

const std::string* Kept(const std::vector<std::pair<std::string, std::string>>& kept,
                        const char* name) {
    for (const auto& [key, value] : kept) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

// Names under which the rights of the replaced file are kept until Commit(): they are read
// while the file is still held, since a run lets the file go before the replacement.
constexpr const char* kKeptSecurity = "security";  // owner and DACL, self-relative
constexpr const char* kKeptBasic = "basic";        // FILE_BASIC_INFO

void ReplacementFile::ReadRights() {
    if (held_ == nullptr || options_.forceMode) return;
    const HANDLE source = Handle(held_->file_.handle_);
    const Security rights = Security::Of(source, DACL_SECURITY_INFORMATION);
    if (rights.Known()) {
        const auto* bytes = static_cast<const char*>(rights.Descriptor());
        attributes_.emplace_back(kKeptSecurity,
                                 std::string(bytes, ::GetSecurityDescriptorLength(
                                                        const_cast<void*>(rights.Descriptor()))));
    } else if (rights.Error() != ERROR_NOT_SUPPORTED && rights.Error() != ERROR_SUCCESS) {
        Fail("Rechte setzen", target_, rights.Error());
    }
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(source, FileBasicInfo, &basic, sizeof basic)) {
        attributes_.emplace_back(kKeptBasic,
                                 std::string(reinterpret_cast<const char*>(&basic), sizeof basic));
    }
}

void ReplacementFile::CopyAttributes() {
    if (held_ == nullptr || options_.forceMode) {
        // A new file, or a key file: it stays its owner's alone, unless a new file is meant
        // for others too; then it takes what its folder gives (the usual Windows rights).
        if (held_ == nullptr && (options_.newFileMode & 077) != 0) {
            ACL empty{};
            ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
            const DWORD error =
                ::SetSecurityInfo(Handle(file_.handle_), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &empty, nullptr);
            if (error != ERROR_SUCCESS && error != ERROR_NOT_SUPPORTED) {
                Fail("Rechte setzen", target_, error);
            }
        }
        return;
    }
    CopyStreams(target_, tempPath_, target_);
    // Attributes (hidden, system, archive, not indexed) and the creation date stay the file's.
    if (const std::string* kept = Kept(attributes_, kKeptBasic); kept != nullptr) {
        FILE_BASIC_INFO old{};
        std::memcpy(&old, kept->data(), sizeof old);
        FILE_BASIC_INFO now{};
        now.CreationTime = old.CreationTime;
        now.FileAttributes =
            old.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (now.FileAttributes == 0) now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(Handle(file_.handle_), FileBasicInfo, &now, sizeof now)) {
            Fail("Attribute übertragen", target_);
        }
    }
    // The DACL last, as the mode on POSIX systems: the new file is owner-only until then.
    const std::string* kept = Kept(attributes_, kKeptSecurity);
    if (kept == nullptr) return;  // a file system without security
    std::string descriptor = *kept;
    const auto sd = static_cast<PSECURITY_DESCRIPTOR>(descriptor.data());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) ||
        !::GetSecurityDescriptorControl(sd, &control, &revision)) {
        Fail("Rechte setzen", target_);
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error = ::SetSecurityInfo(Handle(file_.handle_), SE_FILE_OBJECT, what, nullptr,
                                          nullptr, present ? dacl : nullptr, nullptr);
    if (error != ERROR_SUCCESS) Fail("Rechte setzen", target_, error);
}

void ReplacementFile::GiveName() {
    // The new file has its name from the start; only the mark for deletion goes.
    if (markedForDeletion_ && !Ops().SetDeleteOnClose(Handle(file_.handle_), false)) {
        Fail("Anlegen", tempPath_);
    }
    markedForDeletion_ = false;
}

void ReplacementFile::WriteNow(const void* buffer, std::size_t count) {
    file_.WriteAll(buffer, count);
    written_ += count;
}

void ReplacementFile::Commit() {
    try {
        FinishWriting();
        file_.Sync();
        CopyAttributes();
        GiveName();
        file_.Sync();
        file_.Close();
        if (held_ != nullptr) {
            // Windows replaces no file that is open: the held file is let go first, then
            // its name must still show it unchanged.
            const_cast<HeldFile*>(held_)->file_.Close();
            held_->CheckContentUnchanged();  // nothing to do: writers were kept out
            held_->CheckUnchanged();
        }
        const auto move = options_.mustBeNew ? &Win32FileOps::MoveNew : &Win32FileOps::Move;
        if (!(Ops().*move)(SystemPath(tempPath_).c_str(), SystemPath(target_).c_str())) {
            const DWORD error = ::GetLastError();
            if (options_.mustBeNew &&
                (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
                throw IoError(IoReason::MustBeNew, EEXIST, "Umbenennen", target_);
            }
            Fail("Umbenennen", options_.mustBeNew ? target_ : tempPath_, error);
        }
    } catch (...) {
        Discard();
        throw;
    }
    committed_ = true;
    ownHeld_.reset();
}

void ReplacementFile::Discard() noexcept {
    if (committed_ || discarded_) return;
    discarded_ = true;
    // Still marked, the file goes with its handle; otherwise by its name.
    const bool goesByItself = markedForDeletion_ && file_.IsOpen();
    StopWriting();  // before the file it writes to closes
    file_ = File();
    if (!goesByItself && !tempPath_.empty()) Ops().Delete(SystemPath(tempPath_).c_str());
}

}  // namespace tresolin::io
