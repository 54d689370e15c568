#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "Interrupt.h"

namespace tresolin::cli {
namespace {

// The console calls the handler on a thread of its own.
std::atomic<int> g_signal{0};

// The signal numbers a POSIX shell would see, so the exit status is the same on both systems.
constexpr int kInterrupt = 2;   // Ctrl-C and Ctrl-Break
constexpr int kHangUp = 1;      // the console window is closed
constexpr int kTerminate = 15;  // logoff, shutdown

BOOL WINAPI NoteConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_signal = kInterrupt;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_signal = event == CTRL_CLOSE_EVENT ? kHangUp : kTerminate;
            // Windows ends the process as soon as this returns; the run needs the moment
            // until its next block to remove its new file. It ends the process itself then.
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    ::SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
    ::SetConsoleCtrlHandler(NoteConsoleEvent, FALSE);
}

void InterruptGuard::ThrowIfInterrupted() {
    const int signal = g_signal;
    if (signal != 0) throw Interrupted{signal};
}

void EndBySignal(int signal) {
    // Windows has no death by signal; the status a POSIX shell reports for one stands in.
    std::_Exit(128 + signal);
}

}  // namespace tresolin::cli
