// Writes the fuzz targets' seed corpus: small inputs in each target's format, built from
// files the component itself makes, so the fuzzers start from real encrypted files and key
// files. Usage: fuzz_seeds OUTPUT_FOLDER (one subfolder per target is filled).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "DecryptInput.h"
#include "FuzzSupport.h"
#include "ScriptedPlatform.h"
#include "SharedComponent.h"
#include "tresolin/BaseCryption.h"

namespace {

using namespace tresolin;
using fuzz::Bytes;

const std::array<std::uint8_t, 8> kPositions = {3, 0, 255, 17, 1, 128, 9, 200};

Bytes PlainText() {
    const std::string line = "Tresolin: ein Brief, eine Tabelle, ein Bild. 0123456789\n";
    Bytes text;
    while (text.size() < 300) text.insert(text.end(), line.begin(), line.end());
    text.resize(300);
    return text;
}

// The plain text encrypted as the decryption target's component would encrypt it.
Bytes Encrypted(TKeyVersion version, bool extended, const Bytes& plain) {
    fuzz::InputFolder folder;
    const std::string path = folder / "file.bin";
    fuzz::WriteFile(path, plain);
    testing::ScriptedPlatform platform;
    TBaseCryption c(nullptr, StorageKeyBytes{}, platform);
    c.SetFileoption(TFunction::MANUAL);
    c.SetFileSource(path);
    c.SetKeyVersion(version);
    c.SetExtendedkey(extended);
    c.SetKeyDate("20261215");
    // Files without a header decrypt only when made with all positions 0.
    for (int t = 1; t <= 8; ++t) {
        c.KeyOption().SetPos(t, version == TKeyVersion::V130_1xx ? 0 : kPositions[t - 1]);
    }
    c.Encrypt();
    return fuzz::ReadFile(path);
}

// A key file saved by a component with its generated key.
Bytes SavedKeyFile(const StorageKeyBytes& storageKey, bool cryptkey) {
    fuzz::InputFolder folder;
    const std::string path = folder / (cryptkey ? "key.cpr" : "A:key.cpr");
    testing::ScriptedPlatform platform;
    platform.clockMs = 4242;
    TBaseCryption c(nullptr, storageKey, platform);
    c.SetCryptkey(cryptkey);
    platform.ChooseFile(path, 2);
    c.SaveKey();
    return fuzz::ReadFile(path);
}

Bytes KeyFilesInput(std::uint8_t flags, const Bytes& storageFile, const Bytes& keyFile) {
    Bytes out{flags, static_cast<std::uint8_t>(storageFile.size()),
              static_cast<std::uint8_t>(storageFile.size() >> 8)};
    out.insert(out.end(), storageFile.begin(), storageFile.end());
    out.insert(out.end(), keyFile.begin(), keyFile.end());
    return out;
}

Bytes BlockTransformInput(std::uint8_t flags, std::uint16_t length,
                          const std::vector<std::uint16_t>& blocks, const Bytes& key,
                          const Bytes& plain) {
    Bytes out{flags};
    out.insert(out.end(), kPositions.begin(), kPositions.end());
    out.insert(out.end(), {0x88, 1, 0xFF, 0xFF});  // state: counters 4 and 8 set, selector 2
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(blocks.size()));
    for (std::uint16_t b : blocks) {
        out.push_back(static_cast<std::uint8_t>(b));
        out.push_back(static_cast<std::uint8_t>(b >> 8));
    }
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
}

void Put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    fuzz::WriteFile((folder / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const Bytes plain = PlainText();
    const char* versionNames[] = {"v100", "v111", "v120", "v130"};

    Put(out / "probe_header", "plain", plain);
    Put(out / "probe_header", "empty", {});
    Put(out / "decrypt_in_place", "plain-v100",
        fuzz::EncodeDecryptInput(TKeyVersion::Ver100_110, false, plain));
    for (std::size_t v = 0; v < fuzz::kVersions.size(); ++v) {
        for (bool extended : {false, true}) {
            const Bytes file = Encrypted(fuzz::kVersions[v], extended, plain);
            const std::string name = std::string(versionNames[v]) + (extended ? "-M" : "-A");
            Put(out / "probe_header", name, file);
            Put(out / "decrypt_in_place", name,
                fuzz::EncodeDecryptInput(fuzz::kVersions[v], extended, file));
        }
    }
    // Stretched to just past a block boundary of the runs.
    Put(out / "decrypt_in_place", "v100-A-long",
        fuzz::EncodeDecryptInput(TKeyVersion::Ver100_110, false,
                                 Encrypted(TKeyVersion::Ver100_110, false, plain), 0, 1));
    Put(out / "decrypt_in_place", "v120-M-long",
        fuzz::EncodeDecryptInput(TKeyVersion::Ver120_129, true,
                                 Encrypted(TKeyVersion::Ver120_129, true, plain), 1, 5));

    const StorageKeyBytes storageKey = fuzz::KeyFilesStorageKey();
    const Bytes storageFile(storageKey.begin(), storageKey.end());
    Put(out / "key_files", "encrypted",
        KeyFilesInput(1, storageFile, SavedKeyFile(storageKey, true)));
    Put(out / "key_files", "unencrypted",
        KeyFilesInput(0, storageFile, SavedKeyFile(storageKey, false)));
    Put(out / "key_files", "short-no-storage-key", KeyFilesInput(3, {}, plain));

    testing::ScriptedPlatform platform;
    TBaseCryption c(nullptr, StorageKeyBytes{}, platform);
    const Bytes key(c.KeyBlock().begin(), c.KeyBlock().begin() + kKeyTrailerOffset + 8);
    Put(out / "block_transform", "reset", BlockTransformInput(0, 1000, {0, 257, 300}, key, plain));
    Put(out / "block_transform", "state-long",
        BlockTransformInput(15, 1200, {4096, 1, 65535}, key, plain));
    return 0;
}
