#include "Commands.h"

#include <sstream>

#include "BaseCryption.h"
#include "CliPlatform.h"
#include "Console.h"
#include "Interrupt.h"
#include "Messages.h"
#include "Session.h"
#include "commands/CommandRuns.h"

namespace tresolin::cli {
namespace {

// A terminal is no file to read: "-" would wait there for bytes typed blind, ended by Ctrl-D.
bool RefusedTerminalInput(Session& s) {
    if (!s.options.fromStandardInput || !InputIsTerminal()) return false;
    s.err << "tresolin-cli: "
          << Tr("standard input is a terminal; redirect a file or a program into it (< FILE, "
                "PROGRAM |); nothing read")
          << '\n';
    return true;
}

int Run(Session& s) {
    if (RefusedTerminalInput(s)) return kExitUsage;
    // Binary output would garble a terminal (and could send it control sequences).
    const bool crypting =
        s.options.command == Command::Encrypt || s.options.command == Command::Decrypt;
    if (crypting && s.options.toStdout && !s.options.force && OutputIsTerminal()) {
        s.err << "tresolin-cli: "
              << Tr("standard output is a terminal; redirect the result to a file or a program "
                    "(> FILE, | PROGRAM), or give --force; nothing read")
              << '\n';
        return kExitUsage;
    }
    // Only the 36-byte header of versions 111 and 120 carries a key date. Said, not refused:
    // a script may give the same options for every version.
    const TKeyVersion version = s.options.keyVersion;
    if (s.options.keyDate &&
        (version == TKeyVersion::Ver100_110 || version == TKeyVersion::V130_1xx)) {
        s.err << "tresolin-cli: "
              << Tr("warning: --key-date has no effect with key version 100 or 130, whose files "
                    "carry no key date (--key-version 111 or 120 writes it)")
              << '\n';
    }
    if (s.options.command == Command::Clean) return RunClean(s);
    // Probing reads no key, so it runs without a storage key too.
    if (s.options.command != Command::Probe && !s.ReadStorageKey()) return kExitUsage;
    if (s.options.command == Command::Undo) return RunUndo(s);
    // Every command but genkey loads its key from a file before any other use.
    const auto component = s.NewComponent(s.options.command == Command::GenKey);
    component->SetKeyVersion(s.options.keyVersion);
    switch (s.options.command) {
        case Command::Encrypt:
        case Command::Decrypt:
            return RunInPlace(s, *component);
        case Command::Probe:
            return RunProbe(s, *component);
        case Command::WhichKey:
            return RunWhichKey(s);
        case Command::GenKey:
            return RunGenKey(s, *component);
        case Command::CopyKey:
            return RunCopyKey(s, *component);
        case Command::Clean:
        case Command::Undo:
            break;
    }
    return kExitUsage;
}

}  // namespace

std::string ComponentVersion() {
    std::ostringstream discard;
    CliPlatform platform(discard);
    const TBaseCryption component(nullptr, StorageKeyBytes{}, platform);
    return component.About();
}

int RunCommand(const Options& options, std::ostream& out, std::ostream& err) {
    try {
        Session session(options, out, err);
        return Run(session);
    } catch (const Interrupted& interrupted) {
        out.flush();
        err.flush();
        EndBySignal(interrupted.signal);
    }
}

}  // namespace tresolin::cli
