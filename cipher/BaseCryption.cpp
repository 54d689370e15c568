#include "tresolin/BaseCryption.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tresolin {
namespace {
// Shared by every component, as the error boxes are.
std::string g_errorCaption;
std::string g_errorText;
// Components of a batch work on threads of their own; the shared texts are written under it.
std::mutex g_errorTextsMutex;

constexpr const char* kLineEnd = "\n\r";  // the legacy boxes end lines with LF, then CR
}  // namespace

TBaseCryption::TBaseCryption(TComponent* owner, const StorageKeyBytes& storageKey,
                             Platform& platform, FirstKey firstKey)
    : TComponent(owner), platform_(platform) {
    keyOption_ = std::make_unique<TBaseCryptionPos>();
    about_ = "1.0.3.51";
    cryptStream_ = std::make_unique<TMemoryStream>();
    keyVersion_ = TKeyVersion::Ver100_110;
    // Every component holds a key from the moment it exists, unless its caller loads one first.
    if (firstKey == FirstKey::Generate) SetKeyGenerate(true);
    // Tables 1..4 of the storage key, then its four further bytes as trailer bytes 1..4.
    std::copy_n(storageKey.begin(), 4 * kKeyTableSize, storageKey_.begin());
    std::copy_n(storageKey.begin() + 4 * kKeyTableSize, 4, storageKey_.begin() + kKeyTrailerOffset);
    const std::lock_guard lock(g_errorTextsMutex);
    g_errorCaption = "SELF TCryption Component - Error";
}

TBaseCryption::~TBaseCryption() = default;

void TBaseCryption::SetName(const std::string& name) {
    TComponent::SetName(name);
    const std::lock_guard lock(g_errorTextsMutex);
    g_errorCaption = name + " Component - Error";
}

void TBaseCryption::Loaded() {
    TComponent::Loaded();
}

void TBaseCryption::SetFileoption(TFunction value) {
    if (value == fileoption_) return;
    fileoption_ = value;
    const bool stream = value == TFunction::AUTOSTREAM || value == TFunction::MANUALSTREAM;
    typeOfSource_ = stream ? TSourceType::StreamSource : TSourceType::FileSource;
    typeOfDestination_ =
        stream ? TDestinationType::StreamDestination : TDestinationType::FileDestination;
}

std::string TBaseCryption::FileSource() {
    if (fileoption_ == TFunction::MANUAL || fileoption_ == TFunction::MANUALSTREAM) {
        return fileSource_;
    }
    // The dialog modes choose their own file; a name set beforehand is dropped.
    fileSource_.clear();
    return "..not use";
}

void TBaseCryption::SetSetkeypos(TKeyGenerate value) {
    if (value == TKeyGenerate::SETPOSITION) ApplyKeyPositions();
}

void TBaseCryption::SetScheduleState(const std::array<std::uint8_t, 8>& counters,
                                     std::int32_t selector, std::int32_t stepIndex) {
    // The byte steps index a turn of 0..256 from -1, and add 1 to the selector: anything
    // else would read outside the key or overflow.
    if (stepIndex < -1 || stepIndex > 256) {
        throw std::out_of_range("StepIndex außerhalb von -1..256");
    }
    if (selector == std::numeric_limits<std::int32_t>::min() ||
        selector == std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("Selector außerhalb des zulässigen Bereichs");
    }
    turnCounters_ = counters;
    selector_ = selector;
    stepIndex_ = stepIndex;
}

const std::string& TBaseCryption::ErrorCaption() {
    return g_errorCaption;
}
const std::string& TBaseCryption::ErrorText() {
    return g_errorText;
}

TBaseCryption::CryptionError TBaseCryption::CryptionErrorOf(int code) {
    static constexpr const char* kIoFirstLine = "ACHTUNG ein IO-Fehler wurde verursacht!";
    static constexpr const char* kCheckAccess =
        "Bitte prüfen Sie, ob ein anderes Programm noch einen Zugriff hat.";
    std::string first;
    std::string second;
    std::string third;
    // Front ends that do not speak German word the box by its reason.
    std::optional<MessageReason> reason;
    switch (code) {
        case 2:
            reason = MessageReason::DriveRule;
            first = "Tresolin darf nur auf einer Diskette unverschlüsselt abgelegt werden !!";
            second =
                "Bitte eine andere Einstellung wählen oder den Parameter Cryptkey einschalten.";
            break;
        case 3:
            reason = MessageReason::OriginalNotClosed;
            first = kIoFirstLine;
            second = "Fehler beim schließen oder löschen der Originaldatei.";
            third = kCheckAccess;
            break;
        case 4:
            reason = MessageReason::NewFileNotRenamed;
            first = kIoFirstLine;
            second =
                "Fehler beim schließen oder umbennenen der neuen verschlüsselten Originaldatei.";
            third = kCheckAccess;
            break;
        default:
            break;
    }
    return {first + kLineEnd + second + third + kLineEnd, reason};
}

void TBaseCryption::ShowCryptionError(int code, const std::string& systemReason) {
    const auto [text, reason] = CryptionErrorOf(code);
    std::string caption;
    {
        const std::lock_guard lock(g_errorTextsMutex);
        g_errorText = text;
        caption = g_errorCaption;
    }
    platform_.ShowMessageAbout(caption, text, {reason, {}, systemReason});
}

}  // namespace tresolin
