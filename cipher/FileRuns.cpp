// Encrypting and decrypting one file in place. The new form is written beside the source and
// takes the source's name in one atomic step only once it is complete and on disk, so the
// user's file survives a crash, a full disk or a failing device (see FileIO.h). In the stream
// modes the encrypted form goes to, or comes from, CryptStream instead.
//
// A run holds one block of the source in memory whatever the file's size, and lets the
// application handle its messages after every block.

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/FileFormat.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin {
namespace {

constexpr const char* kEncryptTitle = "Sichern der Datei ......";
constexpr const char* kEncryptFilter =
    "Textdatei (*.txt,*.doc)|*.txt;*.doc|Programme (*.exe,*.com)|*.exe;*.com|Alle Dateien "
    "(*.*)|*.*";
constexpr const char* kDecryptTitle = "Entsichern der Datei ......";
constexpr const char* kDecryptFilter =
    "Textdatei (*.txt,*doc)|*.txt;*.doc|Programme (*.exe,*.com)|*.exe;*.com|Alle Dateien "
    "(*.*)|*.*";
constexpr int kAllFilesFilter = 3;

}  // namespace

bool TBaseCryption::StreamMode() const {
    return fileoption_ == TFunction::AUTOSTREAM || fileoption_ == TFunction::MANUALSTREAM;
}

bool TBaseCryption::SettleRunNames(const char* dialogTitle, const char* dialogFilter,
                                   std::string& source, std::string& destination) {
    switch (fileoption_) {
        case TFunction::AUTO:
        case TFunction::AUTOSTREAM: {
            FileDialogRequest request;
            request.kind = DialogKind::Save;
            request.title = dialogTitle;
            request.filter = dialogFilter;
            request.filterIndex = kAllFilesFilter;
            const auto chosen = platform_.ExecuteFileDialog(request);
            if (!chosen) return false;
            source = chosen->fileName;
            destination = fileoption_ == TFunction::AUTO ? source : "ASTREAM";
            break;
        }
        case TFunction::MANUAL:
            source = FileSource();
            destination = source;
            break;
        case TFunction::MANUALSTREAM:
            source = FileSource();
            destination = "MSTREAM";
            break;
    }
    destination = fileformat::TemporaryName(destination);
    return true;
}

void TBaseCryption::SetRecordedKey(std::optional<RecordedKey> key) {
    const bool sameFile = key && recordedKey_ && key->keyFile == recordedKey_->keyFile;
    if (key && !sameFile) {
        recordedKeyDigest_ = records::DigestOfFile(
            keyfiles::ExistingNameIgnoringCase(key->keyFile).value_or(key->keyFile));
    }
    recordedKey_ = std::move(key);
}

void TBaseCryption::Encrypt() {
    const BusyGuard busy(*this);
    std::string source;
    std::string destination;
    if (!SettleRunNames(kEncryptTitle, kEncryptFilter, source, destination)) return;
    RunEncryption(source, destination, extendedkey_);
}

void TBaseCryption::Decrypt() {
    const BusyGuard busy(*this);
    std::string source;
    std::string destination;
    if (!SettleRunNames(kDecryptTitle, kDecryptFilter, source, destination)) return;
    RunDecryption(source, destination, extendedkey_);
}

void TBaseCryption::EncryptSource(const std::string& source, const std::string& destination,
                                  bool extended) {
    const BusyGuard busy(*this);
    RunEncryption(source, destination, extended);
}

void TBaseCryption::DecryptSource(const std::string& source, const std::string& destination,
                                  bool extended) {
    const BusyGuard busy(*this);
    RunDecryption(source, destination, extended);
}

namespace {

// What an in-place run of the component's own operations did, as those operations have always
// told it: a failure at the end of a run in the component's error box, a refusal or any other
// failure as the exception it is.
void Enact(TBaseCryption& component, const runs::Outcome& outcome) {
    using Kind = runs::Outcome::Kind;
    if (outcome.kind == Kind::Done) return;
    if (outcome.errorBox != 0) {
        component.ShowCryptionError(outcome.errorBox, outcome.error->what());
        return;
    }
    if (outcome.refusal == runs::Refusal::Protected) {
        throw ProtectedFileError(outcome.path, *outcome.match);
    }
    if (outcome.refusal == runs::Refusal::NotRecorded) {
        throw records::NotRecorded(outcome.path, *outcome.error);
    }
    if (outcome.error) throw *outcome.error;
}

runs::Request RequestOf(runs::Direction direction, const std::string& source,
                        const std::string& destination, bool extended) {
    runs::Request request;
    request.options.extended = extended;
    request.direction = direction;
    request.file = source;
    request.preferredName = destination;
    return request;
}

}  // namespace

void TBaseCryption::RunEncryption(const std::string& source, const std::string& destination,
                                  bool extended) {
    Enact(*this, runs::detail::RunMarkedBusy(
                     *this, RequestOf(runs::Direction::Encrypt, source, destination, extended)));
}

void TBaseCryption::RunDecryption(const std::string& source, const std::string& destination,
                                  bool extended) {
    Enact(*this, runs::detail::RunMarkedBusy(
                     *this, RequestOf(runs::Direction::Decrypt, source, destination, extended)));
}

}  // namespace tresolin
