// One encryption or decryption in place, the same for the window and the command line. In
// order:
//   1. the working key is reset (for an encryption after the key positions are drawn or set,
//      and applied);
//   2. the file is opened and held for the whole run: a link is followed to the file it names,
//      a file with other names, a folder or device, and a file another run holds are refused;
//   3. every refusal is decided on the file held: another file than the one listed, a file that
//      must never be encrypted, the header against the run (encrypted already, a header the
//      key version does not write or read, a key date that contradicts it, no whole header),
//      a key without the structure generation leaves, and for an undo what its record says;
//   4. a decryption's record is tried before anything is decrypted;
//   5. the new form is written beside the file (the header, then the body block by block);
//   6. what was read must still be what the name holds; the file is let go of;
//   7. the record is written, and made durable right before the new file takes the name;
//   8. the new file takes the name (ReplacementFile::Commit).
// In the stream modes the encrypted form goes to, or comes from, CryptStream instead, and the
// steps that concern the replaced file are left out. A migration is a decryption whose
// plaintext is sealed into an age file as it comes; in step 6 the age file is read back and
// opened with its file key, and must give exactly the plaintext that went in.

#include "tresolin/runs/InPlaceRun.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "age/AgeVerify.h"
#include "tresolin/DecryptionRecords.h"
#include "tresolin/FileFormat.h"
#include "tresolin/Random.h"
#include "tresolin/age/AgeFile.h"
#include "tresolin/age/AgeProbe.h"
#include "tresolin/age/ParallelPayload.h"
#include "tresolin/io/StreamDigest.h"

namespace tresolin::runs {
namespace {

// What an age run reads of its file at a time: a few chunks for the payload's lanes.
constexpr std::size_t kAgeReadPiece = std::size_t{1} << 20;

}  // namespace

int ProbeStart(const std::uint8_t* start, std::size_t size) {
    const int code = fileformat::ClassifyHeader(start, std::min(size, fileformat::kProbeLength));
    if (code != 0) return code;
    const auto probe =
        age::ProbeAge(std::span<const std::uint8_t>(start, std::min(size, kStartProbeLength)));
    return probe.kind == age::AgeFileKind::NotAge ? 0 : kAgeFileCode;
}

std::uint64_t DigestOfHeld(io::HeldFile& held) {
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

// A legacy encryption fed with its plaintext as it comes (a rekey's decryption gives it in
// pieces): the bytes of EncryptBody over the same plaintext, whatever the pieces, as the body
// is transformed block by block with the same blocks and the tail encoded at the end only.
class Reencryption {
public:
    using Writer = std::function<void(const std::uint8_t*, std::size_t)>;
    Reencryption(TBaseCryption& key, Positions positions, bool extended, bool longHeader,
                 Writer write)
        : key_(key), extended_(extended), write_(std::move(write)) {
        if (positions == Positions::Drawn) DrawKeyPositions(key.GetPlatform(), key.KeyOption());
        if (positions == Positions::Zero) {
            for (int t = 1; t <= 8; ++t) key.KeyOption().SetPos(t, 0);
        }
        key.ResetWorkingKey();
        key.SetSetkeypos(TKeyGenerate::SETPOSITION);
        const TKeyVersion version = longHeader ? TKeyVersion::Ver111_119 : TKeyVersion::Ver100_110;
        const auto header =
            fileformat::ComposeHeader(extended, key.KeyOption(), version, key.KeyDate());
        write_(header.data(), fileformat::HeaderLength(version));
        raw_.reserve(kBlock);
    }

    void Write(const std::uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, kBlock - raw_.size());
            raw_.insert(raw_.end(), bytes, bytes + take);
            bytes += take;
            n -= take;
            // A full block waits for the next byte: only the last block may hold the tail.
            if (raw_.size() == kBlock && n > 0) Flush(false);
        }
    }

    void Finish() { Flush(true); }

private:
    // The raw block of EncryptBody (ReadingRuns.cpp), a multiple of four.
    static constexpr std::size_t kBlock = 65548;

    void Flush(bool atEnd) {
        if (raw_.empty()) return;
        key_.EncryptBlock(raw_.data(), raw_.size());
        if (!extended_) {
            write_(raw_.data(), raw_.size());
        } else {
            std::vector<std::uint8_t> encoded(raw_.size() / 4 * 6 + 8, kFillByte);
            std::int64_t readPos = static_cast<std::int64_t>(done_ + raw_.size());
            std::int64_t count = static_cast<std::int64_t>(raw_.size());
            TBaseCryption::ExpandBlock(raw_.data(), encoded.data(), atEnd, readPos, count);
            write_(encoded.data(), static_cast<std::size_t>(count));
        }
        done_ += raw_.size();
        raw_.clear();
    }

    TBaseCryption& key_;
    bool extended_;
    Writer write_;
    std::vector<std::uint8_t> raw_;
    std::uint64_t done_ = 0;
};

class InPlaceRun {
public:
    InPlaceRun(TBaseCryption& component, const Request& request)
        : c_(component), request_(request), toStream_(component.StreamMode()) {
        outcome_.path = request.file;
    }

    static Outcome Guarded(TBaseCryption& component, const Request& request) {
        const TBaseCryption::BusyGuard busy(component);
        return InPlaceRun(component, request).Perform();
    }

    Outcome Perform() {
        try {
            const bool age = request_.format == Format::Age;
            if (request_.direction == Direction::Unmigrate) {
                Unmigrate();
            } else if (request_.direction == Direction::Encrypt) {
                age ? AgeEncrypt() : Encrypt();
            } else if (request_.direction == Direction::Migrate ||
                       request_.direction == Direction::Rekey || !age) {
                Decrypt();
            } else {
                AgeDecrypt();
            }
        } catch (const age::AgeError& error) {
            // Nothing was replaced: the new file goes with the run.
            Refuse(Refusal::AgeNotOpened);
            outcome_.ageFailure = error.failure();
        } catch (const records::NotRecorded& error) {
            Refuse(Refusal::NotRecorded);
            outcome_.error = error.Cause();
        } catch (const io::IoError& error) {
            if (outcome_.kind == Outcome::Kind::Done) {
                outcome_.kind = Outcome::Kind::Failed;
                outcome_.error = error;
            }
        }
        return outcome_;
    }

private:
    using Kind = Outcome::Kind;

    void Refuse(Refusal reason) {
        outcome_.kind = Kind::Refused;
        outcome_.refusal = reason;
    }

    // Step 2.
    void Hold() {
        held_.emplace(io::HeldFile::Open(request_.file, io::File::Access::ReadWrite));
        outcome_.path = held_->Path();
        outcome_.heldSize = held_->Size();
    }

    // A file that cannot be opened to be replaced (immutable, append-only, read-only media) is
    // looked at once more, only read: when it is of the wrong kind for the run anyway, that is
    // what the user must hear, as the refusal it would be on the file held. Nothing is changed
    // either way; true when refused.
    bool RefusedAsTheWrongKindUnopened(const io::IoError& error) {
        const int code = error.code().value();
        if (toStream_ || (code != EPERM && code != EACCES && code != EROFS)) return false;
        std::uint8_t head[kStartProbeLength];
        std::size_t got = 0;
        try {
            got = io::ReadingFile(request_.file).ReadAt(0, head, sizeof head);
        } catch (const io::IoError&) {
            return false;
        }
        const int probe =
            request_.direction == Direction::Encrypt
                ? ProbeStart(head, got)
                : fileformat::ClassifyHeader(head, std::min(got, fileformat::kProbeLength));
        if (request_.direction == Direction::Encrypt) {
            if (probe == 0 || (request_.options.again && !request_.options.undo)) return false;
            outcome_.probeCode = probe;
            Refuse(request_.options.undo ? Refusal::EncryptedSinceDecryption
                                         : Refusal::AlreadyEncrypted);
            return true;
        }
        if (probe != 0 || c_.KeyVersion() == TKeyVersion::V130_1xx) return false;
        outcome_.probeCode = probe;
        Refuse(Refusal::NotEncrypted);
        outcome_.error = io::IoError(io::IoReason::NotEncrypted, EINVAL, "Entschlüsseln",
                                     request_.file, fileformat::kNoHeaderReason);
        return true;
    }

    // Step 3, what concerns the file whatever the direction; false when it is refused.
    bool IsTheListedFile() {
        if (!request_.listed) return true;
        const io::FileIdentity& opened = held_->Identity();
        const io::FileId& listed = *request_.listed;
        if (opened.device == listed.device &&
            (opened.inode == listed.inode || io::OnDiskPath(held_->Path()) == listed.storedPath)) {
            return true;
        }
        Refuse(Refusal::OtherThanListed);
        return false;
    }

    bool KeyIsUsable() {
        if (request_.options.uncheckedKey || c_.KeyLooksGenerated()) return true;
        Refuse(Refusal::KeyNotGenerated);
        return false;
    }

    // The first bytes of the file held, as many as a probe reads: a legacy header or an age
    // file.
    int ProbeHeld() {
        std::uint8_t head[kStartProbeLength];
        const auto got =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, held_->Size()));
        held_->ReadExactly(0, head, got);
        return ProbeStart(head, got);
    }

    bool MayEncrypt() {
        if (!IsTheListedFile()) return false;
        if (request_.protectedFiles != nullptr) {
            if (const auto match = request_.protectedFiles->Find(*held_)) {
                outcome_.match = match;
                Refuse(Refusal::Protected);
                return false;
            }
        }
        const Request::Options& options = request_.options;
        if (!options.again || options.undo) {
            outcome_.probeCode = ProbeHeld();
            if (outcome_.probeCode != 0) {
                Refuse(options.undo ? Refusal::EncryptedSinceDecryption
                                    : Refusal::AlreadyEncrypted);
                return false;
            }
        }
        if (options.undo) {
            if (held_->Size() != options.undo->size) {
                Refuse(Refusal::SizeSinceDecryption);
                return false;
            }
            // The same size is not the same file: another one moved onto the name, or the
            // file edited since, would be encrypted into bytes no key gives back.
            if (options.undo->digest && DigestOfHeld(*held_) != *options.undo->digest) {
                Refuse(Refusal::ContentSinceDecryption);
                return false;
            }
        }
        return request_.format == Format::Age || KeyIsUsable();
    }

    // Steps 2 and 3 of an encryption; false when refused.
    bool HoldToEncrypt() {
        try {
            Hold();
        } catch (const io::IoError& error) {
            // A key file that cannot even be opened for writing (read-only, another user's) is
            // still refused as the key it is.
            const auto match = !toStream_ && request_.protectedFiles != nullptr
                                   ? request_.protectedFiles->FindNamed(request_.file)
                                   : std::nullopt;
            if (!match && RefusedAsTheWrongKindUnopened(error)) return false;
            if (!match) throw;
            outcome_.match = match;
            Refuse(Refusal::Protected);
            return false;
        }
        // A stream's source is only read: nothing of it is replaced.
        return toStream_ || MayEncrypt();
    }

    // The file held, read once from start to end in pieces, each given to `take`; the run's
    // progress and the platform's pump after each.
    template <typename Take>
    void ReadHeld(Take&& take) {
        std::vector<std::uint8_t> buffer(kAgeReadPiece);
        const std::uint64_t size = held_->Size();
        for (std::uint64_t at = 0; at < size;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
            held_->ReadExactly(at, buffer.data(), n);
            take(std::span<const std::uint8_t>(buffer.data(), n));
            at += n;
            c_.GetPlatform().RunProgress(at, size);
            c_.GetPlatform().ProcessMessages();
        }
    }

    // An age file of the file held, for the request's recipients; before it takes the name it
    // is read back and opened with the file key held in memory, and must give exactly what
    // went in.
    void AgeEncrypt() {
        if (!HoldToEncrypt()) return;
        io::ReplacementFile out(
            held_->Path(), io::ReplacementFile::Options{.preferredName = request_.preferredName},
            &*held_);
        const unsigned threads = age::DefaultPayloadThreads();
        io::StreamDigest sealed;
        age::AgeEncryptor encryptor(
            request_.age.recipients, request_.age.armor,
            [&out](std::span<const std::uint8_t> bytes) {
                out.WriteAll(bytes.data(), bytes.size());
            },
            threads);
        ReadHeld([&](std::span<const std::uint8_t> piece) {
            sealed.Add(piece.data(), piece.size());
            encryptor.Write(piece);
        });
        encryptor.Finish();
        held_->CheckUnchanged();
        CheckWrittenAgeFile(out, encryptor.fileKey(), held_->Size(), sealed.Value(), threads);
        if (!LetGo()) return;
        Commit(out);
    }

    // What the new file gives back with the file key, against what was sealed; throws IoError
    // when it is not exactly that.
    void CheckWrittenAgeFile(io::ReplacementFile& out, const age::FileKey& fileKey,
                             std::uint64_t size, std::uint64_t digest, unsigned threads) {
        io::StreamDigest opened;
        age::VerifiedAgeFile verified;
        const auto notWhatWasSealed = [&] {
            return io::IoError(io::IoReason::Refused, EIO, "Prüfen", held_->Path(),
                               "Die neue Datei gibt nicht genau zurück, was verschlüsselt "
                               "wurde; nichts wurde geändert");
        };
        try {
            verified = age::VerifyAgeFile(
                [&out](std::uint64_t offset, std::span<std::uint8_t> into) {
                    out.ReadBackExactly(offset, into.data(), into.size());
                },
                out.WrittenSize(), fileKey, threads,
                [&opened](std::span<const std::uint8_t> bytes) {
                    opened.Add(bytes.data(), bytes.size());
                });
        } catch (const age::AgeError&) {
            throw notWhatWasSealed();
        }
        if (verified.plaintextSize != size || opened.Value() != digest) throw notWhatWasSealed();
    }

    // The plaintext of an age file held, replacing it only once the whole file opened and
    // authenticated with one of the request's identities.
    void AgeDecrypt() {
        Hold();
        if (!IsTheListedFile()) return;
        outcome_.probeCode = ProbeHeld();
        if (outcome_.probeCode != kAgeFileCode) {
            Refuse(Refusal::NotAge);
            return;
        }
        io::ReplacementFile out(
            held_->Path(), io::ReplacementFile::Options{.preferredName = request_.preferredName},
            &*held_);
        age::AgeDecryptor decryptor(
            request_.age.identities,
            [&out](std::span<const std::uint8_t> bytes) {
                out.WriteAll(bytes.data(), bytes.size());
            },
            age::DefaultPayloadThreads());
        try {
            ReadHeld([&](std::span<const std::uint8_t> piece) { decryptor.Write(piece); });
            decryptor.Finish();
        } catch (const age::AgeError&) {
            if (decryptor.header()) {
                for (const age::Stanza& stanza : decryptor.header()->stanzas) {
                    outcome_.ageHeaderScrypt |= stanza.type == "scrypt";
                }
            }
            throw;
        }
        held_->CheckUnchanged();
        if (!LetGo()) return;
        Commit(out);
    }

    // The undo of a migration: the age file held must be the one the migration wrote; its
    // plaintext, as it opens, is encrypted with the key and header as they were, so the legacy
    // file comes back to the byte. The age file is read once, in order, as the encryption asks
    // for its plaintext; nothing takes the name unless all of it authenticated.
    void Unmigrate() {
        c_.ResetWorkingKey();
        c_.SetSetkeypos(TKeyGenerate::SETPOSITION);
        Hold();
        if (!IsTheListedFile()) return;
        const Expected& undo = *request_.options.undo;
        outcome_.probeCode = ProbeHeld();
        if (outcome_.probeCode != kAgeFileCode) {
            Refuse(Refusal::NotAge);
            return;
        }
        if (!undo.size || !undo.digest || DigestOfHeld(*held_) != *undo.digest) {
            Refuse(Refusal::ContentSinceDecryption);
            return;
        }
        io::ReplacementFile out(
            held_->Path(), io::ReplacementFile::Options{.preferredName = request_.preferredName},
            &*held_);
        auto write = [&out](const std::uint8_t* bytes, std::size_t n) { out.WriteAll(bytes, n); };
        const bool extended = request_.options.extended.value_or(c_.Extendedkey());
        const auto header =
            fileformat::ComposeHeader(extended, c_.KeyOption(), c_.KeyVersion(), c_.KeyDate());
        write(header.data(), fileformat::HeaderLength(c_.KeyVersion()));
        std::vector<std::uint8_t> plain;  // opened, not yet taken
        std::size_t taken = 0;
        age::AgeDecryptor decryptor(
            request_.age.identities,
            [&plain](std::span<const std::uint8_t> bytes) {
                plain.insert(plain.end(), bytes.begin(), bytes.end());
            },
            age::DefaultPayloadThreads());
        std::vector<std::uint8_t> piece(kAgeReadPiece);
        std::uint64_t fed = 0;
        bool finished = false;
        const std::uint64_t size = held_->Size();
        const auto feed = [&] {
            if (fed == size) {
                if (!finished) decryptor.Finish();
                finished = true;
                return;
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - fed));
            held_->ReadExactly(fed, piece.data(), n);
            decryptor.Write(std::span<const std::uint8_t>(piece.data(), n));
            fed += n;
        };
        std::uint64_t delivered = 0;
        c_.EncryptBody(
            [&](std::uint64_t position, std::uint8_t* buffer, std::size_t n) {
                if (position != delivered) throw std::logic_error("the plaintext is read in order");
                while (plain.size() - taken < n && !finished) feed();
                const std::size_t count = std::min(n, plain.size() - taken);
                std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(taken), count, buffer);
                taken += count;
                delivered += count;
                // What was taken goes, so that memory stays a few chunks.
                if (taken > kAgeReadPiece) {
                    plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(taken));
                    taken = 0;
                }
                return count;
            },
            *undo.size, extended, write);
        while (!finished) feed();
        if (delivered != *undo.size || plain.size() != taken) {
            Refuse(Refusal::ContentSinceDecryption);
            return;
        }
        held_->CheckUnchanged();
        if (!LetGo()) return;
        Commit(out);
    }

    void Encrypt() {
        TBaseCryptionPos& positions = c_.KeyOption();
        switch (request_.options.positions) {
            case Positions::AsSet:
                break;
            case Positions::Zero:
                for (int t = 1; t <= 8; ++t) positions.SetPos(t, 0);
                break;
            case Positions::Drawn:
                DrawKeyPositions(c_.GetPlatform(), positions);
                break;
        }
        c_.ResetWorkingKey();
        c_.SetSetkeypos(TKeyGenerate::SETPOSITION);
        if (!HoldToEncrypt()) return;
        std::optional<io::ReplacementFile> out;
        if (!toStream_) {
            out.emplace(held_->Path(),
                        io::ReplacementFile::Options{.preferredName = request_.preferredName},
                        &*held_);
        }
        auto write = [&](const std::uint8_t* bytes, std::size_t n) {
            if (toStream_) {
                c_.CryptStream().Write(bytes, n);
            } else {
                out->WriteAll(bytes, n);
            }
        };
        const bool extended = request_.options.extended.value_or(c_.Extendedkey());
        const auto header =
            fileformat::ComposeHeader(extended, c_.KeyOption(), c_.KeyVersion(), c_.KeyDate());
        write(header.data(), fileformat::HeaderLength(c_.KeyVersion()));
        // Exactly the bytes the file had when the run began; what another program appends is
        // not silently dropped, the check before the rename refuses it.
        c_.EncryptBody(
            [&](std::uint64_t position, std::uint8_t* buffer, std::size_t n) {
                held_->ReadExactly(position, buffer, n);
                return n;
            },
            held_->Size(), extended, write);
        held_->CheckUnchanged();
        if (toStream_) return;  // the source was only read; it closes on the way out
        if (!LetGo()) return;
        Commit(*out);
    }

    // Step 3 of a decryption, on the header read from the file held; false when refused.
    bool MayDecrypt(const std::uint8_t* head, std::size_t got) {
        if (!IsTheListedFile()) return false;
        // The state folder's files are never replaced by a decryption either: its lock would
        // be waited for while this very run holds it.
        if (!toStream_ && request_.protectedFiles != nullptr) {
            const auto match = request_.protectedFiles->FindItself(*held_);
            if (match && match->kind == ProtectedFiles::Kind::StateFile) {
                outcome_.match = match;
                Refuse(Refusal::Protected);
                return false;
            }
        }
        const Request::Options& options = request_.options;
        const int code = fileformat::ClassifyHeader(head, std::min(got, fileformat::kProbeLength));
        outcome_.probeCode = code;
        // Only a file with a legacy header moves to age: anything else would be sealed as the
        // noise a decryption makes of it.
        if ((request_.direction == Direction::Migrate || request_.direction == Direction::Rekey) &&
            code == 0) {
            outcome_.probeCode = ProbeStart(head, got);
            Refuse(Refusal::NotEncrypted);
            outcome_.error = io::IoError(io::IoReason::NotEncrypted, EINVAL, "Entschlüsseln",
                                         held_->Path(), fileformat::kNoHeaderReason);
            return false;
        }
        if (code != 0 && !options.headerWithoutVersion &&
            c_.KeyVersion() == TKeyVersion::V130_1xx) {
            Refuse(Refusal::HeaderWithoutVersion);
            return false;
        }
        if (code != 0 && options.keyVersionGiven &&
            *options.keyVersionGiven != TKeyVersion::V130_1xx) {
            const bool longHeader = fileformat::IsLongHeader(head, got);
            const bool longVersion = *options.keyVersionGiven != TKeyVersion::Ver100_110;
            if (longHeader != longVersion) {
                Refuse(Refusal::HeaderOfOtherVersion);
                return false;
            }
        }
        if (const auto date = fileformat::ContradictedKeyDate(c_.KeyDate(), head, got);
            date && options.keyDate == KeyDateRule::Refuse) {
            outcome_.headerDate = *date;
            Refuse(Refusal::KeyDateContradicted);
            return false;
        }
        return KeyIsUsable();
    }

    // What a decryption takes from the start of its source.
    struct Start {
        fileformat::HeaderBytes header;
        std::size_t headerLength = 0;  // the header the decryption removes
        std::uint64_t total = 0;
        bool extended = false;
    };

    // Steps 2 and 3 of a decryption: the source held (or the stream), its header read and
    // judged, and the header's positions applied to the working key; false when refused.
    bool TakeHeader(Start& start) {
        fileformat::HeaderBytes& header = start.header;
        header.fill(kFillByte);
        // Enough for either header; the file's own bytes decide which one it has.
        const std::size_t readable = c_.KeyVersion() == TKeyVersion::V130_1xx ? 0 : header.size();
        std::size_t got;
        if (toStream_) {
            c_.CryptStream().SetPosition(0);
            got = c_.CryptStream().Read(header.data(), readable);
            start.total = c_.CryptStream().Size();
        } else {
            try {
                Hold();
            } catch (const io::IoError& error) {
                if (RefusedAsTheWrongKindUnopened(error)) return false;
                throw;
            }
            start.total = held_->Size();
            // The refusals read the header whatever the key version says is in it.
            std::uint8_t head[fileformat::kLongHeaderLength];
            const auto available =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, start.total));
            held_->ReadExactly(0, head, available);
            if (!MayDecrypt(head, available)) return false;
            got = std::min(available, readable);
            std::copy(head, head + got, header.begin());
        }
        const std::size_t headerLength =
            fileformat::HeaderLengthOfFile(header.data(), got, c_.KeyVersion());
        start.extended = request_.options.extended.value_or(c_.Extendedkey());
        if (headerLength > 0) {
            // Without a whole header the first bytes would be dropped and the rest garbled; a
            // plain file picked by mistake, even one that starts with "CP", must survive.
            if (fileformat::ClassifyHeader(header.data(), got) == 0) {
                Refuse(Refusal::NotEncrypted);
                outcome_.error = io::IoError(io::IoReason::NotEncrypted, EINVAL, "Entschlüsseln",
                                             toStream_ ? "CryptStream" : held_->Path(),
                                             fileformat::kNoHeaderReason);
                return false;
            }
        }
        c_.TakeHeaderPositions(header.data(), headerLength, start.extended);
        start.headerLength = std::min(got, headerLength);
        return true;
    }

    void Decrypt() {
        c_.ResetWorkingKey();
        if (request_.file.empty()) {
            // An empty name would put the plain bytes into a file of the current folder.
            throw io::IoError(EINVAL, "Entschlüsseln", toStream_ ? "CryptStream" : request_.file,
                              "Kein Dateiname für die entschlüsselte Datei angegeben; nichts "
                              "wurde geändert");
        }
        Start start;
        if (!TakeHeader(start)) return;
        const std::uint64_t total = start.total;
        const std::size_t got = start.headerLength;
        const fileformat::HeaderBytes& header = start.header;
        // Step 4: what undo needs is on disk before the file is replaced, or it is not replaced.
        std::optional<records::Recorder> recorder;
        if (!toStream_ && c_.recordedKey_ && got > 0) {
            recorder.emplace(held_->Path(), c_.recordedKey_->keyFile, c_.recordedKey_->plain,
                             c_.recordedKeyDigest_, total);
            // A wait for the records' lock ends with a Ctrl-C as any other wait of a run.
            recorder->WhileWaiting([this] { c_.GetPlatform().ProcessMessages(); });
        }
        io::ReplacementFile::Options options{.preferredName =
                                                 toStream_ ? "" : request_.preferredName};
        const bool migrate = request_.direction == Direction::Migrate;
        const bool rekey = request_.direction == Direction::Rekey;
        // The undo of a rekey takes back only the file the rekey wrote.
        if (rekey && request_.options.undo && !toStream_ &&
            (!request_.options.undo->digest ||
             DigestOfHeld(*held_) != *request_.options.undo->digest)) {
            Refuse(Refusal::ContentSinceDecryption);
            return;
        }
        if (rekey && !request_.newKey->recordedKey_) recorder.reset();
        if (recorder) {
            options.digestWritten = true;
            options.beforeTakingName = [&recorder] { recorder->Sync(); };
            if (migrate) recorder->MarkMigration();
            if (rekey) {
                recorder->MarkRekey(request_.newKey->recordedKey_->keyFile,
                                    request_.newKey->recordedKey_->plain,
                                    request_.newKey->recordedKeyDigest_);
            }
        }
        std::optional<io::ReplacementFile> out;
        if (toStream_) {
            out.emplace(request_.file, options);
        } else {
            out.emplace(held_->Path(), options, &*held_);
        }
        const unsigned threads = age::DefaultPayloadThreads();
        std::optional<age::AgeEncryptor> encryptor;
        io::StreamDigest sealed;
        std::uint64_t plainSize = 0;
        if (migrate) {
            encryptor.emplace(
                request_.age.recipients, request_.age.armor,
                [&out](std::span<const std::uint8_t> bytes) {
                    out->WriteAll(bytes.data(), bytes.size());
                },
                threads);
        }
        // Reads stop at the size the source had at the start.
        auto readAt = [&](std::uint64_t position, std::uint8_t* buffer, std::size_t n) {
            if (toStream_) {
                c_.CryptStream().SetPosition(position);
                return c_.CryptStream().Read(buffer, n);
            }
            const auto available = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, total - std::min(position, total)));
            held_->ReadExactly(position, buffer, available);
            return available;
        };
        std::optional<Reencryption> reencryption;
        if (rekey) {
            reencryption.emplace(
                *request_.newKey, request_.options.positions, start.extended,
                got == fileformat::kLongHeaderLength,
                [&out](const std::uint8_t* bytes, std::size_t n) { out->WriteAll(bytes, n); });
        }
        c_.DecryptBody(readAt, got, total, start.extended,
                       [&](const std::uint8_t* bytes, std::size_t n) {
                           if (reencryption) {
                               reencryption->Write(bytes, n);
                               return;
                           }
                           if (!encryptor) {
                               out->WriteAll(bytes, n);
                               return;
                           }
                           sealed.Add(bytes, n);
                           plainSize += n;
                           encryptor->Write(std::span<const std::uint8_t>(bytes, n));
                       });
        if (encryptor) encryptor->Finish();
        if (reencryption) reencryption->Finish();
        if (!toStream_) {
            held_->CheckUnchanged();
            if (encryptor) {
                CheckWrittenAgeFile(*out, encryptor->fileKey(), plainSize, sealed.Value(), threads);
            }
            if (recorder) recorder->Write(header.data(), got, out->WrittenDigest());
            if (!LetGo()) return;
        }
        Commit(*out);
    }

    // Step 6: the source is not deleted; the finished new file is renamed over it, so there
    // is never a moment without a file under its name.
    bool LetGo() {
        try {
            held_->Close();
        } catch (const io::IoError& error) {
            Fail(error, 3);
            return false;
        }
        return true;
    }

    // Step 8.
    void Commit(io::ReplacementFile& out) {
        try {
            out.Commit();
        } catch (const records::NotRecorded&) {
            throw;  // refused, not failed: the file is as it was
        } catch (const io::IoError& error) {
            Fail(error, 4);
        }
    }

    void Fail(const io::IoError& error, int box) {
        outcome_.kind = Kind::Failed;
        outcome_.error = error;
        outcome_.errorBox = box;
    }

    TBaseCryption& c_;
    const Request& request_;
    const bool toStream_;
    std::optional<io::HeldFile> held_;
    Outcome outcome_;
};

Outcome RunInPlace(TBaseCryption& component, const Request& request) {
    return InPlaceRun::Guarded(component, request);
}

Outcome detail::RunMarkedBusy(TBaseCryption& component, const Request& request) {
    return InPlaceRun(component, request).Perform();
}

}  // namespace tresolin::runs
