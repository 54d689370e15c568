#pragma once
// TBaseCryption: the non-visual component that holds the key, its working copy and key
// schedule, the key positions and the run settings, and that encrypts and decrypts files in
// place and reads and writes key files. Everything happens on the caller's thread; dialogs,
// boxes and the message pump go through the Platform given at construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tresolin/Component.h"
#include "tresolin/MemoryStream.h"
#include "tresolin/Platform.h"
#include "tresolin/ProtectedFiles.h"

namespace tresolin {

namespace io {
class HeldFile;
}
namespace runs {
class InPlaceRun;
}

// A run, key load or key save asked for while another one of the same component is still in
// progress (started from the message pump of the first).
class BusyError : public std::runtime_error {
public:
    BusyError()
        : std::runtime_error(
              "Ein anderer Vorgang dieser Komponente läuft noch; er muss erst beendet sein, "
              "nichts wurde geändert") {}
};

enum class TKeyVersion { Ver100_110, Ver111_119, Ver120_129, V130_1xx };
enum class TSourceType { FileSource, StreamSource };
enum class TDestinationType { FileDestination, StreamDestination };
enum class TFunction { AUTO, MANUAL, AUTOSTREAM, MANUALSTREAM };
enum class TKeyGenerate { NONE, SETPOSITION, OK };

inline constexpr std::size_t kKeyBlockSize = 10248;
inline constexpr std::size_t kKeyTableSize = 256;
inline constexpr std::size_t kKeyTrailerOffset = 2048;  // trailer byte k is byte 2047 + k
inline constexpr std::size_t kStorageKeySize = 1028;    // four tables, then four bytes
inline constexpr std::uint8_t kFillByte = 0xA2;         // 162: what unset bytes read

// One key-sized block: KeyTable t (1..8) at 256*(t-1), KeyTrailer at 2048..2055, then zeros.
// Index 256 of a table is the next table's first byte, as the cipher expects.
using KeyBlockBytes = std::array<std::uint8_t, kKeyBlockSize>;
using StorageKeyBytes = std::array<std::uint8_t, kStorageKeySize>;

// The eight key positions: rotation steps for KeyTable 1..8 before a file run.
class TBaseCryptionPos {
public:
    std::uint8_t Pos(int t) const { return pos_[static_cast<std::size_t>(t - 1)]; }
    void SetPos(int t, std::uint8_t value) { pos_[static_cast<std::size_t>(t - 1)] = value; }

    std::uint8_t Pos1() const { return pos_[0]; }
    std::uint8_t Pos2() const { return pos_[1]; }
    std::uint8_t Pos3() const { return pos_[2]; }
    std::uint8_t Pos4() const { return pos_[3]; }
    std::uint8_t Pos5() const { return pos_[4]; }
    std::uint8_t Pos6() const { return pos_[5]; }
    std::uint8_t Pos7() const { return pos_[6]; }
    std::uint8_t Pos8() const { return pos_[7]; }
    void SetPos1(std::uint8_t v) { pos_[0] = v; }
    void SetPos2(std::uint8_t v) { pos_[1] = v; }
    void SetPos3(std::uint8_t v) { pos_[2] = v; }
    void SetPos4(std::uint8_t v) { pos_[3] = v; }
    void SetPos5(std::uint8_t v) { pos_[4] = v; }
    void SetPos6(std::uint8_t v) { pos_[5] = v; }
    void SetPos7(std::uint8_t v) { pos_[6] = v; }
    void SetPos8(std::uint8_t v) { pos_[7] = v; }

    const std::array<std::uint8_t, 8>& All() const { return pos_; }

private:
    std::array<std::uint8_t, 8> pos_{};
};

// What a key file dialog returned. Filled only when the user confirmed.
struct TBaseLoadSaveDialog {
    std::string DefaultExt;
    std::uint8_t FileEditStyle = 0;
    std::string FileName;
    const void* Files = nullptr;  // not used by anyone
    std::string Filter;
    std::int32_t FilterIndex = 0;
    const void* HistoryList = nullptr;  // not used by anyone
    std::string InitialDir;
    std::uint32_t Options = 0;
    std::string Title;
};

// What became of the key file SaveKey or LoadKey was asked for. A failure to read or write it
// leaves as the io::IoError it is.
struct KeyFileOutcome {
    enum class Kind {
        Written,    // `path` is the file written
        Read,       // `path` is the file read
        Cancelled,  // the file dialog was cancelled
        Declined,   // the question about `path` (for `reason`) was not answered Ja
        Refused,    // refused in the component's box, for `reason`
    };
    Kind kind = Kind::Cancelled;
    std::string path;
    std::optional<MessageReason> reason;

    bool Done() const { return kind == Kind::Written || kind == Kind::Read; }
};

class TBaseCryption : public TComponent {
public:
    // Whether construction generates the first key. A caller that loads a key file before
    // any other use (the command line) skips it: the generation costs milliseconds of clock
    // reads, and the loaded file replaces every byte of the key it would make.
    enum class FirstKey { Generate, None };

    TBaseCryption(TComponent* owner, const StorageKeyBytes& storageKey, Platform& platform,
                  FirstKey firstKey = FirstKey::Generate);
    ~TBaseCryption() override;

    // Renaming also sets the caption of the error boxes: name + " Component - Error".
    void SetName(const std::string& name) override;
    void Loaded() override;

    // --- Published properties ---
    const std::string& About() const { return about_; }

    bool Cryptkey() const { return cryptkey_; }
    void SetCryptkey(bool value) { cryptkey_ = value; }

    bool Extendedkey() const { return extendedkey_; }
    void SetExtendedkey(bool value) { extendedkey_ = value; }

    TFunction Fileoption() const { return fileoption_; }
    void SetFileoption(TFunction value);

    // In AUTO and AUTOSTREAM the stored name is not used: reading gives "..not use" and
    // clears it.
    std::string FileSource();
    void SetFileSource(const std::string& value) { fileSource_ = value; }

    bool KeyGenerate() const { return keyGenerate_; }
    // True generates a new key into KeyBlock and WorkKey; False does nothing.
    void SetKeyGenerate(bool value);

    TBaseCryptionPos& KeyOption() { return *keyOption_; }
    const TBaseCryptionPos& KeyOption() const { return *keyOption_; }

    TKeyVersion KeyVersion() const { return keyVersion_; }
    void SetKeyVersion(TKeyVersion value) { keyVersion_ = value; }

    TKeyGenerate Setkeypos() const { return setkeypos_; }
    // SETPOSITION applies the key positions to WorkKey; NONE and OK do nothing.
    void SetSetkeypos(TKeyGenerate value);

    TSourceType TypeOfSource() const { return typeOfSource_; }
    void SetTypeOfSource(TSourceType value) { typeOfSource_ = value; }
    TDestinationType TypeOfDestination() const { return typeOfDestination_; }
    void SetTypeOfDestination(TDestinationType value) { typeOfDestination_ = value; }

    // --- Class-wide error box texts ---
    static const std::string& ErrorCaption();
    static const std::string& ErrorText();
    // Builds the text for code 2, 3 or 4 and shows it in the platform's modal box.
    void ShowCryptionError(int code, const std::string& systemReason = {});
    // That box's text, and what it is about for a front end that words it itself.
    struct CryptionError {
        std::string text;
        std::optional<MessageReason> reason;
    };
    static CryptionError CryptionErrorOf(int code);

    // --- Internal state, readable for the window's tests and the component's own tests ---
    const KeyBlockBytes& KeyBlock() const { return keyBlock_; }
    const KeyBlockBytes& WorkKey() const { return workKey_; }
    const KeyBlockBytes& AuxBlock() const { return auxBlock_; }
    const KeyBlockBytes& StorageKey() const { return storageKey_; }
    const std::array<std::uint8_t, 8>& TurnCounters() const { return turnCounters_; }
    std::int32_t Selector() const { return selector_; }
    std::int32_t StepIndex() const { return stepIndex_; }
    const std::string& KeyDate() const { return keyDate_; }
    void SetKeyDate(const std::string& value) { keyDate_ = value; }
    TMemoryStream& CryptStream() { return *cryptStream_; }
    Platform& GetPlatform() { return platform_; }

    // Test access to the working state, for schedule tests that start from chosen tables.
    KeyBlockBytes& MutableWorkKey() { return workKey_; }
    // Throws std::out_of_range for a step index outside -1..256 or a selector at either end
    // of its range.
    void SetScheduleState(const std::array<std::uint8_t, 8>& counters, std::int32_t selector,
                          std::int32_t stepIndex);

    // --- Key schedule and byte cipher ---
    static std::uint8_t SwapNibbles(std::uint8_t b) {
        return static_cast<std::uint8_t>((b >> 4) | (b << 4));
    }
    void RotateKeyTable(int t);
    void ResetSchedule();
    void ResetWorkingKey();
    void ApplyKeyPositions();
    // Returns whether a table was rotated (only the first advance of a stream does that).
    bool AdvanceKeySchedule();
    std::uint8_t EncryptByte(std::uint8_t x);
    std::uint8_t DecryptByte(std::uint8_t y);

    // The same transform over a whole block of a stream, with the identical bytes and the
    // identical state afterwards as EncryptByte/DecryptByte applied to each byte in turn.
    void EncryptBlock(std::uint8_t* data, std::size_t count);
    void DecryptBlock(std::uint8_t* data, std::size_t count);

    // --- Key generation ---
    std::uint8_t GenerateKeyTable(std::uint8_t* table);

    // --- Extended encoding: four bytes as three base-2100 digits of two bytes each ---
    static void EncodeGroup(const std::uint8_t* in4, std::uint8_t* out6);
    static std::uint32_t DecodeGroup(const std::uint8_t* in6);
    static void ExpandBlock(const std::uint8_t* input, std::uint8_t* output, bool atEnd,
                            std::int64_t& readPos, std::int64_t& count);
    static void CompactBlock(const std::uint8_t* input, std::uint8_t* output, bool atEnd,
                             std::int64_t& readPos, std::int64_t& count);

    // --- Encrypted files ---
    // 0: no header; 1/2: header, mode A/M; 3/4: the same with the date mark at offset 20.
    int ProbeFileHeader(const std::string& fileName);
    void Encrypt();
    void Decrypt();
    void EncryptSource(const std::string& source, const std::string& destination, bool extended);
    void DecryptSource(const std::string& source, const std::string& destination, bool extended);
    // With a key named here, a decryption in place of a file with a header leaves a durable
    // record for undo (DecryptionRecords.h): written once the new file is complete, before it
    // replaces the old one. Where it cannot be written the run is refused (records::NotRecorded)
    // and nothing changes; the folder is tried before anything is decrypted.
    struct RecordedKey {
        std::string keyFile;  // the file the key came from, or its rescue copy
        bool plain = false;
    };
    void SetRecordedKey(std::optional<RecordedKey> key);

    // --- Runs that leave their source as it is ---
    // The caller owns both ends: `read` gives up to `count` bytes of the source from
    // `position` (fewer only at its end), `write` takes the result block by block. So the
    // source needs no more than read access, and memory stays one block whatever its size.
    // The settings are those of Encrypt and Decrypt.
    using SourceReader =
        std::function<std::size_t(std::uint64_t position, std::uint8_t* buffer, std::size_t count)>;
    using ResultWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
    void EncryptTo(const SourceReader& read, std::uint64_t size, const ResultWriter& write);
    // Refuses, before anything is written, a source without a whole header when the key
    // version has a header; `sourceName` names it in that refusal.
    void DecryptTo(const std::string& sourceName, const SourceReader& read, std::uint64_t size,
                   const ResultWriter& write);
    // What a decryption takes from a file's header of `headerLength` bytes (the file's, for
    // this KeyVersion): its positions into KeyOption, and whether its body is extended
    // (`extended` stays as it is without a header). Every decryption starts so.
    void TakeHeaderPositions(const std::uint8_t* header, std::size_t headerLength, bool& extended);
    // The first `plainBytes` (at most) of what a decryption of the file whose first bytes are
    // `bytes` gives, decrypted in memory as a decryption run starts; `reachesEnd`: the file
    // ends within them. Nothing where they do not hold its header. Changes the working key
    // only.
    std::optional<std::vector<std::uint8_t>> DecryptedStart(const std::vector<std::uint8_t>& bytes,
                                                            bool reachesEnd,
                                                            std::size_t plainBytes);

    // --- Key files ---
    // The key file written or read, or why none was (a cancelled dialog, a declined
    // replacement, a refusal shown in its box). Failures throw io::IoError.
    KeyFileOutcome SaveKey();
    KeyFileOutcome LoadKey();
    bool ExecuteSaveKeyDialog(TBaseLoadSaveDialog& record, const std::string& proposedName);
    bool ExecuteLoadKeyDialog(TBaseLoadSaveDialog& record);

    // The full name of the key file last read or written (LoadKey, SaveKey, SaveRescueCopy);
    // empty before. A front end keeps it out of its encryptions.
    const std::string& KeyFileName() const { return keyFileName_; }

    // Whether the key tables carry what generation leaves in every one of them: a byte 1 of 0
    // or 1 (its bits 7..1 are shifted out by the thousands of passes). A key file read with
    // the other Cryptkey setting than it was written with, or a file that is no key, gives
    // tables of noise, where each table meets this with a chance of 1 in 128.
    bool KeyLooksGenerated() const;

    // The key (tables, trailer, AuxBlock, date), taken and put back whole: a front end that
    // declines a key just loaded returns to the one it had.
    struct KeySnapshot {
        KeyBlockBytes keyBlock;
        KeyBlockBytes auxBlock;
        std::string keyDate;
        std::string keyFileName;
    };
    KeySnapshot TakeKeySnapshot() const;
    void RestoreKeySnapshot(const KeySnapshot& snapshot);

    // Writes the key, encrypted with the storage key whatever Cryptkey says, as a new
    // owner-only file in the rescue folder (RescueKeys.h) and returns its full name. Asks
    // nothing and never replaces a file. Throws io::IoError when it cannot be written.
    std::string SaveRescueCopy();

private:
    // The one in-place run (runs/InPlaceRun.h) works with the key and settings of the
    // component it is given.
    friend class runs::InPlaceRun;

    template <bool Encrypting>
    void TransformBlock(std::uint8_t* data, std::size_t count);
    bool AdvanceWouldRotate() const;
    std::size_t NextStepIndex();

    // --- file runs (FileRuns.cpp) ---
    bool StreamMode() const;
    // The names of a run by Fileoption, from FileSource or a dialog; false when cancelled.
    bool SettleRunNames(const char* dialogTitle, const char* dialogFilter, std::string& source,
                        std::string& destination);
    void RunEncryption(const std::string& source, const std::string& destination, bool extended);
    void RunDecryption(const std::string& source, const std::string& destination, bool extended);
    // The block loops over the body from `start` to `size` of a source (ReadingRuns.cpp).
    void EncryptBody(const SourceReader& read, std::uint64_t size, bool extended,
                     const ResultWriter& write);
    void DecryptBody(const SourceReader& read, std::uint64_t start, std::uint64_t size,
                     bool extended, const ResultWriter& write);
    // --- end of file runs ---

    // --- key files (KeyFiles.cpp) ---
    // Starts the table stream of a key file: on StorageKey when encrypted, else on KeyBlock.
    void ResetKeyFileSchedule(bool encrypted);
    // The 65540 bytes of the key file for the key as it is now.
    std::vector<std::uint8_t> KeyFileBytes(bool encrypted);
    FileDialogRequest KeyFileDialogRequest(DialogKind kind, const std::string& title,
                                           const std::string& fileName);
    static bool ConfirmKeyFileDialog(const FileDialogRequest& request,
                                     const std::optional<FileDialogResult>& result,
                                     TBaseLoadSaveDialog& record);
    // --- end of key files ---

    // Marks the component busy for one run, key load or key save; refuses a second one.
    class BusyGuard {
    public:
        explicit BusyGuard(TBaseCryption& owner) : owner_(owner) {
            if (owner_.busy_) throw BusyError();
            owner_.busy_ = true;
        }
        ~BusyGuard() { owner_.busy_ = false; }
        BusyGuard(const BusyGuard&) = delete;
        BusyGuard& operator=(const BusyGuard&) = delete;

    private:
        TBaseCryption& owner_;
    };

    Platform& platform_;
    bool busy_ = false;
    std::string about_;
    bool cryptkey_ = false;
    bool extendedkey_ = false;
    TFunction fileoption_ = TFunction::AUTO;
    std::string fileSource_;
    bool keyGenerate_ = false;
    std::unique_ptr<TBaseCryptionPos> keyOption_;
    TKeyVersion keyVersion_ = TKeyVersion::Ver100_110;
    TKeyGenerate setkeypos_ = TKeyGenerate::NONE;
    TSourceType typeOfSource_ = TSourceType::FileSource;
    TDestinationType typeOfDestination_ = TDestinationType::FileDestination;

    KeyBlockBytes keyBlock_{};
    KeyBlockBytes workKey_{};
    KeyBlockBytes auxBlock_{};
    KeyBlockBytes storageKey_{};
    std::array<std::uint8_t, 8> turnCounters_{};
    std::int32_t selector_ = 0;
    std::int32_t stepIndex_ = 0;
    std::string keyDate_;
    std::string keyFileName_;
    std::unique_ptr<TMemoryStream> cryptStream_;
    std::optional<RecordedKey> recordedKey_;
    // Of the key file's bytes, taken once for all the files a key decrypts.
    std::optional<std::uint64_t> recordedKeyDigest_;

    // Per-position constants of the block transform, kept between blocks of a stream and
    // rebuilt whenever the tables they were derived from differ (BlockTransform.cpp).
    struct StreamConstants;
    std::shared_ptr<StreamConstants> streamConstants_;
};

}  // namespace tresolin
