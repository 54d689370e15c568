#pragma once
// Ctrl-C during a file run: the run is stopped at the next block, so the component removes
// its unfinished new file and the user's file stays as it was; then the program ends by the
// same signal, as the shell expects. One implementation per system (posix/Interrupt.cpp,
// win32/Interrupt.cpp).

namespace tresolin::cli {

// Thrown out of the component's message pump. Deliberately not a std::exception, so nothing
// that reports per-file errors swallows it.
struct Interrupted {
    int signal;
};

// Catches SIGINT, SIGTERM and SIGHUP (Windows: the console's Ctrl-C, Ctrl-Break, close, logoff
// and shutdown events) while it lives and restores the previous handling after.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Throws Interrupted when a signal has arrived since the guard was made.
    static void ThrowIfInterrupted();
};

// Ends the process by `signal` with its default action; on Windows, which has no such end, with
// the status 128 + signal that a POSIX shell reports for it.
[[noreturn]] void EndBySignal(int signal);

}  // namespace tresolin::cli
