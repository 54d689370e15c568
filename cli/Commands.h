#pragma once
// The run of a call: the registered command that makes the run `options` asks for, over one
// Session.

#include <ostream>
#include <string>

#include "CommandLine.h"

namespace tresolin::cli {

// Exit statuses: everything done; some file failed or was refused; wrong usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the command; results go to `out`, one line per problem to `err`. Returns the exit status.
int RunCommand(const Options& options, std::ostream& out, std::ostream& err);

// The exit status of a call that ended with `status`, once what it wrote to `out` is flushed:
// a result that could not be written (standard output closed or failing) is said on `err`,
// and the call fails.
int WithOutputChecked(int status, std::ostream& out, std::ostream& err);

// The component's own version text (its About).
std::string ComponentVersion();

}  // namespace tresolin::cli
