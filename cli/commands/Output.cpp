// --stdout and -o: the one FILE is only read; its other form goes to standard output or
// through the safe replacement to a new file.

#include "CommandRuns.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "EscapedName.h"
#include "FileWalk.h"
#include "Guards.h"
#include "Interrupt.h"
#include "Messages.h"
#include "ReadingRun.h"
#include "WhichKey.h"
#include "Wording.h"
#include "tresolin/FileFormat.h"
#include "tresolin/KeyFileNames.h"
#include "tresolin/ProtectedFiles.h"
#include "tresolin/StorageKey.h"
#include "tresolin/os/System.h"
#include "tresolin/runs/InPlaceRun.h"

namespace tresolin::cli {
namespace {

// What a reading run reads: one regular file, or a stream (standard input, a pipe).
class Source {
public:
    virtual ~Source() = default;
    // Up to `count` bytes from `position`; fewer only at the end.
    virtual std::size_t Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) = 0;
    virtual std::uint64_t Size() const = 0;
    virtual std::uint32_t Mode() const = 0;
    virtual bool Unchanged() const = 0;
    virtual bool IsStandardOutput() const = 0;
};

class FileSource : public Source {
public:
    explicit FileSource(const std::string& path) : file_(path) {}
    std::size_t Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) override {
        return file_.Read(position, buffer, count);
    }
    std::uint64_t Size() const override { return file_.Size(); }
    std::uint32_t Mode() const override { return file_.Mode(); }
    bool Unchanged() const override { return file_.Unchanged(); }
    bool IsStandardOutput() const override { return file_.IsStandardOutput(); }

private:
    ReadOnlyFile file_;
};

// A stream, read once from start to end in constant memory: standard input ("-"), or a pipe
// named as FILE. Its length is not known before its end. The checks and the component read
// its start more than once (the header's length comes from its bytes), so the first bytes
// are kept.
class StreamSource : public Source {
public:
    // Up to `count` bytes, fewer only at the end.
    using Reader = std::function<std::size_t(std::uint8_t*, std::size_t)>;
    explicit StreamSource(Reader read) : read_(std::move(read)) {}

    std::size_t Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) override {
        std::size_t n = 0;
        for (; n < count && position + n < head_.size(); ++n) buffer[n] = head_[position + n];
        if (n == count) return n;
        if (position + n != consumed_) {
            throw std::logic_error("standard input is read once, in order");
        }
        while (n < count) {
            const std::size_t got = read_(buffer + n, count - n);
            if (got == 0) break;
            for (std::size_t i = 0; i < got && head_.size() < kFileStartBytes; ++i) {
                head_.push_back(buffer[n + i]);
            }
            n += got;
            consumed_ += got;
        }
        return n;
    }
    std::uint64_t Size() const override { return std::numeric_limits<std::uint64_t>::max(); }
    // A new file made from it is its owner's alone.
    std::uint32_t Mode() const override { return 0600; }
    bool Unchanged() const override { return true; }
    bool IsStandardOutput() const override { return false; }

private:
    Reader read_;
    std::vector<std::uint8_t> head_;
    std::uint64_t consumed_ = 0;
};

std::string KeyOfTheCallText(const std::string& outFile, ProtectedFiles::Match match) {
    if (match.kind == ProtectedFiles::Kind::StateFile) {
        return Fill(Tr("-o %1: belongs to the program's state folder; nothing written"),
                    {EscapedName(outFile)});
    }
    return Fill(Tr("-o %1: is a key of this call; nothing written"), {EscapedName(outFile)});
}

}  // namespace

ProtectedFiles KeysOfTheCall(Session& s, const std::vector<std::string>& keyFiles) {
    ProtectedFiles keys;
    for (const std::string& keyFile : keyFiles) {
        keys.Add(ProtectedFiles::Kind::KeyFile,
                 keyfiles::ExistingNameIgnoringCase(keyFile).value_or(keyFile));
    }
    keys.Add(ProtectedFiles::Kind::StorageKey, s.storageKeyPath);
    keys.Add(ProtectedFiles::Kind::StorageKey, s.options.storageKeyFile);
    keys.AddStateFolder();
    // A run that reads no storage key (age) must still not replace the one the installation
    // would read, nor one it would read once that is gone.
    const std::string programDir = s.platform.ProgramDir();
    keys.Add(ProtectedFiles::Kind::StorageKey, StorageKeyPath(programDir));
    for (const std::string& place : StorageKeyPlaces(programDir)) {
        keys.Add(ProtectedFiles::Kind::StorageKey, place);
    }
    return keys;
}

void CheckOutputName(Session& s, const std::string& fullName, const ProtectedFiles& keys) {
    const std::string& outFile = s.options.outputFile;
    const std::string shownOut = EscapedName(outFile);
    if (io::SameFile(io::FileIdOf(outFile), io::FileIdOf(fullName))) {
        throw std::runtime_error(Fill(
            Tr("-o %1: is the FILE itself; nothing written (without -o it is worked on in place)"),
            {shownOut}));
    }
    if (const auto match = keys.FindNamed(outFile)) {
        throw std::runtime_error(KeyOfTheCallText(outFile, *match));
    }
    if (const auto notAFile =
            s.NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                       Tr("is a device, not a file; nothing written (--stdout writes to "
                          "standard output)"))) {
        throw std::runtime_error("-o " + shownOut + ": " + *notAFile);
    }
    if (!s.options.force && NameTaken(outFile)) {
        throw std::runtime_error(
            Fill(Tr("-o %1: the file exists already; nothing written (--force replaces it)"),
                 {shownOut}));
    }
}

std::unique_ptr<io::ReplacementFile> NewOutputFile(Session& s, std::uint32_t sourceMode,
                                                   const ProtectedFiles& keys) {
    io::ReplacementFile::Options replacement;
    // A new file of the caller's, as cp and age make it: the source's bits less the umask.
    replacement.newFileMode = sourceMode & 0666 & ~os::NewFileMask();
    replacement.newOutput = true;
    // Also a file another program makes meanwhile is kept.
    replacement.mustBeNew = !s.options.force;
    // Decided on the file the replacement holds: the name may lead to a key by now.
    keys.GuardOutput(replacement);
    try {
        return std::make_unique<io::ReplacementFile>(
            io::ResolveLinks(FullName(s.options.outputFile)), replacement);
    } catch (const ProtectedOutputError& error) {
        throw std::runtime_error(KeyOfTheCallText(s.options.outputFile, error.Which()));
    }
}

// What a Ctrl-C leaves of a run with --stdout, -o or -.
const char* InterruptedOutputText(const Session& s) {
    if (s.options.fromStandardInput) {
        return s.options.toStdout
                   ? Tr("interrupted; standard output got only part of the result, if any")
                   : Tr("interrupted; nothing was written to the output file");
    }
    return s.options.toStdout ? Tr("interrupted; the file is unchanged, but standard output got "
                                   "only part of the result, if any")
                              : Tr("interrupted; the file is unchanged, and nothing was written "
                                   "to the output file");
}

// --stdout and -o: the one FILE is only read; its other form goes to standard output or
// through the safe replacement to a new file.
int RunToOutput(Session& s, TBaseCryption& component) {
    const std::string& name = s.options.files.front();
    const bool encrypt = s.options.command == Command::Encrypt;
    const InterruptGuard guard;
    const std::string& outFile = s.options.outputFile;
    const std::string shownOut = EscapedName(outFile);
    const bool done = s.Attempt(name, InterruptedOutputText(s), [&](const std::string& fullName) {
        // A name ending in a separator names a folder, whether or not it exists: the result
        // would otherwise go to a file of some other name, or nowhere.
        if (s.options.toStdout && StandardOutputClosed()) {
            throw std::runtime_error(
                Tr("standard output is closed; nothing read (give it a "
                   "file or a program: > FILE, | PROGRAM, or -o FILE)"));
        }
        if (!s.options.toStdout && os::IsPathSeparator(outFile.back())) {
            throw std::runtime_error("-o " + shownOut + ": " +
                                     Tr("is a folder, not a file; nothing written"));
        }
        std::unique_ptr<Source> opened;
        std::optional<io::ReadingStream> pipe;
        if (s.options.fromStandardInput) {
            opened = std::make_unique<StreamSource>(ReadStandardInput);
        } else if (io::ReadingStream::IsPipe(fullName)) {
            // A FIFO is read as its writer sends it; the stream refuses anything else. Its
            // length is not known, so there is no share of it to show.
            pipe.emplace(fullName);
            s.platform.SetShowProgress(false);
            opened =
                std::make_unique<StreamSource>([&pipe](std::uint8_t* buffer, std::size_t count) {
                    return pipe->Read(buffer, count);
                });
        } else {
            opened = std::make_unique<FileSource>(fullName);
        }
        Source& source = *opened;
        // The key file and the storage key are not encrypted to another file either: a copy
        // encrypted with its own key opens nothing, and is worthless as the backup it looks like.
        if (encrypt) {
            const auto id = io::FileIdOf(fullName);
            if (io::SameFile(id, s.keyFileIdentity)) {
                throw std::runtime_error(
                    Tr("is the key file; it is not encrypted with itself "
                       "(it could never be opened again)"));
            }
            if (io::SameFile(id, s.storageKeyIdentity)) {
                throw std::runtime_error(
                    Tr("is the storage key; it is not encrypted (without it "
                       "no key file could be opened again)"));
            }
        }
        std::uint8_t head[runs::kStartProbeLength];
        const std::size_t got = source.Read(0, head, sizeof head);
        const int code =
            encrypt ? runs::ProbeStart(head, got)
                    : fileformat::ClassifyHeader(head, std::min(got, fileformat::kProbeLength));
        if (auto refusal = HeaderRefusal(s.options, code)) {
            throw std::runtime_error(*refusal);
        }
        if (!encrypt) {
            // Read through the same file, which leaves its access time alone.
            FileStart start;
            start.bytes.resize(kFileStartBytes);
            start.bytes.resize(source.Read(0, start.bytes.data(), start.bytes.size()));
            start.reachesEnd = start.bytes.size() < kFileStartBytes;
            if (auto refusal = s.DecryptRefusal(component, start)) {
                throw std::runtime_error(*refusal);
            }
        }
        const auto read = [&](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
            return source.Read(position, buffer, count);
        };
        const auto run = [&](const TBaseCryption::ResultWriter& write) {
            if (encrypt) {
                s.SetPositions(component);
                component.EncryptTo(read, source.Size(), write);
            } else {
                component.DecryptTo(fullName, read, source.Size(), write);
            }
        };
        if (s.options.toStdout) {
            if (source.IsStandardOutput()) {
                throw std::runtime_error(Tr("standard output is this file itself; nothing read"));
            }
            run(WriteToStandardOutput);
            if (!source.Unchanged()) {
                throw std::runtime_error(
                    Tr("was changed while it was read; the output cannot be relied on"));
            }
            return;
        }
        const ProtectedFiles keys = KeysOfTheCall(s, {component.KeyFileName()});
        CheckOutputName(s, fullName, keys);
        const auto target = NewOutputFile(s, source.Mode(), keys);
        run([&](const std::uint8_t* bytes, std::size_t count) { target->WriteAll(bytes, count); });
        if (!source.Unchanged()) {
            throw std::runtime_error(Tr("was changed while it was read; nothing written"));
        }
        target->Commit();
    });
    if (done && s.options.verbose) {
        std::string text;
        if (s.options.toStdout) {
            text =
                encrypt ? Tr("encrypted to standard output") : Tr("decrypted to standard output");
        } else {
            text = Fill(encrypt ? Tr("encrypted to %1") : Tr("decrypted to %1"), {shownOut});
        }
        s.err << NamedLine(name, text) << '\n' << std::flush;
    }
    return done ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
