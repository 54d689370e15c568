#include "Commands.h"

#include <sstream>

#include "CliPlatform.h"
#include "Console.h"
#include "Interrupt.h"
#include "Messages.h"
#include "Session.h"
#include "Wording.h"
#include "commands/Command.h"
#include "commands/CommandRuns.h"
#include "tresolin/BaseCryption.h"

namespace tresolin::cli {
namespace {

// A terminal is no file to read: "-" would wait there for bytes typed blind, ended by Ctrl-D.
bool RefusedTerminalInput(Session& s) {
    if (!s.options.fromStandardInput || !InputIsTerminal()) return false;
    s.err << ProgramLine(Tr("standard input is a terminal; redirect a file or a program into it "
                            "(< FILE, PROGRAM |); nothing read"))
          << '\n';
    return true;
}

// Binary output would garble a terminal (and could send it control sequences).
bool RefuseTerminal(Session& s) {
    const bool crypting =
        s.options.command == Command::Encrypt || s.options.command == Command::Decrypt;
    // Armour is text, which a terminal shows as age -a does.
    const bool armour = s.options.command == Command::Encrypt && s.options.age.armor;
    if (crypting && !armour && s.options.toStdout && !s.options.force && OutputIsTerminal()) {
        s.err << ProgramLine(Tr("standard output is a terminal; redirect the result to a file or "
                                "a program (> FILE, | PROGRAM), or give --force; nothing read"))
              << '\n';
        return true;
    }
    return false;
}

int Run(Session& s, const BaseCommand& command) {
    if (RefusedTerminalInput(s) || RefuseTerminal(s)) return kExitUsage;
    // Only the 36-byte header of versions 111 and 120 carries a key date. Said, not refused:
    // a script may give the same options for every version.
    const TKeyVersion version = s.options.keyVersion;
    if (s.options.keyDate &&
        (version == TKeyVersion::Ver100_110 || version == TKeyVersion::V130_1xx)) {
        s.err << ProgramLine(Tr("warning: --key-date has no effect with key version 100 or 130, "
                                "whose files carry no key date (--key-version 111 or 120 writes "
                                "it)"))
              << '\n';
    }
    // An age run reads no key of the legacy format; a migration and its undo read one.
    const bool legacyKey = !s.options.age.Given() || command.Kind() == Command::Migrate ||
                           command.Kind() == Command::Undo;
    if (command.ReadsKeys() && legacyKey && !s.ReadStorageKey()) return kExitUsage;
    return command.Run(s);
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
        for (const auto& command : MakeCommands()) {
            if (command->Kind() != options.command) continue;
            command->TakeSettings(options);
            Session session(options, out, err);
            return Run(session, *command);
        }
        return kExitUsage;
    } catch (const Interrupted& interrupted) {
        out.flush();
        err.flush();
        EndBySignal(interrupted.signal);
    }
}

}  // namespace tresolin::cli
