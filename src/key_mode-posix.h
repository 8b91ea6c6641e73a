#ifndef RENUMBER_KEY_MODE_POSIX_H
#define RENUMBER_KEY_MODE_POSIX_H

// A key wait's terminal: in the wait's one-key mode while it waits, and put
// back as it was, both as the wait ends and from the handlers that the wait
// pushes for the signals that end, stop or continue the process meanwhile.
// One wait at a time.

#include <termios.h>

// What the wait and its handlers say, looked up in the operator's language
// before the wait, since a handler may not look anything up.
void look_up_wait_texts();

// Says on the terminal that the wait waits to be brought to the foreground.
void say_waiting_for_foreground(int fd);

// Takes `settings` as the terminal's to put back, works out the wait's key
// mode from them, and pushes the wait's handlers.
void begin_the_wait(int fd, const termios &settings);

// Sets the wait's key mode, dropping what was typed before when asked: 0,
// or the reason it could not. From the background this stops the process
// (SIGTTOU) until it is brought to the foreground, as any terminal program
// is stopped.
int enter_key_mode(int fd, bool drop_typed_ahead);

// Whether another program (a pager reading the transcript) has set the
// terminal its own way during the wait: a key typed now is meant for it.
bool key_mode_taken(int fd);

// Whether the process was continued since this was last asked, so that the
// wait says again what it waits for; note_continued makes it so.
bool take_continued();
void note_continued();

// Whether a byte is one of the terminal's own keys to interrupt, quit or end
// the input (Ctrl+C, Ctrl+\, Ctrl+D unless the operator set others), as it
// had them before the wait.
bool backs_out(int code);

// Another program took the terminal from the wait's key mode: says so, and
// puts the operator's settings back after that program, or not at all once
// somebody has put the terminal right.
void settle_after_other_program(int fd);

// Puts the terminal back unless another program has set it since, takes the
// handlers back, and says when the settings could not be put back.
void end_the_wait();

#endif
