#pragma once
// Keeps what the process holds in memory, key tables and plain file bytes among it, out of the
// dumps the system writes of a crashed or killed process. Called first in main(), before any
// key is read: a later call would leave a window in which a crash writes the key to disk.
// One implementation per system (posix/ProcessSecrets.cpp, win32/ProcessSecrets.cpp).

namespace tresolin::os {

// Linux: the process is marked undumpable (no core file, not even to a core handler program,
// and no ptrace attach by another process of the same user) and its core file size limit is
// set to 0; other POSIX systems: the limit alone. Windows: a crash ends the process at once
// instead of going on to Windows Error Reporting, which could write a dump of it. Errors are
// ignored: the program still works without it.
void KeepSecretsOutOfDumps();

}  // namespace tresolin::os
