#ifndef RENUMBER_SIGNALS_POSIX_H
#define RENUMBER_SIGNALS_POSIX_H

// The process's signal dispositions, set here alone: the output's signals
// ignored, the ending signals held while a rename is between its two steps,
// and a key wait's handlers over both, taken back after the wait.

#include <csignal>

// A write to a reader that went away, or beyond the file-size limit, fails
// (EPIPE, EFBIG) instead of ending the process.
void ignore_output_signals();

// The signals that end a run from the keyboard or the system (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) wait while a rename is between its two steps,
// and then act; a signal the operator chose to ignore stays ignored.
void begin_two_steps();
void end_two_steps();

// A wait's handler for `signal_number`, over what was set before (the hold
// of the two steps, say), with `blocked` blocked while it runs; a signal the
// operator chose to ignore stays ignored. Called with every signal blocked.
void push_wait_handler(int signal_number, void (*handler)(int), const sigset_t &blocked);

// What the wait's handlers replaced, set again.
void pop_wait_handlers();

// The signal's default action, now, so that whoever sent it sees the death
// it asked for: from a handler, or after the two steps for a signal they held.
void die_of_signal(int signal_number);

// For a handler of a stop signal: the stop it asks for, then this handler
// again once the process is continued (an orphaned process group is not
// stopped, and goes on at once).
void stop_by_signal(int signal_number);

#endif
