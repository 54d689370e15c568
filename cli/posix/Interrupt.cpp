/*
 * While a guard lives, SIGINT, SIGTERM and SIGHUP only set a flag, which working code polls and
 * turns into an exception; EndBySignal ends the process by a signal's default action.
 */
#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

namespace tresolin::cli {
namespace {

// Set by the handler, read by every thread of a batch.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
// Guards must not nest: an inner one would save NoteSignal here.
std::array<struct sigaction, 3> g_previous{};

extern "C" void NoteSignal(int signal) {
    g_signal = signal;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    struct sigaction action {};
    // Without SA_RESTART a blocked read fails with EINTR, so its caller can poll the flag.
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

InterruptGuard::~InterruptGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

void InterruptGuard::ThrowIfInterrupted() {
    if (const int signal = g_signal.load(); signal != 0) throw Interrupted{signal};
}

// Raised under the default action, so the parent sees a death by signal.
void EndBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // only if the signal is blocked
}

}  // namespace tresolin::cli
