// undo: a file decrypted in place with the wrong key is encrypted again with that key and the
// header the decryption removed (DecryptionRecords.h), which gives back the encrypted file to
// the byte; the right key then decrypts it.

#include "CommandRuns.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "EscapedName.h"
#include "Interrupt.h"
#include "ItemLoop.h"
#include "Messages.h"
#include "Wording.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/FileFormat.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::cli {
namespace {

// The name records are kept and looked up by: the file on disk, links resolved.
std::string RecordName(const std::string& fullName) {
    const std::string onDisk = io::OnDiskPath(fullName);
    return onDisk.empty() ? fullName : onDisk;
}

// Whether `fullName` is again the encrypted file the decryption of `record` read, as an undo
// leaves it: of its size, and beginning with the header the decryption removed.
bool TakenBack(const std::string& fullName, const records::DecryptionRecord& record) {
    try {
        io::ReadingFile file(fullName);
        if (file.Identity().size != record.encryptedSize) return false;
        std::vector<std::uint8_t> head(record.header.size());
        return file.ReadAt(0, head.data(), head.size()) == head.size() && head == record.header;
    } catch (const io::IoError&) {
        return false;
    }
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
    if (status.kind == io::EntryKind::Regular && status.size != expected &&
        TakenBack(fullName, record)) {
        throw std::runtime_error(
            Fill(Tr("was taken back already: it is the encrypted file its decryption (%1) "
                    "read; nothing changed"),
                 {record.time}));
    }
    // A migration's age file is larger than the plaintext; the run checks its digest.
    if (status.kind == io::EntryKind::Regular && !record.migrated && !record.newKeyFile &&
        (!expected || status.size != expected)) {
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
                     const records::DecryptionRecord& record, const AgeSettings& age) {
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
    runs::Request request;
    request.direction = runs::Direction::Encrypt;
    request.file = fullName;
    request.options.undo = runs::Expected{expected, record.writtenDigest};
    if (record.newKeyFile) {
        // A rekey: the file is decrypted with the key it was rekeyed to and encrypted again
        // with the one before, under the header as it was.
        const auto newKey = s.NewComponent();
        if (!s.LoadKey(*newKey, *record.newKeyFile, record.newPlainKey, true)) {
            throw std::runtime_error(
                Fill(Tr("the key file of its rekey (%1) cannot be loaded; nothing changed"),
                     {EscapedName(*record.newKeyFile)}));
        }
        if (record.newKeyDigest &&
            records::DigestOfFile(newKey->KeyFileName()) != record.newKeyDigest) {
            throw std::runtime_error(
                Fill(Tr("the key file of its rekey (%1) holds another key now; nothing changed"),
                     {EscapedName(*record.newKeyFile)}));
        }
        request.direction = runs::Direction::Rekey;
        request.newKey = &component;
        request.options.positions = runs::Positions::AsSet;
        request.options.keyDate = runs::KeyDateRule::Allow;
        request.options.uncheckedKey = true;
        const runs::Outcome outcome = runs::RunInPlace(*newKey, request);
        if (outcome.refusal == runs::Refusal::ContentSinceDecryption) {
            throw std::runtime_error(
                Fill(Tr("is not what its decryption (%1) wrote; nothing changed"), {record.time}));
        }
        s.ThrowUnlessDone(*newKey, outcome, fullName);
        return;
    }
    if (record.migrated) {
        if (!age.Given()) {
            throw std::runtime_error(
                Tr("was migrated to age; --identity FILE or --passphrase opens it to take the "
                   "migration back; nothing changed"));
        }
        request.direction = runs::Direction::Unmigrate;
        RunOpeningAgeFile(s, age, component, request, [&](const runs::Outcome& outcome) {
            if (outcome.refusal == runs::Refusal::ContentSinceDecryption) {
                throw std::runtime_error(Fill(
                    Tr("is not what its decryption (%1) wrote; nothing changed"), {record.time}));
            }
            s.ThrowUnlessDone(component, outcome, fullName);
        });
        return;
    }
    const runs::Outcome outcome = runs::RunInPlace(component, request);
    switch (outcome.refusal.value_or(runs::Refusal::OtherThanListed)) {
        case runs::Refusal::EncryptedSinceDecryption:
            throw std::runtime_error(Tr("is encrypted; nothing changed"));
        case runs::Refusal::SizeSinceDecryption:
            throw std::runtime_error(
                Fill(Tr("has changed since its decryption (%1: %2 bytes, now %3); nothing changed"),
                     {record.time, expected ? std::to_string(*expected) : "?",
                      std::to_string(outcome.heldSize)}));
        case runs::Refusal::ContentSinceDecryption:
            throw std::runtime_error(
                Fill(Tr("is not what its decryption (%1) wrote; nothing changed"), {record.time}));
        default:
            s.ThrowUnlessDone(component, outcome, fullName);
    }
}

}  // namespace

std::optional<TBaseCryption::RecordedKey> RecordedKeyOf(const Session& s,
                                                        const std::string& keyFile, bool plainKey) {
    if (s.options.noRecord) return std::nullopt;
    return TBaseCryption::RecordedKey{FullName(keyFile), plainKey};
}

int RunUndo(Session& s, const WalkSettings& walk, const ReportSettings& report,
            const AgeSettings& age) {
    bool allDone = true;
    const InterruptGuard guard;
    const auto latest = records::LatestRecords();
    std::size_t next = 0;  // the first file not begun
    try {
        for (const std::string& file : walk.files) {
            InterruptGuard::ThrowIfInterrupted();
            ++next;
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
                Report(
                    s.platform, s.err, file,
                    Fill(
                        Tr("the key file of its decryption (%1) cannot be loaded; nothing changed"),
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
                EncryptAsBefore(s, *component, fullName, record, age);
            });
            if (done && report.verbose) {
                s.err << NamedLine(file, Tr("encrypted again as before its decryption")) << '\n'
                      << std::flush;
            }
            allDone &= done;
        }
    } catch (const Interrupted&) {
        const std::vector<std::string>& files = walk.files;
        ReportNotBegun(
            s, std::vector<std::string>(files.begin() + static_cast<long>(next), files.end()));
        throw;
    }
    return allDone ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
