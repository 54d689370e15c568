// Storage key and key file loading over any bytes, with save/load round trips.
//   byte 0     bit 0: Cryptkey; bit 1: no storage key file at all
//   bytes 1-2  length of the storage key file (little endian)
//   then       the storage key file, then the key file
// A storage key file loads only when it is exactly 1028 bytes; any key file loads. Saving a
// loaded key writes the file as it was read, with the padding and filler of the layout (so a
// whole key file saves byte for byte as it was); loading that again gives the same tables.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "SharedComponent.h"
#include "tresolin/BaseCryption.h"
#include "tresolin/StorageKey.h"

namespace {

using namespace tresolin;
using fuzz::Bytes;
using fuzz::Require;

constexpr std::size_t kKeyFileSize = 65540;
constexpr std::size_t kAuxOffset = 32768;
constexpr std::size_t kTablesLength = 2048;
constexpr std::size_t kTrailerOffset = 65532;

// The file a key saves to after it was loaded from `read`: cut or padded with 162 to the
// layout's size, filler 162 wherever the layout has no tables.
Bytes AsSaved(const Bytes& read) {
    Bytes file(kKeyFileSize, kFillByte);
    std::copy_n(read.begin(), std::min(read.size(), kKeyFileSize), file.begin());
    std::fill(file.begin() + kTablesLength, file.begin() + kAuxOffset, kFillByte);
    std::fill(file.begin() + kAuxOffset + kTablesLength, file.begin() + kTrailerOffset, kFillByte);
    return file;
}

bool SameKeyFileParts(const TBaseCryption& a, const TBaseCryption& b) {
    return std::equal(a.KeyBlock().begin(), a.KeyBlock().begin() + kKeyTrailerOffset + 8,
                      b.KeyBlock().begin()) &&
           std::equal(a.AuxBlock().begin(), a.AuxBlock().begin() + kTablesLength,
                      b.AuxBlock().begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const bool cryptkey = (flags & 1) != 0;
    const bool storageKeyMissing = (flags & 2) != 0;
    const Bytes storageFile = in.Take(in.Word());
    const Bytes keyFile = in.Rest();
    fuzz::InputFolder folder;

    // The storage key file: exactly 1028 bytes load as they are; anything else, or no file,
    // is refused with the storage key's own error naming the path.
    const std::string storagePath = folder / "storage.key";
    if (!storageKeyMissing) fuzz::WriteFile(storagePath, storageFile);
    bool loaded = false;
    try {
        const StorageKeyBytes storageKey = LoadStorageKeyFile(storagePath);
        loaded = true;
        Require(std::equal(storageKey.begin(), storageKey.end(), storageFile.begin(),
                           storageFile.end()),
                "the storage key was read wrongly");
    } catch (const StorageKeyError& e) {
        Require(e.Path() == storagePath, "the storage key error names another path");
    }
    Require(
        loaded == (!storageKeyMissing && storageFile.size() == kStorageKeySize),
        loaded ? "a storage key of the wrong size or none loaded" : "a storage key was refused");

    // An unencrypted key is stored on drive A only: those names carry "A:".
    const std::string prefix = cryptkey ? "" : "A:";
    const std::string inputPath = folder / (prefix + "KEY20261215.cpr");
    const std::string savedPath = folder / (prefix + "saved.cpr");
    fuzz::WriteFile(inputPath, keyFile);

    // The components are made once with one storage key (see SharedComponent.h); the second
    // starts from another generated key.
    static fuzz::SharedComponent loading(fuzz::KeyFilesStorageKey());
    static fuzz::SharedComponent reloading(fuzz::KeyFilesStorageKey(), 12345);
    loading.StartInput();
    reloading.StartInput();
    TBaseCryption& first = loading.c;
    TBaseCryption& second = reloading.c;
    testing::ScriptedPlatform& platform = loading.platform;
    first.SetCryptkey(cryptkey);
    platform.ChooseFile(inputPath);
    first.LoadKey();
    Require(platform.messages.empty(), "loading a key file showed a box");
    Require(first.KeyDate() == "20261215", "the key's date is not taken from its name");
    Require(fuzz::ReadFile(inputPath) == keyFile, "loading changed the key file");
    const Bytes expected = AsSaved(keyFile);
    Require(std::equal(first.KeyBlock().begin() + kKeyTrailerOffset,
                       first.KeyBlock().begin() + kKeyTrailerOffset + 8,
                       expected.begin() + kTrailerOffset),
            "the trailer was not taken as it stands");
    if (!cryptkey) {
        Require(std::equal(first.KeyBlock().begin(), first.KeyBlock().begin() + kTablesLength,
                           expected.begin()) &&
                    std::equal(first.AuxBlock().begin(), first.AuxBlock().begin() + kTablesLength,
                               expected.begin() + kAuxOffset),
                "unencrypted tables were not taken as they stand");
    }

    // Filter 2 keeps the name exactly as chosen.
    platform.ChooseFile(savedPath, 2);
    first.SaveKey();
    Require(platform.messages.empty() && platform.questions.empty(),
            "saving a key file showed a box or asked");
    Require(fuzz::ReadFile(savedPath) == expected, "a loaded key does not save as it was read");

    second.SetCryptkey(cryptkey);
    reloading.platform.ChooseFile(savedPath);
    second.LoadKey();
    Require(reloading.platform.messages.empty(), "loading a saved key showed a box");
    Require(SameKeyFileParts(first, second), "a saved key loads as another key");

    Require(folder.Names().size() == (storageKeyMissing ? 2u : 3u),
            "a key file operation left a file behind");
    return 0;
}
