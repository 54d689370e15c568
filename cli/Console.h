#pragma once
// The command line and the terminal around tresolin-cli, one implementation per system
// (posix/Console.cpp, win32/Console.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "tresolin/age/AgeSecrets.h"

namespace tresolin::cli {

// The program's arguments as UTF-8, the program's own name first. On Windows they are read
// from the wide command line.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The names a FILE argument stands for. cmd passes * and ? on as typed, so on Windows a name
// with them in its last part stands for the entries of its folder that match it (see
// MatchesCmdPattern), hidden and system files left out, sorted with letter case ignored;
// nothing when none matches. Elsewhere
// the shell has expanded it already: every name stands for itself.
std::vector<std::string> ExpandFileName(const std::string& name);

// The help as this build has it: on Windows without the content check (--check needs
// libmagic, which the Windows build has not) and with examples as cmd writes them (backslashes,
// drive letters, redirections instead of tar); elsewhere the text itself.
std::string HelpForThisSystem(const std::string& text);

// What the help says differently on each system: how the environment variable is written,
// where an installation keeps the storage key, and what stops a run.
struct PlatformWords {
    std::string variable;
    std::string installedKey;
    std::string stopped;
};
PlatformWords PlatformHelp();

// Readies standard output and error. On Windows, text that reaches a console is written as
// UTF-16, so umlauts show whatever the console's code page; output redirected in a console
// goes through CodePageBuffer.
void PrepareConsole();

// Whether standard output was closed when the program started (sh: >&-). On POSIX systems
// its number then holds /dev/null, read-only, so that no file the program opens takes that
// number: what is meant for standard output fails instead of landing in that file.
bool StandardOutputClosed();

// Reads up to `count` bytes of standard input, unchanged (no line-end translation); 0 at its
// end. Throws io::IoError.
std::size_t ReadStandardInput(std::uint8_t* buffer, std::size_t count);

// Whether standard output is a terminal (a console on Windows), where binary output would
// garble the screen.
bool OutputIsTerminal();

// Whether standard input is a terminal (a console on Windows): "-" would wait there for typed
// bytes that nobody means to send.
bool InputIsTerminal();

// Whether standard error is a terminal that a progress line can be redrawn on.
bool ErrorIsTerminal();

// How many columns the terminal of standard error has; 0 when that is not known.
std::size_t ErrorTerminalColumns();

// Asks for a passphrase on the terminal itself (standard input and output may carry a file):
// `prompt` shown, the line read without echo and without its end, the echo restored however
// the reading ends. Nothing when there is no terminal to ask on. Throws Interrupted after
// Ctrl-C while it waits.
std::optional<age::SecretBytes> ReadPassphrase(const std::string& prompt);

// The language the user chose for the system's own texts, as a locale name ("de_DE"); empty
// where the locale variables say it (POSIX systems).
std::string SystemLanguage();

}  // namespace tresolin::cli
