// --stdout and -o: the one FILE is only read; its other form goes to standard output or
// through the safe replacement to a new file.

#include "CommandRuns.h"

#include <stdexcept>
#include <string>

#include "FileFormat.h"
#include "FileWalk.h"
#include "Guards.h"
#include "Interrupt.h"
#include "Messages.h"
#include "ReadingRun.h"
#include "WhichKey.h"

namespace tresolin::cli {

// --stdout and -o: the one FILE is only read; its other form goes to standard output or
// through the safe replacement to a new file.
int RunToOutput(Session& s, TBaseCryption& component) {
    const std::string& name = s.options.files.front();
    const bool encrypt = s.options.command == Command::Encrypt;
    const InterruptGuard guard;
    const bool done = s.Attempt(name, [&](const std::string& fullName) {
        ReadOnlyFile source(fullName);
        std::uint8_t head[fileformat::kProbeLength];
        const std::size_t got = source.Read(0, head, sizeof head);
        if (auto refusal = HeaderRefusal(s.options, fileformat::ClassifyHeader(head, got))) {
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
        const std::string& outFile = s.options.outputFile;
        const auto outIdentity = IdentityOf(outFile);
        if (SameFile(outIdentity, IdentityOf(fullName))) {
            throw std::runtime_error(Fill(Tr("-o %1: is the FILE itself; nothing written "
                                             "(without -o it is worked on in place)"),
                                          {outFile}));
        }
        if (SameFile(outIdentity, s.keyFileIdentity) ||
            SameFile(outIdentity, s.storageKeyIdentity)) {
            throw std::runtime_error(
                Fill(Tr("-o %1: is a key of this call; nothing written"), {outFile}));
        }
        if (const auto notAFile =
                s.NotAFile(outFile, Tr("is a folder, not a file; nothing written"),
                           Tr("is a device, not a file; nothing written (--stdout writes to "
                              "standard output)"))) {
            throw std::runtime_error("-o " + outFile + ": " + *notAFile);
        }
        if (!s.options.force && NameTaken(outFile)) {
            throw std::runtime_error(
                Fill(Tr("-o %1: the file exists already; nothing written (--force replaces it)"),
                     {outFile}));
        }
        io::ReplacementFile::Options replacement;
        replacement.newFileMode = source.Mode();
        // Also a file another program makes meanwhile is kept.
        replacement.mustBeNew = !s.options.force;
        io::ReplacementFile target(io::ResolveLinks(FullName(outFile)), replacement);
        run([&](const std::uint8_t* bytes, std::size_t count) { target.WriteAll(bytes, count); });
        if (!source.Unchanged()) {
            throw std::runtime_error(Tr("was changed while it was read; nothing written"));
        }
        target.Commit();
    });
    if (done && s.options.verbose) {
        std::string text;
        if (s.options.toStdout) {
            text =
                encrypt ? Tr("encrypted to standard output") : Tr("decrypted to standard output");
        } else {
            text = Fill(encrypt ? Tr("encrypted to %1") : Tr("decrypted to %1"),
                        {s.options.outputFile});
        }
        s.err << "tresolin-cli: " << name << ": " << text << '\n' << std::flush;
    }
    return done ? kExitOk : kExitFailed;
}

}  // namespace tresolin::cli
