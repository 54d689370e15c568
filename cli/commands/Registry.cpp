// The commands of tresolin-cli. A new command is one source beside these (on BaseCommand in
// Command.h) and one line here; the parser, the help and the dispatcher take it from this list.

#include "Command.h"

// Each command in the order of the help: X(Encrypt) stands for MakeEncryptCommand().
#define TRESOLIN_CLI_COMMANDS(X) \
    X(Encrypt)                   \
    X(Decrypt)                   \
    X(Migrate)                   \
    X(Rekey)                     \
    X(Probe)                     \
    X(WhichKey)                  \
    X(GenKey)                    \
    X(CopyKey)                   \
    X(AgeKeygen)                 \
    X(Clean)                     \
    X(Undo)

namespace tresolin::cli {

#define TRESOLIN_DECLARE_COMMAND(name) std::unique_ptr<BaseCommand> Make##name##Command();
TRESOLIN_CLI_COMMANDS(TRESOLIN_DECLARE_COMMAND)
#undef TRESOLIN_DECLARE_COMMAND

std::vector<std::unique_ptr<BaseCommand>> MakeCommands() {
    std::vector<std::unique_ptr<BaseCommand>> commands;
#define TRESOLIN_MAKE_COMMAND(name) commands.push_back(Make##name##Command());
    TRESOLIN_CLI_COMMANDS(TRESOLIN_MAKE_COMMAND)
#undef TRESOLIN_MAKE_COMMAND
    return commands;
}

}  // namespace tresolin::cli
