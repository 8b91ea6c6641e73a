#ifndef RENUMBER_KEY_MODE_POSIX_H
#define RENUMBER_KEY_MODE_POSIX_H

// A key wait's terminal: in the wait's one-key mode while it waits, with its
// prompt on the cursor's line, and put back as it was, both as the wait ends
// and from the handlers that the wait pushes for the signals that end, stop
// or continue the process meanwhile. One wait at a time.

#include <termios.h>

// What the wait and its handlers say, looked up in the operator's language
// before the wait, since a handler may not look anything up.
void look_up_wait_texts();

// Says on the terminal that the wait waits to be brought to the foreground.
void say_waiting_for_foreground(int fd);

// How the wait's prompt shows on its terminal: not at all (a terminal that
// cannot erase it shows the transcript), as a line of its own that stays (a
// terminal that cannot erase it, with the transcript elsewhere), or on the
// cursor's line until the wait ends (any terminal that can erase a line).
enum class PromptStyle { none, line, erasable };

// What a terminal of this TERM can do: erase a line and bracket pastes.
bool terminal_can_erase();

// Takes `settings` as the terminal's to put back, works out the wait's key
// mode from them, and pushes the wait's handlers. The prompt, in `style`,
// stands after `column` characters of the cursor's line.
void begin_the_wait(int fd, const termios &settings, PromptStyle style, int column);

// Sets the wait's key mode, dropping what was typed before when asked: 0,
// or the reason it could not.
int enter_key_mode(int fd, bool drop_typed_ahead);

// Draws the wait's line (again), in the wait's style; a terminal that
// refuses it leaves the wait without it.
void show_wait_line(const char *text);

// Takes the wait's line off the terminal, where it can.
void erase_wait_line();

// Whether another program (a pager reading the transcript) has set the
// terminal its own way during the wait: a key typed now is meant for it.
bool key_mode_taken(int fd);

// Whether the process was continued since this was last asked, so that the
// wait says again what it waits for (from the line's start: the shell wrote
// since).
bool take_continued();

// Whether a byte backs out: Ctrl+C, Ctrl+\ and Ctrl+D always, and the keys
// that the terminal had for interrupt, quit and end of input before the wait.
bool backs_out(int code);

// Another program took the terminal from the wait's key mode: says so, and
// puts the operator's settings back after that program, or not at all once
// somebody has put the terminal right.
void settle_after_other_program(int fd);

// Puts the terminal back unless another program has set it since, takes the
// handlers back, and says when the settings could not be put back.
void end_the_wait();

#endif
