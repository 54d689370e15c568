// The Windows file layer on a real (Wine or Windows) file system: runs in place under names a
// Windows user has, the refusals, another program or run holding the file, failing system
// calls at each step, a killed run, rights of key files and of replaced files, large offsets.

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "System.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedPlatform.h"
#include "support/TestKeys.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf16.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::testing {
namespace {

namespace fs = std::filesystem;
using io::IoError;
using io::ReplacementFile;

std::wstring Wide(const std::string& path) {
    return os::WideFromUtf8(path);
}

class RunFixture : public ::testing::Test {
protected:
    ScriptedPlatform platform;
    StorageKeyBytes storage = PatternStorageKey();
    TBaseCryption c{nullptr, storage, platform};
    ScratchFolder dir;

    void Run(bool encrypt, const std::string& path) {
        c.SetFileoption(TFunction::MANUAL);
        c.SetFileSource(path);
        if (encrypt) {
            c.Encrypt();
        } else {
            c.Decrypt();
        }
    }
};

// Names as Windows users have them: umlauts and signs outside any code page, forward
// slashes, folders deeper than the old 260-character limit; bytes that text mode would
// change (0x1A, CR LF).
TEST_F(RunFixture, EncryptsInPlaceAndDecryptsBackUnderWindowsNames) {
    const std::string deep = dir / std::string(120, 'a') + "\\" + std::string(120, 'b');
    fs::create_directories(os::PathFromUtf8(deep));
    const std::string cases[] = {
        dir / "Brief.txt",
        dir / "Übersicht ä€ 日本.txt",
        dir.Path() + "/vorwärts/Brief.txt",
        deep + "\\" + std::string(60, 'c') + ".bin",
    };
    fs::create_directory(os::PathFromUtf8(dir / "vorwärts"));
    Bytes plain = PatternBytes(300000, 3);
    for (std::size_t i = 0; i < plain.size(); i += 97) plain[i] = 0x1A;
    plain[10] = '\r';
    plain[11] = '\n';
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        ASSERT_GT(path.size(), 0u);
        WriteFileBytes(path, plain);
        const auto before =
            ScratchFolder::NamesIn(os::Utf8FromPath(os::PathFromUtf8(path).parent_path()));
        Run(true, path);
        const Bytes encrypted = ReadFileBytes(path);
        ASSERT_GE(encrypted.size(), 12u);
        EXPECT_EQ(encrypted[0], 'C');
        EXPECT_EQ(encrypted[1], 'P');
        EXPECT_NE(c.ProbeFileHeader(path), 0);
        Run(false, path);
        EXPECT_EQ(ReadFileBytes(path), plain);
        EXPECT_EQ(c.ProbeFileHeader(path), 0);
        EXPECT_EQ(ScratchFolder::NamesIn(os::Utf8FromPath(os::PathFromUtf8(path).parent_path())),
                  before);
    }
    EXPECT_TRUE(platform.messages.empty());
}

TEST(TemporaryNameTest, BackslashEndsAFolderName) {
    const struct {
        const char* name;
        const char* temporary;
    } cases[] = {
        {"C:\\Daten\\Brief.txt", "C:\\Daten\\Brief.TMP"},
        {"C:\\Daten\\Archiv.tar.gz", "C:\\Daten\\Archiv.tar.TMP"},
        {"C:\\Daten.alt\\Brief", "C:\\Daten.TMP"},
        {"C:/Daten\\Brief.txt", "C:/Daten\\Brief.TMP"},
        {"Brief.txt", "Brief.txt"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(fileformat::TemporaryName(k.name), k.temporary) << k.name;
    }
}

TEST(ProgramFolderTest, IsTheFolderOfThisProgram) {
    const std::string folder = os::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::string name = os::Utf8FromPath(fs::path(self).filename());
    EXPECT_TRUE(fs::exists(os::PathFromUtf8(folder + name))) << folder << name;
}

// A new file that must not replace anything keeps a file another program puts under its
// name meanwhile, and refuses a name that is taken from the start.
TEST(ReplacementFileTest, MustBeNewKeepsAFileMadeMeanwhile) {
    ScratchFolder dir;
    const std::string target = dir / "Ausgabe.bin";
    ReplacementFile::Options mustBeNew;
    mustBeNew.mustBeNew = true;
    {
        ReplacementFile r(target, mustBeNew);
        r.WriteAll(PatternBytes(3000, 1).data(), 3000);
        WriteFileBytes(target, PatternBytes(700, 2));
        try {
            r.Commit();
            FAIL() << "replaced";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EEXIST);
        }
    }
    EXPECT_EQ(ReadFileBytes(target), PatternBytes(700, 2));
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Ausgabe.bin"});
    try {
        ReplacementFile again(target, mustBeNew);
        FAIL() << "accepted an existing target";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    fs::remove(os::PathFromUtf8(target));
    {
        ReplacementFile r(target, mustBeNew);
        r.WriteAll(PatternBytes(3000, 1).data(), 3000);
        r.Commit();
    }
    EXPECT_EQ(ReadFileBytes(target), PatternBytes(3000, 1));
}

// --- Refusals ---

TEST(ReplacementFileTest, RefusesHardLinksFoldersDevicesReadOnlyAndFilesInUse) {
    ScratchFolder dir;
    WriteFileBytes(dir / "a", {1, 2, 3});
    ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "b").c_str(), Wide(dir / "a").c_str(), nullptr));
    fs::create_directory(os::PathFromUtf8(dir / "ordner"));
    WriteFileBytes(dir / "schreibgeschützt", {4, 5});
    ASSERT_TRUE(
        ::SetFileAttributesW(Wide(dir / "schreibgeschützt").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteFileBytes(dir / "offen", {6});
    // Another program writes it right now.
    const HANDLE writer = ::CreateFileW(Wide(dir / "offen").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    const struct {
        std::string path;
        int code;
        const char* says;
        io::IoReason reason;  // the same as on POSIX systems
    } cases[] = {
        {dir / "a", EMLINK, "harte Links", io::IoReason::SeveralLinks},
        {dir / "ordner", EISDIR, "Ist ein Verzeichnis", io::IoReason::NotRegularFile},
        {"NUL", EINVAL, "Keine gewöhnliche Datei", io::IoReason::NotRegularFile},
        {dir / "schreibgeschützt", EACCES, "schreibgeschützt", io::IoReason::ReadOnly},
        {dir / "offen", EBUSY, "bearbeitet", io::IoReason::Busy},
    };
    const auto before = dir.Names();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        try {
            ReplacementFile r(k.path, {});
            FAIL() << "not refused";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), k.code);
            EXPECT_EQ(e.Reason(), k.reason);
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
        }
    }
    ::CloseHandle(writer);
    ::SetFileAttributesW(Wide(dir / "schreibgeschützt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(dir / "a"), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFileBytes(dir / "schreibgeschützt"), (Bytes{4, 5}));
}

// Held for a run, the file can be read by anyone, written by nobody, and not be held by a
// second run; once let go, it can be held again.
// What stopped runs left is removed by the next look at the folder, but not the new file of a
// run at work: it is open without sharing until the rename.
TEST(LeftoversTest, ARunsNewFileIsKeptAndALeftoverRemoved) {
    ScratchFolder dir;
    const std::string target = dir / "Brief.txt";
    const std::string left = dir / ".~tresolin.Alt.txt.TMP";
    WriteFileBytes(target, PatternBytes(300, 1));
    WriteFileBytes(left, PatternBytes(200, 2));
    const Bytes fresh = PatternBytes(4000, 3);
    ReplacementFile r(target, {});
    r.WriteAll(fresh.data(), fresh.size());
    ASSERT_TRUE(fs::exists(os::PathFromUtf8(r.TempPath())));
    const io::Leftovers found = io::RemoveLeftovers(dir.Path());
    EXPECT_EQ(found.removed, std::vector<std::string>{left});
    EXPECT_EQ(found.held, std::vector<std::string>{r.TempPath()});
    EXPECT_TRUE(found.notRemoved.empty());
    r.Commit();
    EXPECT_EQ(ReadFileBytes(target), fresh);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"Brief.txt"});
}

TEST(HeldFileTest, KeepsWritersAndASecondRunAway) {
    ScratchFolder dir;
    const std::string path = dir / "brief.txt";
    WriteFileBytes(path, PatternBytes(1000));
    {
        io::HeldFile held = io::HeldFile::Open(path, io::File::Access::ReadWrite);
        try {
            io::HeldFile::Open(path, io::File::Access::ReadWrite);
            FAIL() << "second run not refused";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), EBUSY);
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        const HANDLE writer = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_EQ(ReadFileBytes(path), PatternBytes(1000));
    }
    io::HeldFile again = io::HeldFile::Open(path, io::File::Access::ReadWrite);
    EXPECT_EQ(again.Size(), 1000u);
}

// --- Failing system calls ---

enum class Call { Write, Flush, Close, Mark, Move };

class FaultyWin32Ops : public io::System {
public:
    FaultyWin32Ops(Call call, DWORD error) : call_(call), error_(error) {}

    std::int64_t Write(io::Handle file, const void* buffer, std::size_t count) override {
        return call_ == Call::Write ? Fail(std::int64_t{-1}) : System::Write(file, buffer, count);
    }
    bool Sync(io::Handle file) override {
        return call_ == Call::Flush ? Fail(false) : System::Sync(file);
    }
    bool Close(io::Handle file) override {
        // The handle goes in any case; only the report fails (the first close: the new file).
        const bool closed = System::Close(file);
        if (call_ == Call::Close && !closeFailed_) {
            closeFailed_ = true;
            return Fail(false);
        }
        return closed;
    }
    bool SetDeleteOnClose(io::Handle file, bool remove) override {
        return call_ == Call::Mark && !remove ? Fail(false)
                                              : System::SetDeleteOnClose(file, remove);
    }
    bool Rename(const std::string& from, const std::string& to) override {
        return call_ == Call::Move ? Fail(false) : System::Rename(from, to);
    }

private:
    template <typename T>
    T Fail(T result) {
        ::SetLastError(error_);
        return result;
    }
    Call call_;
    DWORD error_;
    bool closeFailed_ = false;
};

struct Fault {
    const char* name;
    Call call;
    DWORD error;
    int code;
};

class ReplacementFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(ReplacementFaultTest, TargetUnchangedAndNoLeftover) {
    const Fault& f = GetParam();
    ScratchFolder dir;
    const std::string target = dir / "brief.txt";
    WriteFileBytes(target, {1, 2, 3});
    const auto before = dir.Names();
    FaultyWin32Ops ops(f.call, f.error);
    {
        io::ScopedSystem scope(ops);
        try {
            ReplacementFile r(target, {});
            const Bytes fresh = PatternBytes(70000);
            r.WriteAll(fresh.data(), fresh.size());
            r.Commit();
            FAIL() << "no failure";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), f.code) << e.what();
        }
    }
    EXPECT_EQ(ReadFileBytes(target), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.Names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplacementFaultTest,
    ::testing::Values(Fault{"WriteDiskFull", Call::Write, ERROR_DISK_FULL, ENOSPC},
                      Fault{"WriteDevice", Call::Write, ERROR_IO_DEVICE, EIO},
                      Fault{"Flush", Call::Flush, ERROR_IO_DEVICE, EIO},
                      Fault{"Close", Call::Close, ERROR_IO_DEVICE, EIO},
                      Fault{"Unmark", Call::Mark, ERROR_ACCESS_DENIED, EACCES},
                      Fault{"Move", Call::Move, ERROR_ACCESS_DENIED, EACCES},
                      Fault{"MoveOtherVolume", Call::Move, ERROR_NOT_SAME_DEVICE, EXDEV}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// --- A run killed on the way ---

constexpr const char* kKillFolderVariable = "TRESOLIN_TEST_KILL_FOLDER";

// Run in a child process by the test below: starts a replacement and dies in the middle.
TEST(KilledRunChild, WritesHalfAndDies) {
    const char* folder = std::getenv(kKillFolderVariable);
    if (folder == nullptr) GTEST_SKIP() << "only as the child of KilledRunTest";
    ReplacementFile r(std::string(folder) + "\\brief.txt", {});
    const Bytes half = PatternBytes(500000);
    r.WriteAll(half.data(), half.size());
    ::TerminateProcess(::GetCurrentProcess(), 9);
}

TEST(KilledRunTest, LeavesNothingButTheFile) {
    ScratchFolder dir;
    WriteFileBytes(dir / "brief.txt", PatternBytes(1000, 5));
    const auto before = dir.Names();
    ASSERT_EQ(_putenv_s(kKillFolderVariable, dir.Path().c_str()), 0);
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=KilledRunChild.WritesHalfAndDies";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &child);
    _putenv_s(kKillFolderVariable, "");
    ASSERT_TRUE(started);
    ::WaitForSingleObject(child.hProcess, 60000);
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    EXPECT_EQ(status, 9u);
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(dir / "brief.txt"), PatternBytes(1000, 5));
}

// --- Rights ---

std::string DaclText(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "?";
    }
    wchar_t* text = nullptr;
    std::string result = "?";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = os::Utf8FromWide(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

std::string OwnerSid(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    if (::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "?";
    }
    wchar_t* text = nullptr;
    std::string result = "?";
    if (::ConvertSidToStringSidW(owner, &text)) {
        result = os::Utf8FromWide(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// Whom the DACL's entries name (the last field of each entry, "SY", "WD" or a SID).
std::set<std::string> DaclTrustees(const std::string& path) {
    const std::string text = DaclText(path);
    std::set<std::string> trustees;
    for (std::size_t open = text.find('('); open != std::string::npos;
         open = text.find('(', open + 1)) {
        const std::size_t close = text.find(')', open);
        const std::string entry = text.substr(open + 1, close - open - 1);
        trustees.insert(entry.substr(entry.find_last_of(';') + 1));
    }
    return trustees;
}

std::string UserSid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    std::string result;
    wchar_t* text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        result = os::Utf8FromWide(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return result;
}

// Gives `path` the DACL of `sddl` ("D:P(...)"), protected from the folder's; the system's error.
DWORD SetProtectedDacl(const std::string& path, const std::string& sddl) {
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                                &wanted, nullptr)) {
        return ::GetLastError();
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted);
    const DWORD error =
        ::SetNamedSecurityInfoW(Wide(path).data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(wanted);
    return error;
}

// A key file is its owner's alone: a DACL that lets the user in, and at most the system besides
// (Wine adds it), whatever the replaced file allowed.
TEST(RightsTest, KeyFileIsOwnerOnly) {
    ScratchFolder dir;
    const std::string key = dir / "schlüssel.cpr";
    WriteFileBytes(key, {9});
    ASSERT_EQ(SetProtectedDacl(key, "D:P(A;;FA;;;WD)"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(DaclText(key).find("WD"), std::string::npos) << DaclText(key);

    ReplacementFile::Options options;
    options.newFileMode = 0600;
    options.forceMode = true;
    {
        ReplacementFile r(key, options);
        const Bytes bytes = PatternBytes(65540);
        r.WriteAll(bytes.data(), bytes.size());
        r.Commit();
    }
    const std::string user = UserSid();
    ASSERT_FALSE(user.empty());
    const std::set<std::string> trustees = DaclTrustees(key);
    EXPECT_EQ(trustees.count(user), 1u) << DaclText(key);
    for (const std::string& trustee : trustees) {
        EXPECT_TRUE(trustee == user || trustee == "SY") << DaclText(key);
    }
    EXPECT_EQ(ReadFileBytes(key), PatternBytes(65540));
}

// Any other file keeps the rights it had: the DACL of the replaced file, set last.
TEST(RightsTest, ReplacedFileKeepsItsDacl) {
    ScratchFolder dir;
    const std::string path = dir / "brief.txt";
    WriteFileBytes(path, {1});
    ASSERT_EQ(SetProtectedDacl(path, "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;WD)"),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::string before = DaclText(path);
    ASSERT_NE(before.find("WD"), std::string::npos) << before;
    {
        ReplacementFile r(path, {});
        const Bytes bytes = PatternBytes(100);
        r.WriteAll(bytes.data(), bytes.size());
        r.Commit();
    }
    EXPECT_EQ(DaclText(path), before);
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(100));
}

// The new file would belong to the running user: another user's file is refused before
// anything is written.
TEST(RightsTest, FileOfAnotherUserIsRefused) {
    ScratchFolder dir;
    const std::string path = dir / "fremd.txt";
    WriteFileBytes(path, {1, 2});
    PSID other = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-1111-2222-3333-1234", &other));
    const DWORD set =
        ::SetNamedSecurityInfoW(Wide(path).data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                other, nullptr, nullptr, nullptr);
    ::LocalFree(other);
    if (set != ERROR_SUCCESS) GTEST_SKIP() << "cannot give a file to another user here: " << set;
    if (OwnerSid(path) != "S-1-5-21-1111-2222-3333-1234") {
        GTEST_SKIP() << "the file system keeps no other owner (Wine): " << OwnerSid(path);
    }
    const auto before = dir.Names();
    try {
        ReplacementFile r(path, {});
        FAIL() << "not refused";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code().value(), EPERM);
        EXPECT_NE(std::string(e.what()).find("anderen Benutzer"), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2}));
}

// Hidden and archive stay what they were.
TEST(RightsTest, ReplacedFileKeepsItsAttributes) {
    ScratchFolder dir;
    const std::string path = dir / "versteckt.txt";
    WriteFileBytes(path, {1});
    const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), wanted));
    ASSERT_EQ(::GetFileAttributesW(Wide(path).c_str()) & wanted, wanted);
    {
        ReplacementFile r(path, {});
        const Bytes bytes = PatternBytes(10);
        r.WriteAll(bytes.data(), bytes.size());
        r.Commit();
    }
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & wanted, wanted);
    EXPECT_EQ(ReadFileBytes(path), PatternBytes(10));
}

// A run lets its file go before the new one takes its place; what the file had must have been
// read before that. Encrypted and decrypted again by the component, a file keeps its hidden,
// system and archive attributes, its DACL (protected from the folder's) and its creation time.
// Wine keeps no DACL set on an existing file and no creation time of its own; what this file
// system does not keep is said and left unchecked.
TEST_F(RunFixture, RunsKeepRightsAttributesAndCreationTime) {
    struct Case {
        const char* name;
        std::string dacl;
        DWORD attributes;
    };
    const Case cases[] = {
        {"nur-ich.txt", "D:P(A;;FA;;;" + UserSid() + ")", FILE_ATTRIBUTE_ARCHIVE},
        {"versteckt.txt", "D:P(A;;FA;;;" + UserSid() + ")(A;;FR;;;WD)",
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
    };
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const Bytes plain = PatternBytes(5000, 9);
    const auto creationOf = [](const std::string& path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data);
        return (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
               data.ftCreationTime.dwLowDateTime;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = dir / test.name;
        WriteFileBytes(path, plain);
        EXPECT_EQ(SetProtectedDacl(path, test.dacl), static_cast<DWORD>(ERROR_SUCCESS));
        FILETIME created{};
        created.dwHighDateTime = 30000000;  // in 2009
        {
            const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(::SetFileTime(file, &created, nullptr, nullptr));
            ::CloseHandle(file);
        }
        ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), test.attributes));
        ASSERT_EQ(::GetFileAttributesW(Wide(path).c_str()) & kKept, test.attributes);
        const std::string dacl = DaclText(path);
        const std::uint64_t creation = creationOf(path);
        const bool daclHolds = dacl == test.dacl;
        const bool creationHolds = creation == std::uint64_t{30000000} << 32;
        if (!daclHolds) std::cerr << "this file system keeps no DACL set: " << dacl << '\n';
        if (!creationHolds) std::cerr << "this file system keeps no creation time set\n";
        const auto names = dir.Names();
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encrypted" : "decrypted");
            Run(encrypt, path);
            EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & kKept, test.attributes);
            if (daclHolds) {
                EXPECT_EQ(DaclText(path), dacl);
            }
            if (creationHolds) {
                EXPECT_EQ(creationOf(path), creation);
            }
            EXPECT_EQ(dir.Names(), names);
        }
        EXPECT_EQ(ReadFileBytes(path), plain);
    }
    EXPECT_TRUE(platform.messages.empty());
}

// --- Sizes beyond 32 bits ---

TEST(LargeFileTest, OffsetsBeyondFourGigabytes) {
    ScratchFolder dir;
    const std::string path = dir / "gross.bin";
    const std::uint64_t size = (5ull << 30) + 7;
    {
        // Sparse where the file system allows it: nothing is written but the end.
        const HANDLE file =
            ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(size - 7);
        ASSERT_TRUE(::SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file, "ENDE123", 7, &written, nullptr));
        ::CloseHandle(file);
    }
    io::HeldFile held = io::HeldFile::Open(path, io::File::Access::ReadWrite);
    EXPECT_EQ(held.Size(), size);
    char tail[7] = {};
    held.ReadExactly(size - 7, tail, sizeof tail);
    EXPECT_EQ(std::string(tail, sizeof tail), "ENDE123");
    EXPECT_THROW(held.ReadExactly(size - 6, tail, sizeof tail), IoError);
}

}  // namespace
}  // namespace tresolin::testing
