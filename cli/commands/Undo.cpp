// undo: a file decrypted in place with the wrong key is encrypted again with that key and the
// header the decryption removed (DecryptionRecords.h), which gives back the encrypted file to
// the byte; the right key then decrypts it.

#include "CommandRuns.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "DecryptionRecords.h"
#include "EscapedName.h"
#include "FileFormat.h"
#include "FileIO.h"
#include "Interrupt.h"
#include "Messages.h"
#include "StreamDigest.h"

namespace tresolin::cli {
namespace {

// The name records are kept and looked up by: the file on disk, links resolved.
std::string RecordName(const std::string& fullName) {
    const std::string onDisk = io::OnDiskPath(fullName);
    return onDisk.empty() ? fullName : onDisk;
}

// What a record keeps of a file's bytes (DecryptionRecords.h), of the file a run holds.
std::uint64_t DigestOf(io::HeldFile& held) {
    io::StreamDigest digest;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
    for (std::uint64_t at = 0; at < held.Size();) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), held.Size() - at));
        held.ReadExactly(at, buffer.data(), count);
        digest.Add(buffer.data(), count);
        at += count;
    }
    return digest.Value();
}

// The record of `fullName`'s last decryption, if the file is still what that decryption left.
records::DecryptionRecord RecordToUndo(
    const std::map<std::string, records::DecryptionRecord>& latest, const std::string& fullName) {
    const io::EntryStatus status = io::StatusOf(fullName);
    if (status.kind == io::EntryKind::Gone) throw std::runtime_error(Tr("does not exist"));
    const auto found = latest.find(RecordName(fullName));
    if (found == latest.end()) {
        throw std::runtime_error(Tr("no decryption of this file is on record; nothing changed"));
    }
    const records::DecryptionRecord& record = found->second;
    const auto expected = records::DecryptedSize(record);
    if (status.kind == io::EntryKind::Regular && (!expected || status.size != expected)) {
        throw std::runtime_error(
            Fill(Tr("has changed since its decryption (%1: %2 bytes, now %3); nothing changed"),
                 {record.time, expected ? std::to_string(*expected) : "?",
                  status.size ? std::to_string(*status.size) : "?"}));
    }
    return record;
}

// Encrypts with the header's mode, positions and (36 bytes) date, so the same header is
// written again and the body is the one the decryption read. What the record was checked
// against is checked once more on the file the run holds and has locked: a second undo, or
// another program, may have changed it meanwhile.
void EncryptAsBefore(Session& s, TBaseCryption& component, const std::string& fullName,
                     const records::DecryptionRecord& record) {
    const std::optional<io::FileId> identity = io::FileIdOf(fullName);
    if (io::SameFile(identity, io::FileIdOf(record.keyFile)) ||
        io::SameFile(identity, s.storageKeyIdentity)) {
        throw std::runtime_error(Tr("is a key file or the storage key; nothing changed"));
    }
    const std::vector<std::uint8_t>& header = record.header;
    const bool longHeader = header.size() == fileformat::kLongHeaderLength;
    component.SetKeyVersion(longHeader ? TKeyVersion::Ver111_119 : TKeyVersion::Ver100_110);
    if (longHeader) component.SetKeyDate(std::string(header.begin() + 12, header.begin() + 20));
    component.SetExtendedkey(header[2] == fileformat::kModeExtended);
    TBaseCryptionPos& positions = component.KeyOption();
    for (int t = 1; t <= 8; ++t) positions.SetPos(t, header[2 + t]);
    const std::optional<std::uint64_t> expected = records::DecryptedSize(record);
    component.SetSourceCheck([&](io::HeldFile& held) {
        std::uint8_t head[fileformat::kProbeLength];
        const auto got =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, held.Size()));
        held.ReadExactly(0, head, got);
        if (fileformat::ClassifyHeader(head, got) != 0) {
            throw std::runtime_error(Tr("is encrypted; nothing changed"));
        }
        if (held.Size() != expected) {
            throw std::runtime_error(
                Fill(Tr("has changed since its decryption (%1: %2 bytes, now %3); nothing changed"),
                     {record.time, expected ? std::to_string(*expected) : "?",
                      std::to_string(held.Size())}));
        }
        // The same size is not the same file: another one moved onto the name, or the file
        // edited since, would be encrypted into bytes no key gives back.
        if (record.writtenDigest && DigestOf(held) != *record.writtenDigest) {
            throw std::runtime_error(
                Fill(Tr("is not what its decryption (%1) wrote; nothing changed"), {record.time}));
        }
    });
    struct ClearCheck {
        TBaseCryption& component;
        ~ClearCheck() { component.SetSourceCheck({}); }
    } clear{component};
    component.SetFileSource(fullName);
    component.Encrypt();
}

}  // namespace

std::optional<TBaseCryption::RecordedKey> RecordedKeyOf(const Session& s,
                                                        const std::string& keyFile, bool plainKey) {
    if (s.options.noRecord) return std::nullopt;
    return TBaseCryption::RecordedKey{FullName(keyFile), plainKey};
}

int RunUndo(Session& s) {
    bool allDone = true;
    const InterruptGuard guard;
    const auto latest = records::LatestRecords();
    for (const std::string& file : s.options.files) {
        InterruptGuard::ThrowIfInterrupted();
        records::DecryptionRecord record;
        if (!s.Attempt(file, [&](const std::string& fullName) {
                record = RecordToUndo(latest, fullName);
            })) {
            allDone = false;
            continue;
        }
        // Exactly the key, and the reading of it, that decrypted the file, whatever it is.
        const auto component = s.NewComponent();
        if (!s.LoadKey(*component, record.keyFile, record.plainKey, true)) {
            Report(s.platform, s.err, file,
                   Fill(Tr("the key file of its decryption (%1) cannot be loaded; nothing changed"),
                        {EscapedName(record.keyFile)}));
            allDone = false;
            continue;
        }
        // A key file that holds another key by now (genkey --force under its name) would
        // encrypt the file into bytes that no key opens.
        if (record.keyDigest &&
            records::DigestOfFile(component->KeyFileName()) != record.keyDigest) {
            Report(s.platform, s.err, file,
                   Fill(Tr("the key file of its decryption (%1) holds another key now; nothing "
                           "changed"),
                        {EscapedName(record.keyFile)}));
            allDone = false;
            continue;
        }
        const bool done = s.Attempt(file, [&](const std::string& fullName) {
            EncryptAsBefore(s, *component, fullName, record);
        });
        if (done && s.options.verbose) {
            s.err << "tresolin-cli: " << EscapedName(file) << ": "
                  << Tr("encrypted again as before its decryption") << '\n'
                  << std::flush;
        }
        allDone &= done;
    }
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
