// The command line's own Windows file code on a real (Wine or Windows) file system: the file
// that --stdout and -o only read, and the folder walk of -r with reparse points.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileWalk.h"
#include "ReadingRun.h"
#include "support/ScratchFolder.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/Utf16.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::testing {
namespace {

namespace fs = std::filesystem;
using cli::ReadOnlyFile;
using io::IoError;

std::wstring Wide(const std::string& path) {
    return os::WideFromUtf8(path);
}

// Read, it stays readable for others but nobody can write it; it reads as it is, in pieces
// at any offset.
TEST(ReadOnlyFileTest, KeepsWritersAwayWhileItIsRead) {
    ScratchFolder dir;
    const std::string path = dir / "Übersicht ä€.bin";
    WriteFileBytes(path, PatternBytes(5000));
    ReadOnlyFile file(path);
    EXPECT_EQ(file.Size(), 5000u);

    const HANDLE reader = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    const HANDLE writer = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

    const Bytes expected = PatternBytes(5000);
    Bytes piece(1000);
    EXPECT_EQ(file.Read(4500, piece.data(), piece.size()), 500u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 500, expected.begin() + 4500));
    EXPECT_EQ(file.Read(5000, piece.data(), piece.size()), 0u);
    EXPECT_TRUE(file.Unchanged());
}

TEST(ReadOnlyFileTest, RefusesFoldersDevicesMissingFilesAndFilesBeingWritten) {
    ScratchFolder dir;
    fs::create_directory(os::PathFromUtf8(dir / "ordner"));
    WriteFileBytes(dir / "offen", {6});
    // Another program writes it right now: what would be read could be half old, half new.
    const HANDLE writer = ::CreateFileW(Wide(dir / "offen").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    const struct {
        std::string path;
        int code;
        const char* says;
    } cases[] = {
        {dir / "ordner", EISDIR, "Ist ein Verzeichnis"},
        {"NUL", EINVAL, "Keine gewöhnliche Datei"},
        {dir / "fehlt", ENOENT, "nicht gefunden"},
        {dir / "offen", EBUSY, "bearbeitet"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        try {
            ReadOnlyFile file(k.path);
            FAIL() << "not refused";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code().value(), k.code);
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Öffnen fehlgeschlagen"), std::string::npos);
        }
    }
    ::CloseHandle(writer);
}

// A walk goes into folders but not through a link to one, takes a link to a file as that
// file (once), and leaves out the key file by its identity whatever the spelling.
TEST(FolderWalkTest, SkipsLinksToFoldersAndTheKeyFile) {
    ScratchFolder dir;
    fs::create_directories(os::PathFromUtf8(dir / "baum\\unter"));
    fs::create_directories(os::PathFromUtf8(dir / "anderswo"));
    WriteFileBytes(dir / "baum\\b.txt", {1});
    WriteFileBytes(dir / "baum\\unter\\ä.txt", {2});
    WriteFileBytes(dir / "baum\\Schlüssel.cpr", {3});
    WriteFileBytes(dir / "anderswo\\fremd.txt", {4});
    // Wine says yes to CreateSymbolicLinkW and makes nothing; Windows needs a right for it.
    // (The command line cases walk links under Wine: POSIX links are reparse points there.)
    ::CreateSymbolicLinkW(Wide(dir / "baum\\verweis").c_str(), Wide(dir / "anderswo").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY);
    ::CreateSymbolicLinkW(Wide(dir / "baum\\zu-b.txt").c_str(), Wide(dir / "baum\\b.txt").c_str(),
                          0);
    const bool links =
        cli::NameTaken(dir / "baum\\verweis") && cli::NameTaken(dir / "baum\\zu-b.txt");

    const cli::WalkRules rules{true, io::FileIdOf(dir / "BAUM\\SCHLüSSEL.CPR"), {}};
    ASSERT_TRUE(rules.keyFile.has_value());
    const cli::FileList list = cli::CollectFiles({dir / "baum"}, rules);

    std::vector<std::string> names;
    for (const cli::ListedFile& file : list.files) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{dir / "baum\\b.txt", dir / "baum\\unter\\ä.txt"}));
    ASSERT_EQ(list.skipped.count(cli::SkipKind::KeyFile), 1u);
    EXPECT_EQ(list.skipped.at(cli::SkipKind::KeyFile).first, dir / "baum\\Schlüssel.cpr");
    EXPECT_TRUE(list.failures.empty());
    EXPECT_FALSE(cli::NameTaken(dir / "baum\\nichts"));
    if (links) {
        ASSERT_EQ(list.skipped.count(cli::SkipKind::LinkToFolder), 1u);
        EXPECT_EQ(list.skipped.at(cli::SkipKind::LinkToFolder).first, dir / "baum\\verweis");
    }
}

}  // namespace
}  // namespace tresolin::testing
