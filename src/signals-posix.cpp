#include "signals-posix.h"

#include <cstring>

namespace {

// Shared with the signal handlers, so at file scope: the hold of the two
// steps and the actions a wait's handlers replaced.
const int held_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t between_steps = 0;
volatile sig_atomic_t held_signal = 0;
bool hold_installed = false;

struct sigaction actions_before_wait[NSIG];
bool replaced[NSIG];

void hold_or_end(int signal_number) {
    if (between_steps)
        held_signal = signal_number;
    else
        die_of_signal(signal_number);
}

void install_the_hold() {
    hold_installed = true;
    for (int signal_number : held_signals) {
        struct sigaction before;
        sigaction(signal_number, nullptr, &before);
        if (before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = hold_or_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

} // namespace

void ignore_output_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void begin_two_steps() {
    if (!hold_installed)
        install_the_hold();
    between_steps = 1;
}

void end_two_steps() {
    between_steps = 0;
    if (held_signal)
        die_of_signal(held_signal);
}

void push_wait_handler(int signal_number, void (*handler)(int), const sigset_t &blocked) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = blocked;
    action.sa_flags = SA_RESTART;
    // One call sets it and tells what was set before; every signal is
    // blocked meanwhile, so that one the operator chose to ignore, ignored
    // again at once, cannot arrive in between.
    if (sigaction(signal_number, &action, &actions_before_wait[signal_number]) != 0)
        return;
    if (actions_before_wait[signal_number].sa_handler == SIG_IGN) {
        sigaction(signal_number, &actions_before_wait[signal_number], nullptr);
        return;
    }
    replaced[signal_number] = true;
}

void pop_wait_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (replaced[signal_number])
            sigaction(signal_number, &actions_before_wait[signal_number], nullptr);
        replaced[signal_number] = false;
    }
}

void die_of_signal(int signal_number) {
    signal(signal_number, SIG_DFL);
    // Delivered with its default action at once, or from a handler (which
    // blocks it) as soon as that returns.
    raise(signal_number);
}

void stop_by_signal(int signal_number) {
    struct sigaction own;
    sigaction(signal_number, nullptr, &own);
    signal(signal_number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    raise(signal_number);
    // The process stops here; an orphaned process group is not stopped.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(signal_number, &own, nullptr);
}
