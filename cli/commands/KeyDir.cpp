// which-key, decrypt -K, migrate -K and rekey -K: the key of a folder that opens each file,
// named only when certain.

#include "CommandRuns.h"
#include "ItemLoop.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EscapedName.h"
#include "Interrupt.h"
#include "Messages.h"
#include "WhichKey.h"
#include "Wording.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/RescueKeys.h"

namespace tresolin::cli {
namespace {

// Every key file of the -K folder of `keySettings`, each loaded once into a component of its own,
// set to the encoding of `encoding`. Keys that fail to load are named and left out.
std::vector<KeyCandidate> LoadKeyDir(Session& s, const KeySettings& keySettings,
                                     const EncodingSettings& encoding) {
    std::vector<KeyCandidate> keys;
    std::vector<std::string> paths;
    try {
        paths = KeyFilesIn(keySettings.keyDir);
    } catch (const std::exception&) {
        Report(s.platform, s.err, keySettings.keyDir, Tr("is not a readable folder"));
        return keys;
    }
    // The copies the window made of keys that were in no file are candidates too; they
    // are always encrypted with the storage key.
    std::vector<std::string> copies;
    const std::string rescueFolder = rescue::RescueFolder();
    if (!io::SameFile(io::FileIdOf(rescueFolder), io::FileIdOf(keySettings.keyDir))) {
        copies = rescue::Copies();
    }
    for (const std::string& path : paths) {
        auto component = std::make_unique<TBaseCryption>(nullptr, s.storageKey, s.platform,
                                                         TBaseCryption::FirstKey::None);
        component->SetFileoption(TFunction::MANUAL);
        component->SetExtendedkey(encoding.extended);
        if (s.LoadKey(*component, path, keySettings.plainKey, true) &&
            !s.RefuseUngeneratedKey(*component, path)) {
            keys.push_back({path, std::move(component), keySettings.plainKey});
        }
    }
    for (const std::string& path : copies) {
        auto component = std::make_unique<TBaseCryption>(nullptr, s.storageKey, s.platform,
                                                         TBaseCryption::FirstKey::None);
        component->SetFileoption(TFunction::MANUAL);
        component->SetExtendedkey(encoding.extended);
        if (s.LoadKey(*component, path, /*plain=*/false, true) && component->KeyLooksGenerated()) {
            keys.push_back({path, std::move(component), false});
        }
    }
    if (keys.empty()) Report(s.platform, s.err, keySettings.keyDir, Tr("holds no key file"));
    return keys;
}

void SayWhenContentIsNotJudged(Session& s, const ContentJudge& judge) {
    if (judge.Available()) return;
    s.err << ProgramLine(Tr("warning: this build has no content check (libmagic): only a key "
                            "that the date in a file's 36-byte header names is chosen"))
          << '\n'
          << std::flush;
}

}  // namespace

int RunWhichKey(Session& s, const KeySettings& keySettings, const WalkSettings& walk) {
    // which-key takes no encoding options: its keys are read for the default one.
    std::vector<KeyCandidate> keys = LoadKeyDir(s, keySettings, EncodingSettings{});
    if (keys.empty()) return kExitFailed;
    ContentJudge judge;
    SayWhenContentIsNotJudged(s, judge);
    KeyChooser chooser(std::move(keys), judge);
    bool allDone = true;
    const std::vector<std::string> files = s.ReadingFiles(walk, allDone);
    const auto name = [&](const std::string& file,
                          const std::string& fullName) -> std::optional<std::string> {
        const KeyChoice choice = chooser.Choose(fullName);
        s.out << (choice.key ? EscapedName(choice.key->path) : "-") << '\t' << choice.how << '\t'
              << EscapedName(file) << '\n'
              << std::flush;
        // Said on standard error too, and in the status: a script would otherwise take "-"
        // for a key's name. A file that is not encrypted needs no key.
        if (!choice.key && !choice.plain) {
            throw std::runtime_error(Fill(Tr("no key in %1 opens the file with certainty (%2)"),
                                          {EscapedName(keySettings.keyDir), choice.how}));
        }
        return std::nullopt;
    };
    return ForEachItem(s, files, allDone, name);
}

struct LegacyKeys::Keys {
    // -k: its key, loaded once.
    std::unique_ptr<TBaseCryption> single;
    // -K: the folder's keys and the judge that chooses among them.
    std::unique_ptr<ContentJudge> judge;
    std::unique_ptr<KeyChooser> chooser;
};

LegacyKeys::LegacyKeys() : keys_(std::make_unique<Keys>()) {}
LegacyKeys::~LegacyKeys() = default;

bool LegacyKeys::Load(Session& s) {
    if (!s.options.keyDir.empty()) {
        std::vector<KeyCandidate> keys = LoadKeyDir(s, s.options, s.options);
        if (keys.empty()) return false;
        if (s.options.check && !s.StartJudge()) return false;
        keys_->judge = std::make_unique<ContentJudge>();
        SayWhenContentIsNotJudged(s, *keys_->judge);
        keys_->chooser = std::make_unique<KeyChooser>(std::move(keys), *keys_->judge);
        return true;
    }
    keys_->single = s.NewComponent();
    keys_->single->SetKeyVersion(s.options.keyVersion);
    if (!s.LoadKey(*keys_->single, s.options.keyFile, s.options.plainKey, true)) return false;
    if (s.RefuseUngeneratedKey(*keys_->single, s.options.keyFile)) return false;
    if (s.options.check && !s.StartJudge()) return false;
    s.keyFileIdentity = io::FileIdOf(
        keyfiles::ExistingNameIgnoringCase(s.options.keyFile).value_or(s.options.keyFile));
    return true;
}

LegacyKey LegacyKeys::For(Session& s, const std::string& fullName) {
    LegacyKey key{keys_->single.get(), s.options.keyFile, s.options.plainKey};
    if (keys_->chooser) {
        const KeyChoice choice = keys_->chooser->Choose(fullName);
        if (!choice.key) {
            throw std::runtime_error(
                Fill(Tr("no key in %1 opens the file with certainty (%2); nothing was "
                        "changed"),
                     {EscapedName(s.options.keyDir), choice.how}));
        }
        key = {choice.key->component.get(), choice.key->path, choice.key->plainKey};
        key.component->SetKeyVersion(choice.version);
        key.component->SetExtendedkey(s.options.extended);
    }
    if (s.options.check) {
        if (auto refusal = s.UncheckedStart(*key.component, ReadFileStart(fullName)))
            throw std::runtime_error(*refusal);
    }
    key.component->SetRecordedKey(RecordedKeyOf(s, key.keyFile, key.plainKey));
    return key;
}

// decrypt -K: each file with the key that the folder names for it, or not at all.
int RunDecryptWithKeyDir(Session& s) {
    LegacyKeys keys;
    if (!keys.Load(s)) return kExitFailed;
    const InterruptGuard guard;
    const auto decrypt = [&](const std::string&,
                             const std::string& fullName) -> std::optional<std::string> {
        const LegacyKey key = keys.For(s, fullName);
        TBaseCryption& component = *key.component;
        s.ThrowUnlessDone(component,
                          runs::RunInPlace(component, s.InPlaceRequest(component, fullName, {})),
                          fullName);
        return Fill(Tr("decrypted with %1"), {EscapedName(key.keyFile)});
    };
    return ForEachItem(s, s.options.files, true, decrypt);
}

}  // namespace tresolin::cli
