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

#include "BaseCryption.h"
#include "DecryptionRecords.h"
#include "FileFormat.h"
#include "FileIO.h"
#include "KeyFileNames.h"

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

constexpr const char* kStreamName = "CryptStream";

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

bool TBaseCryption::DeleteSourceFile(io::HeldFile& source) {
    if (StreamMode()) return true;
    // The source is not deleted: the finished new file is renamed over it, so there is never a
    // moment without a file under its name.
    try {
        source.Close();
    } catch (const io::IoError& error) {
        platform_.NoteError(error);
        ShowCryptionError(3);
        return false;
    }
    return true;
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

void TBaseCryption::RunEncryption(const std::string& source, const std::string& destination,
                                  bool extended) {
    ResetWorkingKey();
    SetSetkeypos(TKeyGenerate::SETPOSITION);

    const bool toStream = StreamMode();
    // Held for the whole run: a link is followed to the file it names, a file with other names
    // is refused (they would keep the plain bytes), and a second run on it is refused.
    io::HeldFile in = io::HeldFile::Open(source, io::File::Access::ReadWrite);
    if (sourceCheck_) sourceCheck_(in);
    if (protectedFiles_ != nullptr && !toStream) {
        if (const auto match = protectedFiles_->Find(in))
            throw ProtectedFileError(in.Path(), *match);
    }
    std::optional<io::ReplacementFile> out;
    if (!toStream) {
        out.emplace(in.Path(), io::ReplacementFile::Options{.preferredName = destination}, &in);
    }
    auto write = [&](const std::uint8_t* bytes, std::size_t n) {
        if (toStream) {
            cryptStream_->Write(bytes, n);
        } else {
            out->WriteAll(bytes, n);
        }
    };

    const auto header = fileformat::ComposeHeader(extended, *keyOption_, keyVersion_, keyDate_);
    write(header.data(), fileformat::HeaderLength(keyVersion_));

    // Exactly the bytes the file had when the run began; what another program appends is
    // not silently dropped, the check before the rename refuses it.
    EncryptBody(
        [&](std::uint64_t position, std::uint8_t* buffer, std::size_t n) {
            in.ReadExactly(position, buffer, n);
            return n;
        },
        in.Size(), extended, write);

    // What was read must still be what the name holds; a change by another program is kept
    // and nothing is replaced.
    in.CheckUnchanged();
    if (toStream) return;  // the source was only read; it closes on the way out
    if (!DeleteSourceFile(in)) return;
    try {
        out->Commit();
    } catch (const io::IoError& error) {
        platform_.NoteError(error);
        ShowCryptionError(4);
    }
}

void TBaseCryption::RunDecryption(const std::string& source, const std::string& destination,
                                  bool extended) {
    ResetWorkingKey();

    // In the stream modes the encrypted form comes from CryptStream, header at its start and
    // body after it, and the plain bytes go to the named file.
    const bool fromStream = StreamMode();
    if (source.empty()) {
        // An empty name would put the plain bytes into a file of the current folder.
        throw io::IoError(EINVAL, "Entschlüsseln", fromStream ? kStreamName : source,
                          "Kein Dateiname für die entschlüsselte Datei angegeben; nichts wurde "
                          "geändert");
    }
    std::optional<io::HeldFile> in;
    fileformat::HeaderBytes header;
    header.fill(kFillByte);
    // Enough for either header; the file's own bytes decide which one it has.
    const std::size_t readable = keyVersion_ == TKeyVersion::V130_1xx ? 0 : header.size();
    std::size_t got;
    std::uint64_t total;
    if (fromStream) {
        cryptStream_->SetPosition(0);
        got = cryptStream_->Read(header.data(), readable);
        total = cryptStream_->Size();
    } else {
        in.emplace(io::HeldFile::Open(source, io::File::Access::ReadWrite));
        if (sourceCheck_) sourceCheck_(*in);
        total = in->Size();
        got = static_cast<std::size_t>(std::min<std::uint64_t>(readable, total));
        in->ReadExactly(0, header.data(), got);
    }
    const std::size_t headerLength =
        fileformat::HeaderLengthOfFile(header.data(), got, keyVersion_);
    if (headerLength > 0) {
        // Without a whole header the first bytes would be dropped and the rest garbled; a
        // plain file picked by mistake, even one that starts with "CP", must survive.
        if (fileformat::ClassifyHeader(header.data(), got) == 0) {
            throw io::IoError(io::IoReason::NotEncrypted, EINVAL, "Entschlüsseln",
                              fromStream ? kStreamName : in->Path(), fileformat::kNoHeaderReason);
        }
        extended = header[2] == fileformat::kModeExtended;
        for (int t = 1; t <= 8; ++t) keyOption_->SetPos(t, header[static_cast<std::size_t>(2 + t)]);
        SetSetkeypos(TKeyGenerate::SETPOSITION);
    }
    got = std::min(got, headerLength);
    // What undo needs is on disk before the file is replaced, or the file is not replaced.
    std::optional<records::Recorder> recorder;
    if (!fromStream && recordedKey_ && headerLength > 0) {
        recorder.emplace(in->Path(), recordedKey_->keyFile, recordedKey_->plain, recordedKeyDigest_,
                         total);
    }

    io::ReplacementFile::Options options{.preferredName = fromStream ? "" : destination};
    if (recorder) {
        options.digestWritten = true;
        options.beforeTakingName = [&recorder] { recorder->Sync(); };
    }
    std::optional<io::ReplacementFile> out;
    if (fromStream) {
        out.emplace(source, options);
    } else {
        out.emplace(in->Path(), options, &*in);
    }

    // Reads stop at the size the source had at the start (see EncryptSource).
    auto readAt = [&](std::uint64_t position, std::uint8_t* buffer, std::size_t n) {
        if (fromStream) {
            cryptStream_->SetPosition(position);
            return cryptStream_->Read(buffer, n);
        }
        const auto available =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, total - std::min(position, total)));
        in->ReadExactly(position, buffer, available);
        return available;
    };

    DecryptBody(readAt, got, total, extended,
                [&](const std::uint8_t* bytes, std::size_t n) { out->WriteAll(bytes, n); });

    if (!fromStream) {
        in->CheckUnchanged();
        if (recorder) recorder->Write(header.data(), got, out->WrittenDigest());
        if (!DeleteSourceFile(*in)) return;
    }
    try {
        out->Commit();
    } catch (const records::NotRecorded&) {
        throw;  // refused, not failed: the file is as it was
    } catch (const io::IoError& error) {
        platform_.NoteError(error);
        ShowCryptionError(4);
    }
}

}  // namespace tresolin
