// The storage key setting: where it is read from, and that a bad file is an error that names
// it rather than a silent fallback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StorageKey.h"
#include "os/System.h"
#include "support/ScratchFolder.h"

namespace tresolin {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullopt removes) the storage key variable of this process.
void SetStorageKeyVariable(const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(kStorageKeyEnvironment, value ? value->c_str() : "");
#else
    if (value) {
        setenv(kStorageKeyEnvironment, value->c_str(), 1);
    } else {
        unsetenv(kStorageKeyEnvironment);
    }
#endif
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    testing::WriteFileBytes(path, bytes);
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

class StorageKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.Path() + os::kPreferredSeparator;
        if (const char* v = std::getenv(kStorageKeyEnvironment)) saved = v;
        SetStorageKeyVariable(std::nullopt);
    }
    void TearDown() override { SetStorageKeyVariable(saved); }

    testing::ScratchFolder scratch;
    std::string dir;
    std::optional<std::string> saved;
};

TEST_F(StorageKeyTest, ReadsTheFileBesideTheProgramUnlessTheEnvironmentNamesAnother) {
    const auto beside = Pattern(kStorageKeySize, 1);
    const auto elsewhere = Pattern(kStorageKeySize, 2);
    WriteBytes(dir + "storage.key", beside);
    WriteBytes(dir + "other.key", elsewhere);

    EXPECT_EQ(StorageKeyPath(dir), dir + "storage.key");
    EXPECT_TRUE(std::equal(beside.begin(), beside.end(), LoadStorageKey(dir).begin()));

    SetStorageKeyVariable("");
    EXPECT_EQ(StorageKeyPath(dir), dir + "storage.key");

    SetStorageKeyVariable(dir + "other.key");
    EXPECT_EQ(StorageKeyPath(dir), dir + "other.key");
    EXPECT_TRUE(std::equal(elsewhere.begin(), elsewhere.end(), LoadStorageKey(dir).begin()));
    // An explicit file (the command line's choice) wins over the environment.
    EXPECT_TRUE(
        std::equal(beside.begin(), beside.end(), LoadStorageKeyFile(dir + "storage.key").begin()));
}

TEST_F(StorageKeyTest, WronglySizedFileIsAnErrorNamingPathAndSize) {
    for (const std::size_t size : {0u, 4u, 1027u, 1029u, 2056u}) {
        const std::string path = dir + "storage.key";
        WriteBytes(path, Pattern(size, 3));
        try {
            LoadStorageKey(dir);
            ADD_FAILURE() << "a key of " << size << " bytes was accepted";
        } catch (const StorageKeyError& e) {
            EXPECT_EQ(std::string(e.what()), "Speicherschlüssel hat die falsche Größe (" +
                                                 std::to_string(size) +
                                                 " Bytes statt 1028): " + path);
            EXPECT_EQ(e.Path(), path);
        }
    }
}

TEST_F(StorageKeyTest, MissingOrUnreadableFileIsAnErrorNamingThePath) {
    fs::create_directory(os::PathFromUtf8(dir + "folder.key"));
    for (const std::string& path :
         {dir + "storage.key", dir + "missing/x.key", dir + "folder.key"}) {
        SetStorageKeyVariable(path);
        try {
            LoadStorageKey(dir);
            ADD_FAILURE() << path << " was accepted";
        } catch (const StorageKeyError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Speicherschlüssel nicht lesbar: ", 0), 0u) << text;
            EXPECT_NE(text.find(path), std::string::npos) << text;
            EXPECT_EQ(e.Path(), path);
        }
    }
}

// The default key ships beside the programs; the test program is one of them.
TEST_F(StorageKeyTest, ShippedDefaultKeyLoadsAndIsNotAPlaceholder) {
    const std::string programDir = os::ProgramFolder();
    const StorageKeyBytes key = LoadStorageKey(programDir);
    const std::set<std::uint8_t> distinct(key.begin(), key.end());
    EXPECT_GT(distinct.size(), 200u);
}

}  // namespace
}  // namespace tresolin
