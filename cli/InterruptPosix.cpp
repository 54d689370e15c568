#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace tresolin::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> g_previous{};

extern "C" void NoteSignal(int signal) {
    g_signal = signal;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    struct sigaction action {};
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
    if (g_signal != 0) throw Interrupted{static_cast<int>(g_signal)};
}

void EndBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // only if the signal is blocked
}

}  // namespace tresolin::cli
