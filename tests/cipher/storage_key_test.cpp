// The storage key setting: where it is read from, and that a bad file is an error that names
// it rather than a silent fallback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/ScratchFolder.h"
#include "tresolin/StorageKey.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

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

// A relative path as this system writes it.
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', os::kPreferredSeparator);
    return path;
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

#ifdef _WIN32
// Wherever the program is, the installed storage key is the machine's, in %ProgramData%.
TEST(InstalledConfigDirTest, IsTheMachinesProgramDataFolder) {
    const char* programData = std::getenv("ProgramData");
    ASSERT_NE(programData, nullptr);
    for (const std::string programDir : {"C:\\Program Files\\Tresolin\\", "D:\\Tools\\", ".\\"}) {
        EXPECT_EQ(InstalledConfigDir(programDir), std::string(programData) + "\\Tresolin\\")
            << programDir;
    }
}

// The storage key of the machine, put aside while a test puts its own there.
class MachineStorageKey {
public:
    MachineStorageKey() : path_(InstalledConfigDir({}) + kStorageKeyFileName) {
        std::error_code ec;
        fs::create_directories(os::PathFromUtf8(InstalledConfigDir({})), ec);
        if (fs::exists(os::PathFromUtf8(path_))) {
            fs::rename(os::PathFromUtf8(path_), os::PathFromUtf8(path_ + ".test-aside"));
            aside_ = true;
        }
    }
    ~MachineStorageKey() {
        std::error_code ec;
        fs::remove(os::PathFromUtf8(path_), ec);
        if (aside_)
            fs::rename(os::PathFromUtf8(path_ + ".test-aside"), os::PathFromUtf8(path_), ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool aside_ = false;
};
#else
TEST(InstalledConfigDirTest, FollowsThePrefixOfTheProgramsFolder) {
    const std::vector<std::pair<std::string, std::string> > cases = {
        {"/usr/bin/", "/etc/tresolin/"},
        {"/usr/local/bin/", "/usr/local/etc/tresolin/"},
        {"/opt/tresolin/bin/", "/opt/tresolin/etc/tresolin/"},
        {"/tmp/root/usr/bin/", "/tmp/root/etc/tresolin/"},
        {"/tmp/user/bin/", "/tmp/user/etc/tresolin/"},
    };
    for (const auto& [programDir, expected] : cases) {
        EXPECT_EQ(InstalledConfigDir(programDir), Native(expected)) << programDir;
    }
}
#endif

// An installed tree unpacked under `dir`: the program in usr/bin/, its configuration in etc/
// (on Windows the machine's %ProgramData%\Tresolin, its own key put aside meanwhile).
class StorageKeyPlacesTest : public StorageKeyTest {
protected:
    void SetUp() override {
        StorageKeyTest::SetUp();
        programDir = dir + Native("usr/bin/");
        fs::create_directories(programDir);
        fs::create_directories(dir + "etc/tresolin");
    }
    std::string Beside() const { return programDir + "storage.key"; }
#ifdef _WIN32
    std::string Installed() const {
        return machineKey.Path();
    }
    MachineStorageKey machineKey;
#else
    std::string Installed() const {
        return dir + Native("etc/tresolin/storage.key");
    }
#endif

    std::string programDir;
};

TEST_F(StorageKeyPlacesTest, ChoiceEnvironmentBesideThenInstalled) {
    const auto chosen = Pattern(kStorageKeySize, 10);
    const auto configured = Pattern(kStorageKeySize, 11);
    const auto beside = Pattern(kStorageKeySize, 12);
    const auto installed = Pattern(kStorageKeySize, 13);
    WriteBytes(dir + "chosen.key", chosen);
    WriteBytes(dir + "configured.key", configured);
    WriteBytes(Installed(), installed);
    const auto loads = [&](const std::vector<std::uint8_t>& expected, const std::string& choice) {
        const StorageKeyBytes key = LoadStorageKey(programDir, choice);
        return std::equal(expected.begin(), expected.end(), key.begin());
    };

    EXPECT_TRUE(loads(installed, ""));
    EXPECT_EQ(StorageKeyPath(programDir), Installed());
    WriteBytes(Beside(), beside);
    EXPECT_TRUE(loads(beside, ""));
    EXPECT_EQ(StorageKeyPath(programDir), Beside());
    SetStorageKeyVariable(dir + "configured.key");
    EXPECT_TRUE(loads(configured, ""));
    EXPECT_TRUE(loads(chosen, dir + "chosen.key"));
}

TEST_F(StorageKeyPlacesTest, NoFileAnywhereNamesEveryPlaceTried) {
    try {
        LoadStorageKey(programDir);
        ADD_FAILURE() << "loaded a storage key from nowhere";
    } catch (const StorageKeyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Speicherschlüssel nicht gefunden, gesucht: " + Beside() + ", " + Installed());
        EXPECT_EQ(e.Path(), Beside());
    }
}

// A broken file is reported, not silently passed over for a key that may be another one.
TEST_F(StorageKeyPlacesTest, UnusableFileIsAnErrorEvenWhenALaterPlaceHoldsAKey) {
    WriteBytes(Installed(), Pattern(kStorageKeySize, 14));
    WriteBytes(Beside(), Pattern(kStorageKeySize - 1, 15));
    EXPECT_THROW(LoadStorageKey(programDir), StorageKeyError);
    SetStorageKeyVariable(dir + "missing.key");
    try {
        LoadStorageKey(programDir);
        ADD_FAILURE() << "a missing configured file was passed over";
    } catch (const StorageKeyError& e) {
        EXPECT_EQ(e.Path(), dir + "missing.key");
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
