// encrypt and decrypt of age files in place, as requests of the component's one run, and with
// --stdout, -o or -: the one FILE is only read; the age file made of it, or the plaintext it
// holds, goes to standard output or through the safe replacement to a new file. A decryption
// releases nothing that has not authenticated: on standard output each chunk only after its tag
// checked, and a new file takes its name only once the whole file did.

#include "CommandRuns.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "EscapedName.h"
#include "FileWalk.h"
#include "Interrupt.h"
#include "ItemLoop.h"
#include "Messages.h"
#include "ReadingRun.h"
#include "WhichKey.h"
#include "Wording.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFile.h"
#include "tresolin/age/AgeKeys.h"
#include "tresolin/age/AgeRecipients.h"
#include "tresolin/os/System.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {
namespace {

using age::AgeError;
using age::AgeFailure;
using age::SecretBytes;

// Identity, recipients and passphrase files are a few lines; a larger one is no such file.
constexpr std::uint64_t kMostKeyFileBytes = 1u << 20;

// A failure that is about one of the call's key files, not about FILE.
struct KeyFileFailure {
    std::string name;
    std::string text;
};

// The whole of a small file of the call, read through the file layer; a secret for all the
// caller knows.
SecretBytes ReadKeyFile(const std::string& name) {
    try {
        io::ReadingFile file(FullName(name));
        if (file.Identity().size > kMostKeyFileBytes) {
            throw KeyFileFailure{name, Tr("is too large for a key file; nothing read")};
        }
        SecretBytes bytes(static_cast<std::size_t>(file.Identity().size));
        const std::size_t got = file.ReadAt(0, bytes.data(), bytes.size());
        return SecretBytes(bytes.span().first(got));
    } catch (const io::IoError& error) {
        throw KeyFileFailure{name, Reason(error, FullName(name))};
    }
}

std::string_view TextOf(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first line of a passphrase file without its end, for scripts. A file that others may
// read is taken, but said.
SecretBytes PassphraseFromFile(Session& s, const std::string& name) {
    // A pipe (<(pass show x), /dev/stdin from one) has no mode to warn about: its first line
    // is read as it comes.
    if (io::ReadingStream::IsPipe(FullName(name))) {
        try {
            io::ReadingStream pipe(FullName(name));
            SecretBytes line(static_cast<std::size_t>(kMostKeyFileBytes));
            std::size_t got = 0;
            while (got < line.size()) {
                const std::size_t n = pipe.Read(line.data() + got, 1);
                if (n == 0 || line.data()[got] == '\n') break;
                ++got;
            }
            if (got > 0 && line.data()[got - 1] == '\r') --got;
            if (got == 0) throw KeyFileFailure{name, Tr("its first line is empty: no passphrase")};
            return SecretBytes(line.span().first(got));
        } catch (const io::IoError& error) {
            throw KeyFileFailure{name, Reason(error, FullName(name))};
        }
    }
    const SecretBytes text = ReadKeyFile(name);
    std::size_t end = 0;
    while (end < text.size() && text.data()[end] != '\n') ++end;
    if (end > 0 && text.data()[end - 1] == '\r') --end;
    if (end == 0) throw KeyFileFailure{name, Tr("its first line is empty: no passphrase")};
#ifndef _WIN32
    if (const auto status = io::ReadingFile(FullName(name)).Identity(); (status.mode & 044) != 0) {
        s.err << NamedLine(name, Tr("warning: others than its owner may read this passphrase "
                                    "file (chmod 600 keeps it to you)"))
              << '\n'
              << std::flush;
    }
#else
    (void)s;
#endif
    return SecretBytes(text.span().first(end));
}

// Asked on the terminal: twice for a new file, so that a typing error does not lock it away.
SecretBytes PassphraseFromTerminal(bool twice) {
    const auto noTerminal = [] {
        return std::runtime_error(
            Tr("no terminal to ask for the passphrase on; give it in a "
               "file with --passphrase-file FILE"));
    };
    std::optional<SecretBytes> first = ReadPassphrase(Tr("Passphrase: "));
    if (!first) throw noTerminal();
    if (first->empty()) throw std::runtime_error(Tr("an empty passphrase protects nothing"));
    if (twice) {
        const std::optional<SecretBytes> again = ReadPassphrase(Tr("The passphrase again: "));
        if (!again) throw noTerminal();
        if (!age::ConstantTimeEqual(first->span(), again->span())) {
            throw std::runtime_error(Tr("the two passphrases differ"));
        }
    }
    return std::move(*first);
}

std::optional<SecretBytes> Passphrase(Session& s, const AgeSettings& age, bool twice) {
    if (!age.passphraseFile.empty()) return PassphraseFromFile(s, age.passphraseFile);
    if (age.passphrase) return PassphraseFromTerminal(twice);
    return std::nullopt;
}

// Who an encryption is for, or who a decryption opens with; the objects stay alive with it.
struct Keys {
    std::vector<std::unique_ptr<age::Recipient>> recipients;
    std::vector<std::unique_ptr<age::Identity>> identities;
    bool passphrase = false;

    template <typename T>
    std::vector<const T*> Pointers(const std::vector<std::unique_ptr<T>>& owned) const {
        std::vector<const T*> pointers;
        for (const auto& each : owned) pointers.push_back(each.get());
        return pointers;
    }
};

Keys KeysOfCall(Session& s, const AgeSettings& age, bool encrypt) {
    Keys keys;
    if (std::optional<SecretBytes> passphrase = Passphrase(s, age, encrypt)) {
        keys.passphrase = true;
        if (encrypt) {
            keys.recipients.push_back(std::make_unique<age::ScryptRecipient>(*passphrase));
        } else {
            keys.identities.push_back(std::make_unique<age::ScryptIdentity>(*passphrase));
        }
    }
    for (const std::string& text : age.recipients) {
        keys.recipients.push_back(
            std::make_unique<age::X25519Recipient>(age::X25519Recipient::Parse(text)));
    }
    for (const std::string& file : age.recipientsFiles) {
        try {
            for (const auto& recipient : age::ParseRecipientsFile(TextOf(ReadKeyFile(file)))) {
                keys.recipients.push_back(std::make_unique<age::X25519Recipient>(recipient));
            }
        } catch (const AgeError&) {
            throw KeyFileFailure{file, Tr("is no recipients file: a line that is no comment "
                                          "holds no age1... key, or none holds one")};
        }
    }
    for (const std::string& file : age.identityFiles) {
        try {
            for (const auto& identity : age::ParseIdentityFile(TextOf(ReadKeyFile(file)))) {
                keys.identities.push_back(std::make_unique<age::X25519Identity>(identity));
            }
        } catch (const AgeError&) {
            // Nothing of what the file holds is shown: a damaged line may be a secret.
            throw KeyFileFailure{file, Tr("is no identity file: a line that is no comment "
                                          "holds no AGE-SECRET-KEY-1... key, or none holds one")};
        }
    }
    return keys;
}

// The keys of the call, or nothing once it has said why they cannot be read (`unchanged`: what
// its line says of the files, "nothing written" or "nothing changed").
std::optional<Keys> ReadKeysOfCall(Session& s, const AgeSettings& age, bool encrypt,
                                   const char* unchanged) {
    try {
        return KeysOfCall(s, age, encrypt);
    } catch (const KeyFileFailure& failure) {
        s.err << NamedLine(failure.name, failure.text) << '\n';
    } catch (const std::exception& error) {
        s.err << ProgramLine(std::string(error.what()) + unchanged) << '\n';
    }
    return std::nullopt;
}

// What went wrong with an age file, for people; never a secret in it.
std::string FailureText(const AgeError& error, const Keys& keys,
                        const std::optional<age::Header>& header) {
    switch (error.failure()) {
        case AgeFailure::NoIdentityMatched: {
            bool scrypt = false;
            if (header) {
                for (const age::Stanza& stanza : header->stanzas) scrypt |= stanza.type == "scrypt";
            }
            if (keys.passphrase) {
                return scrypt ? Tr("wrong passphrase")
                              : Tr("not encrypted with a passphrase (--identity opens it)");
            }
            return scrypt ? Tr("encrypted with a passphrase (--passphrase opens it)")
                          : Tr("no identity matched: the file is not encrypted to any of the "
                               "identities given");
        }
        case AgeFailure::NotAgeFile:
            return Tr("is no age file (probe tells what it is)");
        case AgeFailure::UnsupportedVersion:
            return Tr("an age file of another version than v1");
        case AgeFailure::HeaderMac:
            return Tr(
                "damaged header: it was changed after it was made (its MAC does not "
                "match)");
        case AgeFailure::WorkFactorTooHigh:
            return Tr("the passphrase's work factor is higher than age accepts");
        case AgeFailure::BadArmor:
        case AgeFailure::ArmorTrailingData:
            return Tr("damaged armour");
        case AgeFailure::PayloadDamaged:
            return Tr("damaged payload: a part of the content was changed");
        case AgeFailure::PayloadTruncated:
            return Tr("cut payload: the file ends before its last part");
        case AgeFailure::PayloadEmptyFinalChunk:
        case AgeFailure::PayloadTrailingData:
            return Tr("damaged payload: data after the end of the content");
        case AgeFailure::Sodium:
            return Tr("the cryptographic library failed");
        case AgeFailure::BadBase64:
        case AgeFailure::BadBech32:
        case AgeFailure::MalformedHeader:
        case AgeFailure::BadStanza:
        case AgeFailure::ScryptNotAlone:
        case AgeFailure::ZeroSharedSecret:
        case AgeFailure::BadKeyFile:
            break;
    }
    return Tr("damaged header");
}

// FILE read once, in order: a regular file (left as it was, its access time included), a pipe
// as its writer sends it, or standard input.
class Input {
public:
    Input(const OutputSettings& output, const std::string& fullName) {
        if (output.fromStandardInput) {
            read_ = ReadStandardInput;
        } else if (io::ReadingStream::IsPipe(fullName)) {
            pipe_ = std::make_unique<io::ReadingStream>(fullName);
            read_ = [this](std::uint8_t* buffer, std::size_t count) {
                return pipe_->Read(buffer, count);
            };
        } else {
            file_ = std::make_unique<ReadOnlyFile>(fullName);
            read_ = [this](std::uint8_t* buffer, std::size_t count) {
                const std::size_t got = file_->Read(position_, buffer, count);
                position_ += got;
                return got;
            };
        }
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) { return read_(buffer, count); }
    // A new file made of a stream is its owner's alone.
    std::uint32_t Mode() const { return file_ ? file_->Mode() : 0600; }
    bool Unchanged() const { return !file_ || file_->Unchanged(); }
    bool IsStandardOutput() const { return file_ && file_->IsStandardOutput(); }

private:
    std::unique_ptr<ReadOnlyFile> file_;
    std::unique_ptr<io::ReadingStream> pipe_;
    std::function<std::size_t(std::uint8_t*, std::size_t)> read_;
    std::uint64_t position_ = 0;
};

// What the output must not replace: the storage key and every key file of the call.
ProtectedFiles AgeKeysOfTheCall(Session& s, const AgeSettings& age) {
    std::vector<std::string> keyFiles;
    for (const auto* files : {&age.identityFiles, &age.recipientsFiles}) {
        keyFiles.insert(keyFiles.end(), files->begin(), files->end());
    }
    if (!age.passphraseFile.empty()) keyFiles.push_back(age.passphraseFile);
    return KeysOfTheCall(s, keyFiles);
}

// The checks of -o before anything is read: the name must be free (or --force given) and be
// none of the call's own files.
void CheckAgeOutputName(Session& s, const OutputSettings& output, const std::string& fullName,
                        const ProtectedFiles& keys) {
    const std::string& outFile = output.outputFile;
    const std::string shownOut = EscapedName(outFile);
    // A name ending in a separator names a folder, whether or not it exists.
    if (os::IsPathSeparator(outFile.back())) {
        throw std::runtime_error("-o " + shownOut + ": " +
                                 Tr("is a folder, not a file; nothing written"));
    }
    CheckOutputName(s, fullName, keys);
}

// Feeds all of FILE to `stream` (an encryptor or a decryptor) and finishes it.
template <typename Stream>
void Pump(Input& input, Stream& stream) {
    std::vector<std::uint8_t> buffer(age::kChunkSize);
    for (;;) {
        InterruptGuard::ThrowIfInterrupted();
        const std::size_t got = input.Read(buffer.data(), buffer.size());
        if (got == 0) break;
        stream.Write(std::span<const std::uint8_t>(buffer.data(), got));
    }
    stream.Finish();
}

}  // namespace

int RunAgeStreams(Session& s, bool encrypt, const AgeSettings& age, const OutputSettings& output,
                  const WalkSettings& walk, const ReportSettings& report) {
    const std::string& name = walk.files.front();
    // Before the passphrase prompt, so that Ctrl-C there gives the terminal its echo back.
    const InterruptGuard guard;
    std::optional<Keys> read = ReadKeysOfCall(s, age, encrypt, Tr("; nothing written"));
    if (!read) return kExitFailed;
    Keys keys = std::move(*read);
    const bool toStdout = output.toStdout;
    const bool done = s.Attempt(name, InterruptedOutputText(s), [&](const std::string& fullName) {
        if (toStdout && StandardOutputClosed()) {
            throw std::runtime_error(
                Tr("standard output is closed; nothing read (give it a "
                   "file or a program: > FILE, | PROGRAM, or -o FILE)"));
        }
        const ProtectedFiles callKeys = AgeKeysOfTheCall(s, age);
        if (!toStdout) CheckAgeOutputName(s, output, fullName, callKeys);
        Input input(output, fullName);
        if (toStdout && input.IsStandardOutput()) {
            throw std::runtime_error(Tr("standard output is this file itself; nothing read"));
        }
        std::unique_ptr<io::ReplacementFile> target;
        age::ByteSink sink;
        bool released = false;
        if (toStdout) {
            sink = [&released](std::span<const std::uint8_t> bytes) {
                released |= !bytes.empty();
                WriteToStandardOutput(bytes.data(), bytes.size());
            };
        } else {
            target = NewOutputFile(s, input.Mode(), callKeys);
            sink = [&target](std::span<const std::uint8_t> bytes) {
                target->WriteAll(bytes.data(), bytes.size());
            };
        }
        const auto notReleased = [&] {
            return toStdout && released
                       ? Tr("; standard output got only the part before it, which checked")
                       : Tr("; nothing written");
        };
        std::optional<age::AgeDecryptor> decryptor;
        try {
            if (encrypt) {
                const auto recipients = keys.Pointers(keys.recipients);
                age::AgeEncryptor encryptor(recipients, age.armor, sink);
                Pump(input, encryptor);
            } else {
                const auto identities = keys.Pointers(keys.identities);
                decryptor.emplace(identities, sink);
                Pump(input, *decryptor);
            }
        } catch (const AgeError& error) {
            const std::optional<age::Header> none;
            throw std::runtime_error(
                FailureText(error, keys, decryptor ? decryptor->header() : none) + notReleased());
        }
        if (!input.Unchanged()) {
            throw std::runtime_error(
                toStdout ? Tr("was changed while it was read; the output cannot be relied on")
                         : Tr("was changed while it was read; nothing written"));
        }
        // Only now, the whole file authenticated, does the new file take its name.
        if (target) target->Commit();
    });
    if (done && report.verbose) {
        std::string text;
        if (toStdout) {
            text =
                encrypt ? Tr("encrypted to standard output") : Tr("decrypted to standard output");
        } else {
            text = Fill(encrypt ? Tr("encrypted to %1") : Tr("decrypted to %1"),
                        {EscapedName(output.outputFile)});
        }
        s.err << NamedLine(name, text) << '\n' << std::flush;
    }
    return done ? kExitOk : kExitFailed;
}

// Each FILE (and with -r the files of each folder) in place: the component's run holds it,
// decides every refusal on the file held and replaces it only with a new file that checked (an
// encryption's read back and opened with its file key, a decryption's authenticated whole).
int RunAgeInPlace(Session& s, bool encrypt, const AgeSettings& age, const WalkSettings& walk,
                  const ReportSettings& report) {
    const InterruptGuard guard;
    std::optional<Keys> read = ReadKeysOfCall(s, age, encrypt, Tr("; nothing changed"));
    if (!read) return kExitFailed;
    Keys keys = std::move(*read);
    // Encrypted, a key file of the call or the storage key could never be read again.
    const ProtectedFiles protectedFiles = AgeKeysOfTheCall(s, age);
    const auto component = s.NewComponent();
    const FileList list = CollectFiles(walk.files, {walk.recursive, std::nullopt, std::nullopt});
    runs::Request request;
    request.direction = encrypt ? runs::Direction::Encrypt : runs::Direction::Decrypt;
    request.format = runs::Format::Age;
    request.protectedFiles = encrypt ? &protectedFiles : nullptr;
    request.options.again = false;
    request.age.recipients = keys.Pointers(keys.recipients);
    request.age.armor = age.armor;
    request.age.identities = keys.Pointers(keys.identities);
    return ForEachListedFile(
        s, list, report.verbose, encrypt ? Tr("encrypted") : Tr("decrypted"),
        [&](const ListedFile& file, const std::string& fullName) {
            request.file = fullName;
            request.listed = file.identity;
            const runs::Outcome outcome = runs::RunInPlace(*component, request);
            if (outcome.refusal == runs::Refusal::AgeNotOpened) {
                std::optional<age::Header> header;
                if (outcome.ageHeaderScrypt) {
                    header.emplace();
                    header->stanzas.push_back(age::Stanza{"scrypt", {}, {}});
                }
                throw std::runtime_error(
                    FailureText(AgeError(*outcome.ageFailure, ""), keys, header) +
                    Tr("; nothing changed"));
            }
            if (outcome.refusal == runs::Refusal::NotAge) {
                throw std::runtime_error(Tr("is no age file (probe tells what it is)") +
                                         std::string(Tr("; nothing changed")));
            }
            if (outcome.refusal == runs::Refusal::AlreadyEncrypted) {
                throw std::runtime_error(
                    Fill(Tr("is encrypted already (probe: %1); nothing changed"),
                         {std::to_string(outcome.probeCode)}));
            }
            s.ThrowUnlessDone(*component, outcome, fullName);
        });
}

// Each legacy FILE in place to an age file: the key of -k or -K loaded and checked as a
// decryption checks it, and each file as the run decides on the file held; the plaintext is never
// on disk.
int RunMigrate(Session& s, const AgeSettings& age, const WalkSettings& walk,
               const ReportSettings& report) {
    const InterruptGuard guard;
    std::optional<Keys> read = ReadKeysOfCall(s, age, true, Tr("; nothing changed"));
    if (!read) return kExitFailed;
    Keys keys = std::move(*read);
    LegacyKeys legacyKeys;
    if (!legacyKeys.Load(s)) return kExitFailed;
    const FileList list =
        CollectFiles(walk.files, {walk.recursive, s.keyFileIdentity, s.storageKeyIdentity});
    return ForEachListedFile(
        s, list, report.verbose, Tr("migrated to age"),
        [&](const ListedFile& file, const std::string& fullName) {
            TBaseCryption& component = *legacyKeys.For(s, fullName).component;
            runs::Request request = s.InPlaceRequest(component, fullName, file.identity);
            request.direction = runs::Direction::Migrate;
            request.age.recipients = keys.Pointers(keys.recipients);
            request.age.armor = age.armor;
            s.ThrowUnlessDone(component, runs::RunInPlace(component, request), fullName);
        });
}

void RunOpeningAgeFile(Session& s, const AgeSettings& age, TBaseCryption& component,
                       runs::Request& request,
                       const std::function<void(const runs::Outcome&)>& otherwise) {
    Keys keys;
    try {
        keys = KeysOfCall(s, age, /*encrypt=*/false);
    } catch (const KeyFileFailure& failure) {
        throw std::runtime_error(EscapedName(failure.name) + ": " + failure.text);
    }
    request.age.identities = keys.Pointers(keys.identities);
    const runs::Outcome outcome = runs::RunInPlace(component, request);
    if (outcome.refusal == runs::Refusal::AgeNotOpened) {
        std::optional<age::Header> header;
        if (outcome.ageHeaderScrypt) {
            header.emplace();
            header->stanzas.push_back(age::Stanza{"scrypt", {}, {}});
        }
        throw std::runtime_error(FailureText(AgeError(*outcome.ageFailure, ""), keys, header) +
                                 Tr("; nothing changed"));
    }
    if (outcome.refusal == runs::Refusal::NotAge) {
        throw std::runtime_error(Tr("is no age file (probe tells what it is)") +
                                 std::string(Tr("; nothing changed")));
    }
    otherwise(outcome);
}

}  // namespace tresolin::cli
