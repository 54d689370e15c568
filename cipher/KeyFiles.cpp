// Key files: saving the key to a file and loading it back.
//
// A key file is 65540 bytes with no header, signature or checksum:
//   0 ..  2047   KeyTable 1..8, 256 bytes each     (encrypted when Cryptkey is on)
//   2048 .. 32767  filler 0xA2
//   32768 .. 34815 AuxBlock tables 1..8             (encrypted when Cryptkey is on)
//   34816 .. 65531 filler 0xA2
//   65532 .. 65539 KeyTrailer bytes 1..8, always plain
// With Cryptkey on the 4096 table bytes are one cipher stream keyed with StorageKey, taken
// column by column: for j = 0..255, byte j of KeyTable 1..8, then of AuxBlock table 1..8.
// Nothing in the file says whether it is encrypted; it must be read with the setting it was
// written with, and any file loads as a key.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/RescueKeys.h"
#include "tresolin/io/FileIO.h"
#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin {
namespace {

using keyfiles::kKeyFileSize;
constexpr std::size_t kAuxTablesOffset = 32768;
constexpr std::size_t kTrailerOffsetInFile = 65532;
constexpr std::size_t kTablesPerColumn = 16;  // KeyTable 1..8, then AuxBlock tables 1..8

constexpr const char* kKeyFileFilter = "Tresolin (*.cpr)|*.cpr|Alle Dateien (*.*)|*.*";
constexpr const char* kSaveTitle = "Tresolin auf ein Medium speichern";
constexpr const char* kLoadTitle = "Tresolin laden vom Medium.";
constexpr const char* kReplaceCaption = "Warnung";
constexpr const char* kOtherKeyQuestion =
    "ACHTUNG: Die Datei\r\n\r\n%1\r\n\r\nenthält einen anderen Schlüssel als den aktuellen. "
    "Wird sie ersetzt, ist dieser Schlüssel verloren, und alle Dateien, die mit ihm "
    "verschlüsselt wurden, lassen sich nicht mehr entschlüsseln.\r\n\r\nTrotzdem ersetzen?";

// The first kKeyFileSize + 1 bytes of an existing file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ExistingBytes(const std::string& path) {
    try {
        io::File file = io::File::OpenExisting(path, io::File::Access::ReadOnly);
        std::vector<std::uint8_t> bytes(kKeyFileSize + 1);
        bytes.resize(file.Read(bytes.data(), bytes.size()));
        file.Close();
        return bytes;
    } catch (const io::IoError&) {
        return std::nullopt;
    }
}

// Where byte j of stream table t (1..16) lives in the key file.
constexpr std::size_t FileOffset(std::size_t t, std::size_t j) {
    return t <= 8 ? (t - 1) * kKeyTableSize + j : kAuxTablesOffset + (t - 9) * kKeyTableSize + j;
}

// Where byte j of stream table t lives in KeyBlock (t 1..8) or AuxBlock (t 9..16).
constexpr std::size_t BlockOffset(std::size_t t, std::size_t j) {
    return (t <= 8 ? t - 1 : t - 9) * kKeyTableSize + j;
}

// Unencrypted keys belong on a floppy disk, encrypted ones never do.
bool DriveRuleRefuses(const std::string& fileName, bool cryptkey, bool saving) {
    const bool onDriveA = keyfiles::IsOnDriveA(fileName);
    if (onDriveA) return cryptkey;
    return saving && !cryptkey;
}

}  // namespace

void TBaseCryption::ResetKeyFileSchedule(bool encrypted) {
    if (encrypted) {
        workKey_ = storageKey_;
        ResetSchedule();
    } else {
        ResetWorkingKey();
    }
}

FileDialogRequest TBaseCryption::KeyFileDialogRequest(DialogKind kind, const std::string& title,
                                                      const std::string& fileName) {
    FileDialogRequest request;
    request.kind = kind;
    request.title = title;
    request.filter = kKeyFileFilter;
    request.filterIndex = 1;
    // Not created when missing: the dialog then opens wherever the platform falls back to.
    request.initialDir = platform_.ProgramDir() + "KEY/";
    request.fileName = fileName;
    request.defaultExt.clear();
    return request;
}

bool TBaseCryption::ConfirmKeyFileDialog(const FileDialogRequest& request,
                                         const std::optional<FileDialogResult>& result,
                                         TBaseLoadSaveDialog& record) {
    if (!result) return false;
    record.DefaultExt = request.defaultExt;
    record.FileEditStyle = 0;
    record.FileName = result->fileName;
    record.Files = nullptr;
    record.Filter = request.filter;
    record.FilterIndex = result->filterIndex;
    record.HistoryList = nullptr;
    record.InitialDir = request.initialDir;
    record.Options = 0;
    record.Title = request.title;
    return true;
}

bool TBaseCryption::ExecuteSaveKeyDialog(TBaseLoadSaveDialog& record,
                                         const std::string& proposedName) {
    record = TBaseLoadSaveDialog{};
    const FileDialogRequest request =
        KeyFileDialogRequest(DialogKind::Save, kSaveTitle, proposedName);
    return ConfirmKeyFileDialog(request, platform_.ExecuteFileDialog(request), record);
}

bool TBaseCryption::ExecuteLoadKeyDialog(TBaseLoadSaveDialog& record) {
    record = TBaseLoadSaveDialog{};
    const FileDialogRequest request = KeyFileDialogRequest(DialogKind::Open, kLoadTitle, "");
    return ConfirmKeyFileDialog(request, platform_.ExecuteFileDialog(request), record);
}

KeyFileOutcome TBaseCryption::SaveKey() {
    using Kind = KeyFileOutcome::Kind;
    const BusyGuard busy(*this);

    // The new date name stays even when the user backs out below.
    keyDate_ = keyfiles::KeyDateFromShortDate(platform_.ShortDateToday());

    TBaseLoadSaveDialog record;
    if (!ExecuteSaveKeyDialog(record, "KEY" + keyDate_)) return {Kind::Cancelled, {}, {}};

    const std::string& chosen = record.FileName;
    std::string name = chosen;
    if (record.FilterIndex == 1 && keyfiles::UpperAscii(name).find(".CPR") == std::string::npos) {
        name += ".CPR";
    }
    // Asked about N.cpr even when ".CPR" is appended or not at all: a name typed with its
    // extension is replaced without a question. A file that differs only in letter case
    // counts as existing; when it is not the file about to be replaced, the question names it.
    const std::vector<std::string> existing = keyfiles::CaseVariants(chosen + ".cpr");
    if (!existing.empty()) {
        std::string named = chosen + ".cpr";
        if (std::find(existing.begin(), existing.end(), named) == existing.end() &&
            std::find(existing.begin(), existing.end(), name) == existing.end()) {
            named = existing.front();
        }
        const std::string question = "ACHTUNG die folgende Datei exsistiert bereits.\r\n\r\n" +
                                     named + "\r\n\r\nSoll Sie ersetzt werden?";
        // Only an explicit Ja replaces: Escape or the close box keep the file.
        if (platform_.AskYesNoAbout(kReplaceCaption, question,
                                    {MessageReason::KeyFileExists, named, {}}) != Answer::Yes) {
            return {Kind::Declined, named, MessageReason::KeyFileExists};
        }
    }
    if (DriveRuleRefuses(name, cryptkey_, /*saving=*/true)) {
        ShowCryptionError(2);
        return {Kind::Refused, name, MessageReason::DriveRule};
    }

    const std::vector<std::uint8_t> buffer = KeyFileBytes(cryptkey_);

    // Whatever the dialog and the question above made of the name, a file that holds another
    // key is never replaced unasked: it may be the only key of a user's files. The same key
    // written again gives the same bytes and needs no question.
    for (const std::string& existingName : keyfiles::CaseVariants(name)) {
        const auto existingBytes = ExistingBytes(existingName);
        if (existingBytes && *existingBytes == buffer) continue;
        std::string question = kOtherKeyQuestion;
        // Put together rather than replaced in place, which mingw's GCC 12 misreads
        // (-Wrestrict).
        if (const auto at = question.find("%1"); at != std::string::npos) {
            question = question.substr(0, at) + existingName + question.substr(at + 2);
        }
        if (platform_.AskYesNoAbout(kReplaceCaption, question,
                                    {MessageReason::KeyFileHoldsOtherKey, existingName, {}}) !=
            Answer::Yes) {
            return {Kind::Declined, existingName, MessageReason::KeyFileHoldsOtherKey};
        }
        break;
    }

    // Written under exactly the chosen name: where letter case counts, a file that differs
    // only in case is another file and stays. The key is a secret, so the file is the
    // owner's alone, and it only takes the old file's place once it is complete.
    io::ReplacementFile::Options options;
    options.newFileMode = 0600;
    options.forceMode = true;
    io::ReplacementFile file(name, options);
    file.WriteAll(buffer.data(), buffer.size());
    file.Commit();
    keyFileName_ = name;
    return {Kind::Written, name, {}};
}

std::vector<std::uint8_t> TBaseCryption::KeyFileBytes(bool encrypted) {
    std::vector<std::uint8_t> buffer(kKeyFileSize, kFillByte);
    ResetKeyFileSchedule(encrypted);
    for (std::size_t j = 0; j < kKeyTableSize; ++j) {
        for (std::size_t t = 1; t <= kTablesPerColumn; ++t) {
            const std::uint8_t plain =
                t <= 8 ? keyBlock_[BlockOffset(t, j)] : auxBlock_[BlockOffset(t, j)];
            buffer[FileOffset(t, j)] = encrypted ? EncryptByte(plain) : plain;
        }
    }
    for (std::size_t k = 0; k < 8; ++k) {
        buffer[kTrailerOffsetInFile + k] = keyBlock_[kKeyTrailerOffset + k];
    }
    return buffer;
}

std::string TBaseCryption::SaveRescueCopy() {
    const BusyGuard busy(*this);
    const std::uint32_t ms = platform_.MillisecondsSinceMidnightUtc();
    const std::tm local = os::LocalTime(std::time(nullptr));
    return rescue::SaveCopy(local, static_cast<int>(ms % 1000), keyDate_,
                            KeyFileBytes(/*encrypted=*/true));
}

bool TBaseCryption::KeyLooksGenerated() const {
    for (std::size_t t = 0; t < 8; ++t) {
        if (keyBlock_[t * kKeyTableSize + 1] > 1) return false;
    }
    return true;
}

TBaseCryption::KeySnapshot TBaseCryption::TakeKeySnapshot() const {
    return {keyBlock_, auxBlock_, keyDate_, keyFileName_};
}

void TBaseCryption::RestoreKeySnapshot(const KeySnapshot& snapshot) {
    keyBlock_ = snapshot.keyBlock;
    auxBlock_ = snapshot.auxBlock;
    keyDate_ = snapshot.keyDate;
    keyFileName_ = snapshot.keyFileName;
}

KeyFileOutcome TBaseCryption::LoadKey() {
    using Kind = KeyFileOutcome::Kind;
    const BusyGuard busy(*this);
    std::vector<std::uint8_t> buffer(kKeyFileSize, kFillByte);

    TBaseLoadSaveDialog record;
    if (!ExecuteLoadKeyDialog(record)) return {Kind::Cancelled, {}, {}};

    const std::string& chosen = record.FileName;
    if (DriveRuleRefuses(chosen, cryptkey_, /*saving=*/false)) {
        ShowCryptionError(2);
        return {Kind::Refused, chosen, MessageReason::DriveRule};
    }
    keyDate_ = keyfiles::KeyDateFromFileName(chosen);

    // A short file leaves the rest at the fill byte; anything past the layout is ignored.
    const std::string existing = keyfiles::ExistingNameIgnoringCase(chosen).value_or(chosen);
    {
        io::File file = io::File::OpenExisting(existing, io::File::Access::ReadOnly);
        file.Read(buffer.data(), buffer.size());
        file.Close();
    }

    ResetKeyFileSchedule(cryptkey_);
    for (std::size_t j = 0; j < kKeyTableSize; ++j) {
        for (std::size_t t = 1; t <= kTablesPerColumn; ++t) {
            const std::uint8_t stored = buffer[FileOffset(t, j)];
            KeyBlockBytes& block = t <= 8 ? keyBlock_ : auxBlock_;
            block[BlockOffset(t, j)] = cryptkey_ ? DecryptByte(stored) : stored;
        }
    }
    for (std::size_t k = 0; k < 8; ++k) {
        keyBlock_[kKeyTrailerOffset + k] = buffer[kTrailerOffsetInFile + k];
    }
    keyFileName_ = existing;
    return {Kind::Read, existing, {}};
}

}  // namespace tresolin
