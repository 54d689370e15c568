#pragma once
// The command line and the terminal around tresolin-cli, one implementation per system
// (ConsolePosix.cpp, ConsoleWin32.cpp).

#include <string>
#include <vector>

namespace tresolin::cli {

// The program's arguments as UTF-8, the program's own name first. On Windows they are read
// from the wide command line, and a file name with * or ? in its last part stands for the
// files it matches, sorted, as a POSIX shell would have expanded it (kept as written when
// nothing matches).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Readies standard output and error. On Windows, text that reaches a console is written as
// UTF-16, so umlauts show whatever the console's code page; redirected output stays UTF-8.
void PrepareConsole();

// Whether standard error is a terminal that a progress line can be redrawn on.
bool ErrorIsTerminal();

// The language the user chose for the system's own texts, as a locale name ("de_DE"); empty
// where the locale variables say it (POSIX systems).
std::string SystemLanguage();

}  // namespace tresolin::cli
