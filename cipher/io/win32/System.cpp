// The file layer's system calls on Windows: sharing modes keep other programs from writing a
// held file and a lock beyond its end keeps a second run of this program away; a new file is
// created exclusively (CREATE_NEW) with an owner-only DACL and marked for deletion until it is
// complete, so a killed run leaves nothing; what a replaced file keeps (named streams,
// attributes and creation time, DACL) is read from it as its "attributes" while it is held.

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ErrorReason.h"
#include "System.h"
#include "Win32Paths.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf16.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::io {
namespace {

// An error of our own (no such call here): the errno number travels beside a customer code.
constexpr DWORD kOwnError = 0x20000001;
thread_local int t_ownCode = 0;

template <typename T>
T Failing(int code, T result) {
    t_ownCode = code;
    ::SetLastError(kOwnError);
    return result;
}

HANDLE Win(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Handle Stored(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(handle);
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

// What the open file shows; its attributes and access time besides.
bool IdentityOf(HANDLE file, FileIdentity& id, DWORD& attributes, std::int64_t& accessedNs) {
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
    accessedNs = Nanoseconds(Ticks(info.ftLastAccessTime));
    return true;
}

bool StateOf(HANDLE file, FileState& state) {
    // The state first: asking for the type reads the first bytes on some systems (Wine), which
    // moves the access time.
    DWORD attributes = 0;
    std::int64_t accessedNs = 0;
    const bool known = IdentityOf(file, state.identity, attributes, accessedNs);
    const DWORD error = ::GetLastError();
    // Devices (NUL, COM1, CON) and pipes.
    if (const DWORD type = ::GetFileType(file); type != FILE_TYPE_DISK) {
        // Windows gives every device the same numbers: NUL and COM1.log would count as one.
        state = FileState{};
        state.identified = false;
        state.kind = type == FILE_TYPE_PIPE ? FileKind::Pipe : FileKind::Other;
        return true;
    }
    if (!known) {
        ::SetLastError(error);
        return false;
    }
    state.accessedNs = accessedNs;
    state.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0       ? FileKind::Folder
                 : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::Link
                                                                    : FileKind::Regular;
    return true;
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

// The name a handle's file has now, as the wide calls take it; empty where the system gives
// none.
std::wstring NameOf(HANDLE file) {
    std::wstring name(1024, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length + 1);
    }
}

// Names under which a replaced file's own parts are read and given back: named streams go by
// their own names (":name:$DATA").
constexpr const char* kBasic = "basic";        // FILE_BASIC_INFO: attributes, creation time
constexpr const char* kSecurity = "security";  // the DACL, self-relative

std::vector<std::string> StreamNames(HANDLE file) {
    std::vector<std::string> names;
    const std::wstring path = NameOf(file);
    if (path.empty()) return names;
    WIN32_FIND_STREAM_DATA stream{};
    HANDLE search = ::FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
    // A file system without named streams (FAT, and Wine) has none.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = stream.cStreamName;  // "::$DATA" is the file itself
        if (name != L"::$DATA") names.push_back(os::Utf8FromWide(name));
    } while (::FindNextStreamW(search, &stream));
    ::FindClose(search);
    return names;
}

// The bytes of one of the names above; false with the error where they cannot be read.
bool ValueOf(HANDLE file, const std::string& name, std::string& value) {
    if (name == kBasic) {
        FILE_BASIC_INFO basic{};
        if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
            return false;
        }
        value.assign(reinterpret_cast<const char*>(&basic), sizeof basic);
        return true;
    }
    if (name == kSecurity) {
        const Security rights = Security::Of(file, DACL_SECURITY_INFORMATION);
        if (!rights.Known()) {
            ::SetLastError(rights.Error() == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : rights.Error());
            return false;
        }
        const auto* bytes = static_cast<const char*>(rights.Descriptor());
        value.assign(bytes, ::GetSecurityDescriptorLength(const_cast<void*>(rights.Descriptor())));
        return true;
    }
    const HANDLE in = ::CreateFileW((NameOf(file) + os::WideFromUtf8(name)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    value.clear();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(in);
            ::SetLastError(error);
            return false;
        }
        if (got == 0) break;
        value.append(buffer.data(), got);
    }
    ::CloseHandle(in);
    return true;
}

bool SetStream(HANDLE file, const std::string& name, const std::string& value) {
    const HANDLE out = ::CreateFileW((NameOf(file) + os::WideFromUtf8(name)).c_str(), GENERIC_WRITE,
                                     0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD error = ERROR_SUCCESS;
    for (std::size_t at = 0; at < value.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(value.size() - at, 1 << 20));
        DWORD put = 0;
        if (!::WriteFile(out, value.data() + at, chunk, &put, nullptr) || put != chunk) {
            error = put != chunk && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL
                                                                      : ::GetLastError();
            break;
        }
        at += chunk;
    }
    if (!::CloseHandle(out) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

bool SetBasic(HANDLE file, const std::string& value) {
    if (value.size() != sizeof(FILE_BASIC_INFO)) return Failing(EINVAL, false);
    FILE_BASIC_INFO old{};
    std::memcpy(&old, value.data(), sizeof old);
    // Attributes (hidden, system, archive, not indexed) and the creation date stay the file's.
    FILE_BASIC_INFO now{};
    now.CreationTime = old.CreationTime;
    now.FileAttributes =
        old.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (now.FileAttributes == 0) now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &now, sizeof now) != FALSE;
}

bool SetSecurity(HANDLE file, const std::string& value) {
    std::string descriptor = value;
    const auto sd = static_cast<PSECURITY_DESCRIPTOR>(descriptor.data());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) ||
        !::GetSecurityDescriptorControl(sd, &control, &revision)) {
        return false;
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error = ::SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr,
                                          present ? dacl : nullptr, nullptr);
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return false;
    }
    return true;
}

// What a name leads to, opened for its attributes only (links followed): no sharing mode of
// another program stands in the way.
class LinkTarget {
public:
    explicit LinkTarget(const std::string& path)
        : handle_(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~LinkTarget() {
        if (Open()) ::CloseHandle(handle_);
    }
    LinkTarget(const LinkTarget&) = delete;
    LinkTarget& operator=(const LinkTarget&) = delete;

    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

SysError System::LastError() {
    const DWORD error = ::GetLastError();
    if (error == kOwnError) return SysError{t_ownCode, 0};
    return SysError{ErrnoOf(error), error};
}

IoError System::ErrorOf(SysError error, const std::string& operation, const std::string& path) {
    if (error.native == 0) return IoError(error.code, operation, path);
    return Win32Error(error.native, operation, path);
}

Handle System::Open(const std::string& path, File::Access access, Opening opening) {
    DWORD rights = access == File::Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (opening == Opening::Held) {
        // Held for a run: others may read it, nobody may write it until the run is over, and
        // it may be renamed over (the replacement); it is only ever read, the new bytes go to
        // a new file. A file another program has open for writing is refused here, with the
        // sharing violation.
        rights = GENERIC_READ;
        if (access == File::Access::ReadWrite) share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    }
    // Backup semantics open a folder too, so that it is refused as a folder, not as "denied".
    return Stored(::CreateFileW(SystemPath(path).c_str(), rights | READ_CONTROL, share, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

void System::Blocking(Handle) {}

Handle System::CreateNew(const std::string& path) {
    const TokenSids self = TokenSids::OfProcess();
    OwnerOnly security(self.User());
    // CREATE_NEW never opens an existing file or follows a link.
    return Stored(::CreateFileW(
        SystemPath(path).c_str(),
        GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
        security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle System::CreateUnnamed(const std::string&) {
    return Failing(EOPNOTSUPP, kNoHandle);
}

std::int64_t System::Read(Handle file, void* buffer, std::size_t count) {
    DWORD got = 0;
    if (!::ReadFile(Win(file), buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return got;
}

std::int64_t System::Write(Handle file, const void* buffer, std::size_t count) {
    DWORD put = 0;
    if (!::WriteFile(Win(file), buffer, static_cast<DWORD>(count), &put, nullptr)) return -1;
    return put;
}

bool System::Seek(Handle file, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(Win(file), to, nullptr, FILE_BEGIN) != FALSE;
}

bool System::Tell(Handle file, std::uint64_t& offset) {
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(Win(file), LARGE_INTEGER{}, &at, FILE_CURRENT)) return false;
    offset = static_cast<std::uint64_t>(at.QuadPart);
    return true;
}

bool System::Stat(Handle file, FileState& state) {
    return StateOf(Win(file), state);
}

bool System::StatName(const std::string& path, FileState& state) {
    // The name itself, not what a link there would lead to.
    const HANDLE file = ::CreateFileW(
        SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = StateOf(file, state);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!known) ::SetLastError(error);
    return known;
}

bool System::Sync(Handle file) {
    return ::FlushFileBuffers(Win(file)) != FALSE;
}

bool System::SyncRange(Handle, std::uint64_t, std::uint64_t, bool) {
    return Failing(ENOSYS, false);
}

bool System::Close(Handle file) {
    return ::CloseHandle(Win(file)) != FALSE;
}

// A rename made with MOVEFILE_WRITE_THROUGH is on disk when it returns; there is no folder to
// sync.
void System::SyncFolder(const std::string&) {}

Handle System::OpenReading(const std::string& path, bool& mayKeepAccessTime) {
    // Others may read it, rename or delete it, not write it while it is read; backup semantics
    // open a folder too, so that it is refused as a folder, not as "denied".
    const auto open = [&path](DWORD rights) {
        return ::CreateFileW(SystemPath(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    };
    mayKeepAccessTime = true;
    HANDLE file = open(GENERIC_READ | FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Allowed to read but not to touch the attributes: the access time may move.
        mayKeepAccessTime = false;
        file = open(GENERIC_READ);
    }
    return Stored(file);
}

bool System::HoldAccessTime(Handle file) {
    // All ones: reads through this handle leave the access time as it is.
    FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu};
    return ::SetFileTime(Win(file), nullptr, &keep, nullptr) != FALSE;
}

void System::RestoreAccessTime(Handle file, std::int64_t accessedNs) {
    // Only possible with the right to write the attributes.
    constexpr std::int64_t kTicksTo1970 = 116444736000000000;
    const std::int64_t ticks = accessedNs / 100 + kTicksTo1970;
    const FILETIME accessed{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    (void)::SetFileTime(Win(file), nullptr, &accessed, nullptr);
}

std::int64_t System::ReadAt(Handle file, std::uint64_t position, void* buffer, std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!::ReadFile(Win(file), buffer, static_cast<DWORD>(count), &got, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

// Named pipes live in a namespace of their own, \\.\pipe\NAME, and nowhere else.
bool System::IsPipe(const std::string& path) {
    if (path.size() <= 9) return false;
    std::string start = path.substr(0, 9);
    std::replace(start.begin(), start.end(), '/', '\\');
    std::transform(start.begin(), start.end(), start.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    });
    return start == "\\\\.\\pipe\\";
}

Handle System::OpenStream(const std::string& path) {
    // The client end of a named pipe (\\.\pipe\NAME); what else it is, Stat says.
    return Stored(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::int64_t System::ReadStream(Handle stream, void* buffer, std::size_t count) {
    DWORD got = 0;
    if (!::ReadFile(Win(stream), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        // The writer closed its end.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return got;
}

bool System::StandardOutputState(FileState& state) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK) {
        return false;
    }
    return StateOf(out, state);
}

std::int64_t System::WriteStandardOutput(const void* bytes, std::size_t count) {
    // The handle itself: the C runtime's text mode would turn LF into CR LF.
    DWORD put = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(count), &put,
                     nullptr)) {
        return -1;
    }
    return put;
}

bool System::ListFolder(const std::string& folder, std::vector<std::string>& names) {
    // Through the same path form as every other call (deep folders and names ending in a dot
    // or space as extended-length paths).
    std::wstring pattern = SystemPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty folder on some file systems (a drive's root): nothing to list.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
    }
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(os::Utf8FromWide(name));
        if (!::FindNextFileW(search, &found)) {
            error = ::GetLastError();
            break;
        }
    }
    ::FindClose(search);
    if (error == ERROR_NO_MORE_FILES) return true;
    ::SetLastError(error);
    return false;
}

Handle System::OpenFolder(Handle parent, const std::string& path) {
    // Held without FILE_SHARE_DELETE: nobody renames or removes the folder while the walk is
    // in it, so the names listed under its path are its own. An entry is opened as itself: a
    // reparse point there (a link, a junction) is refused, never followed.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (parent == kNoHandle ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE folder =
        ::CreateFileW(SystemPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return kNoHandle;
    BY_HANDLE_FILE_INFORMATION info{};
    int refusal = 0;
    if (!::GetFileInformationByHandle(folder, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(folder);
        ::SetLastError(error);
        return kNoHandle;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) refusal = ENOTDIR;
    if (parent != kNoHandle && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refusal = ELOOP;
    }
    if (refusal != 0) {
        ::CloseHandle(folder);
        return Failing(refusal, kNoHandle);
    }
    return Stored(folder);
}

// By its path: the held folder cannot be renamed meanwhile (OpenFolder).
bool System::ListHeldFolder(Handle, const std::string& path, std::vector<std::string>& names) {
    return ListFolder(path, names);
}

bool System::StatEntry(Handle, const std::string& path, bool follow, FileState& state) {
    if (!follow && StatName(path, state)) {
        // A link to a folder (or a junction) is a folder to StateOf: here it is a link.
        const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            state.kind = FileKind::Link;
        }
        return true;
    }
    if (follow) {
        const HANDLE file =
            ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const bool known = StateOf(file, state);
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            if (known) return true;
            ::SetLastError(error);
        }
    }
    // There, but not to be opened (a file the system itself holds): what the name shows, so
    // that working on it says why it cannot be done.
    const DWORD error = ::GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
        ::SetLastError(error);
        return false;
    }
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (follow && link) {
        ::SetLastError(error);
        return false;
    }
    state = FileState{};
    state.identified = false;
    state.kind = link && !follow                                           ? FileKind::Link
                 : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder
                                                                           : FileKind::Regular;
    return true;
}

// Windows goes by name; the folders above are held without FILE_SHARE_DELETE (OpenFolder), so
// nobody renames them meanwhile, and an entry that is a reparse point is refused.
bool System::MakeFolder(Handle, const std::string& path) {
    return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) != FALSE;
}

Handle System::OpenEntry(Handle, const std::string& path, EntryOpening how) {
    DWORD rights = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (how == EntryOpening::Append) {
        rights = FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_APPEND_DATA | SYNCHRONIZE;
        disposition = OPEN_ALWAYS;
    } else if (how == EntryOpening::CreateNew) {
        rights = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        disposition = CREATE_NEW;
    }
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), rights,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoHandle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(error);
        return kNoHandle;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(file);
        return Failing(ELOOP, kNoHandle);
    }
    return Stored(file);
}

bool System::RenameEntry(Handle, const std::string& from, const std::string& to, bool replace) {
    return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                         MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) !=
           FALSE;
}

bool System::RemoveEntry(Handle, const std::string& path) {
    return ::DeleteFileW(SystemPath(path).c_str()) != FALSE;
}

// The renames are written through (MOVEFILE_WRITE_THROUGH).
bool System::SyncHeldFolder(Handle) {
    return true;
}

bool System::LockWaiting(Handle file) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (::LockFileEx(Win(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

bool System::EffectiveUser(std::uint32_t&) {
    return Failing(ENOSYS, false);
}

std::string System::UserName(std::uint32_t) {
    return {};
}

bool System::Lock(Handle file) {
    // One byte far beyond any real end of file: it blocks no reader or writer of the data,
    // only whoever asks for the same lock.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (::LockFileEx(Win(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    // A file system without locks (some network shares) still gets the check before the
    // rename.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
    return false;
}

// Sharing modes refuse such a file when it is held.
int System::OpenForWriting(const std::string&) {
    return 0;
}

// Writers are kept out by the sharing mode while a file is held.
bool System::CoarseTimes(Handle) {
    return false;
}

Handle System::KeepOverRename(Handle) {
    return kNoHandle;
}

// The new file is open without sharing: the rename needs it closed.
Handle System::HoldOpen(Handle) {
    return kNoHandle;
}

bool System::RenamesOnlyClosedFiles() {
    return true;
}

bool System::KeepsReadOnlyFiles() {
    return true;
}

bool System::Rename(const std::string& from, const std::string& to) {
    return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool System::RenameNoReplace(const std::string& from, const std::string& to) {
    return ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                         MOVEFILE_WRITE_THROUGH) != FALSE;
}

// No step swaps two names: the check before the replacement is the last one.
bool System::ExchangeNames(const std::string&, const std::string&) {
    return Failing(ENOSYS, false);
}

bool System::Remove(const std::string& path) {
    return ::DeleteFileW(SystemPath(path).c_str()) != FALSE;
}

std::string System::OnDiskPath(const std::string& path) {
    const LinkTarget target(path);
    if (!target.Open()) return {};
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(target.Get(), final.data(),
                                                         static_cast<DWORD>(final.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            // Some systems (Wine) have no final name for long paths: the full name as given
            // still tells this file from others.
            std::error_code error;
            const auto full = std::filesystem::absolute(os::PathFromUtf8(path), error);
            return error ? path : os::Utf8FromPath(full);
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    return os::Utf8FromWide(FinalNameAsOpened(WithoutExtendedPrefix(final),
                                              WithoutExtendedPrefix(FullPath(SystemPath(path)))));
}

std::string System::WithStoredName(const std::string& path) {
    const std::size_t at = os::LastSeparator(path) + 1;  // 0 without a folder part
    const std::string name = path.substr(at);
    // A name with wildcards would be a search, not this entry.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("*?") != std::string::npos) {
        return path;
    }
    // Without wildcards the search finds the one entry of this name, in its stored spelling.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(SystemPath(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    ::FindClose(search);
    return path.substr(0, at) + os::Utf8FromWide(found.cFileName);
}

int System::RemoveUnheld(const std::string& path) {
    // A run's new file is open without any sharing until the rename: a sharing violation here
    // says a run holds it. Opened for nobody else, it goes when this handle closes.
    const HANDLE file =
        ::CreateFileW(SystemPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION ? 0 : -1;
    BY_HANDLE_FILE_INFORMATION info{};
    int result = 0;
    if (!::GetFileInformationByHandle(file, &info)) {
        result = -1;
    } else if ((info.dwFileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        result = SetDeleteOnClose(Stored(file), true) ? 1 : -1;
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(error);
    return result;
}

bool System::LinkUnnamed(Handle, const std::string&) {
    return Failing(EOPNOTSUPP, false);
}

bool System::SetDeleteOnClose(Handle file, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(Win(file), FileDispositionInfo, &disposition,
                                        sizeof disposition) != FALSE;
}

bool System::SameName(const std::string& a, const std::string& b) {
    return SameWideName(os::WideFromUtf8(a), os::WideFromUtf8(b));
}

bool System::SameFolder(const std::string& a, const std::string& b) {
    return SameWideName(FullPath(os::WideFromUtf8(a)), FullPath(os::WideFromUtf8(b)));
}

bool System::FreeSpace(const std::string& folder, std::uint64_t& bytes) {
    ULARGE_INTEGER toCaller{};
    std::wstring path = SystemPath(folder);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    if (!::GetDiskFreeSpaceExW(path.c_str(), &toCaller, nullptr, nullptr)) return false;
    bytes = toCaller.QuadPart;
    return true;
}

// Windows knows owners by security identifiers, not by numbers.
bool System::OwnerOf(const std::string&, std::uint32_t&) {
    return Failing(ENOSYS, false);
}

bool System::MayKeepOwner(Handle held, const FileIdentity&) {
    const Security old = Security::Of(Win(held), OWNER_SECURITY_INFORMATION);
    return !old.Known() || old.Owner() == nullptr || TokenSids::OfProcess().ActsAs(old.Owner());
}

bool System::KeepOwner(Handle newFile, Handle held, const FileIdentity&) {
    const Security old = Security::Of(Win(held), OWNER_SECURITY_INFORMATION);
    const Security now = Security::Of(Win(newFile), OWNER_SECURITY_INFORMATION);
    if (!old.Known() || !now.Known() || old.Owner() == nullptr || now.Owner() == nullptr) {
        return true;
    }
    if (::EqualSid(old.Owner(), now.Owner())) return true;
    // A group the user may make owner (Administrators) owned the file: so it stays.
    const DWORD error = ::SetSecurityInfo(Win(newFile), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          old.Owner(), nullptr, nullptr, nullptr);
    if (error == ERROR_SUCCESS) return true;
    ::SetLastError(error);
    return false;
}

// Named streams first, then attributes and times, the DACL last, as the mode on POSIX
// systems: the new file is owner-only until then.
std::int64_t System::ListAttributes(Handle file, char* list, std::size_t size) {
    std::string names;
    for (const std::string& stream : StreamNames(Win(file))) names += stream + '\0';
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(Win(file), FileBasicInfo, &basic, sizeof basic)) {
        names += std::string(kBasic) + '\0';
    }
    const Security rights = Security::Of(Win(file), DACL_SECURITY_INFORMATION);
    if (rights.Known()) {
        names += std::string(kSecurity) + '\0';
    } else if (rights.Error() != ERROR_NOT_SUPPORTED && rights.Error() != ERROR_SUCCESS) {
        ::SetLastError(rights.Error());
        return -1;
    }
    if (size == 0) return static_cast<std::int64_t>(names.size());
    if (size < names.size()) return Failing(ERANGE, std::int64_t{-1});
    std::memcpy(list, names.data(), names.size());
    return static_cast<std::int64_t>(names.size());
}

std::int64_t System::GetAttribute(Handle file, const std::string& name, void* value,
                                  std::size_t size) {
    std::string bytes;
    if (!ValueOf(Win(file), name, bytes)) return -1;
    if (size == 0) return static_cast<std::int64_t>(bytes.size());
    if (size < bytes.size()) return Failing(ERANGE, std::int64_t{-1});
    std::memcpy(value, bytes.data(), bytes.size());
    return static_cast<std::int64_t>(bytes.size());
}

bool System::SetAttribute(Handle file, const std::string& name, const void* value,
                          std::size_t size) {
    const std::string bytes(static_cast<const char*>(value), size);
    if (name == kBasic) return SetBasic(Win(file), bytes);
    if (name == kSecurity) return SetSecurity(Win(file), bytes);
    return SetStream(Win(file), name, bytes);
}

IoError System::AttributeNotKept(const std::string& name, SysError error, const std::string& path) {
    if (name == kBasic) return ErrorOf(error, "Attribute übertragen", path);
    if (name == kSecurity) return ErrorOf(error, "Rechte setzen", path);
    return IoError(IoReason::AttributesNotKept, EIO, "Attribute übertragen", path,
                   "Der Datenstrom „" + name + "“ lässt sich nicht übernehmen (" +
                       (error.native != 0 ? ReasonOf(error.native) : ErrorReason(error.code)) +
                       "); nichts wurde ersetzt");
}

bool System::SetMode(Handle file, std::uint32_t mode, ModeOf from) {
    // A replaced file's rights came with its DACL, and a key file stays its owner's alone; a
    // new file meant for others too takes what its folder gives (the usual Windows rights).
    if (from != ModeOf::NewFile || (mode & 077) == 0) return true;
    ACL empty{};
    ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    const DWORD error =
        ::SetSecurityInfo(Win(file), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &empty, nullptr);
    if (error == ERROR_SUCCESS || error == ERROR_NOT_SUPPORTED) return true;
    ::SetLastError(error);
    return false;
}

bool System::GetFlags(Handle, unsigned&) {
    return Failing(ENOTTY, false);
}

bool System::SetFlags(Handle, unsigned) {
    return Failing(ENOTTY, false);
}

unsigned System::UserFlags() {
    return 0;
}

// --- Links ---

bool System::ReadLink(const std::string& path, std::string& target) {
    const std::wstring wide = SystemPath(path);
    // Followed to the end: symbolic links, junctions and other name surrogates.
    const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Nothing there (also a dangling link: a new file goes where its name is) or not to be
        // looked at: the system's error says which.
        return false;
    }
    // Devices and pipes have no final name; they are refused when opened.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return Failing(EINVAL, false);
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
            return Failing(EINVAL, false);
        }
        ::SetLastError(error);
        return false;
    }
    final.resize(length);
    const std::wstring opened = WithoutExtendedPrefix(FullPath(wide));
    final = FinalNameAsOpened(WithoutExtendedPrefix(final), opened);
    // Without a link on the way the name stays as the user gave it.
    if (SameWideName(final, opened)) return Failing(EINVAL, false);
    target = os::Utf8FromWide(final);
    return true;
}

}  // namespace tresolin::io
