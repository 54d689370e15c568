#pragma once
// One component per process for a fuzz target: making one generates a key, which takes far
// longer than any input. Each input sets again every setting its checks depend on, and the
// records of the scripted platform are cleared before it.

#include <cstdint>

#include "ScriptedPlatform.h"
#include "tresolin/BaseCryption.h"

namespace tresolin::fuzz {

// The storage key of the key file target's components and of its seeds.
inline StorageKeyBytes KeyFilesStorageKey() {
    StorageKeyBytes key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return key;
}

struct SharedComponent {
    explicit SharedComponent(const StorageKeyBytes& storageKey = {}, std::uint32_t clockMs = 0)
        : platform(WithClock(clockMs)), c(nullptr, storageKey, platform) {}

    // Ready for the next input: nothing shown, asked or chosen yet.
    void StartInput() {
        platform.dialogAnswers.clear();
        platform.questionAnswers.clear();
        platform.messages.clear();
        platform.questions.clear();
        platform.dialogs.clear();
        platform.progress.clear();
        platform.pumpCount = 0;
    }

    testing::ScriptedPlatform platform;
    TBaseCryption c;

private:
    static testing::ScriptedPlatform WithClock(std::uint32_t clockMs) {
        testing::ScriptedPlatform p;
        p.clockMs = clockMs;
        return p;
    }
};

}  // namespace tresolin::fuzz
