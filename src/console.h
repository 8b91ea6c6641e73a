#ifndef RENUMBER_CONSOLE_H
#define RENUMBER_CONSOLE_H

// The operator's console: the transcript's line ends, standard output that
// may lose its reader, and the key waits. One source file per platform.

// The bytes that end a transcript line in the file or on the console: where
// standard output is a text stream that expands "\n" itself this is "\n".
extern const char transcript_line_end[];

// The keys that back out at the first wait on this platform, for the
// prompt and the help; and what else the help says of the keys here.
extern const char back_out_keys[];
extern const char more_about_keys[];

// The help's lines for the options only this platform knows ("/?").
extern const char more_help_options[];

// Makes a reader of standard output that goes away, a file-size limit that
// the transcript reaches, or standard output that was never open, a failed
// write that the run can report, rather than the end of the process or a
// transcript written somewhere else.
void prepare_output();

// Flushes standard output: 0, or the errno-style reason it failed, as the
// system gave it for this flush (not an earlier call's).
int flush_output();

// Why no key was read at a wait that had a console to read from.
struct ConsoleFailure {
    int reason = 0;       // errno-style; 0 when a key was read or there is no console
    bool opening = false; // the console itself could not be opened
};

// What a wait makes of keys typed before it began: an answer to it, or
// nothing (the first wait answers only a key pressed after its range shows).
enum class TypeAhead { answers, dropped };

// What one key wait is for.
struct KeyWait {
    // The one line that says what the wait waits for.
    const char *prompt = "";
    TypeAhead type_ahead = TypeAhead::answers;
    // How far the transcript's last line reaches (0 after a line end), where
    // the transcript shows on the console: the prompt stands after it.
    int transcript_column = 0;
};

// Waits for one key press on the console itself, whatever standard input is,
// without echo and without Enter, and returns its code. A special key yields
// two codes, 0 and then the key's own; the second is held and returned by the
// next call at once. Flushes standard output first. The prompt shows on the
// console while the wait lasts, and is gone when it ends: the screen keeps
// exactly what the transcript and the messages wrote.
// The key is read only while the process has the console: a run started in
// the background waits for the foreground first, and a run that lost the
// terminal's foreground to the shell reads no key meant for the shell.
// Returns -1 with failure->reason 0 at once when there is no console, and -1
// with the reason when there is one but no key could be read from it.
// Reports that a terminal sends by itself (focus, mouse, cursor position)
// and pastes are no keys. A back-out key (describe_back_out_keys) gives
// back_out_key. A terminal that another program reads in a key mode of its
// own (a pager showing the transcript) gives terminal_taken, after which
// hand_the_terminal_over must follow; a terminal left out of its line mode
// (stty raw) gives terminal_not_in_line_mode.
int read_console_key(const KeyWait &wait, ConsoleFailure *failure);
const int back_out_key = -2;
const int terminal_taken = -3;
const int terminal_not_in_line_mode = -4;

// The keys that back out at the first wait, as the console has them now:
// back_out_keys, and on a terminal the keys it was set to interrupt, quit
// or end the input with, where they are others.
void describe_back_out_keys(char *text, int size);

// After a wait that gave terminal_taken: standard output closed, so that
// the program that reads it sees its end, and the terminal put back once
// that program has let it go.
void hand_the_terminal_over();

// How far the renames got, on the console, where the transcript does not
// show it (a file, a pipe): "renumber: DONE of TOTAL frames" on the cursor's
// line, once the renames take longer than half a second, rewritten a few
// times a second. Never where there is no console or it cannot erase a line.
void show_progress(int done, int total);

// Takes the progress line off the console, before anything else is said
// there and at the end; the next show_progress draws it again.
void erase_progress();

// Whether the tool is the only program of its console: a console window that
// opened for it (a double-click, a shortcut) and closes as it ends, so that
// nobody can read what it said unless it waits. Never so on a terminal.
bool console_is_its_own();

// Names the console window after the tool and the working directory, where
// a console has a title of the tool's own to give (a Windows console).
void title_the_console();

// Asks `question` on the console itself and reads one line, echoed and
// editable: copies it without its line end into `answer` (a line that does
// not fit is cut and ends in "...") and returns true; false when no line
// could be read.
bool ask_console_line(const char *question, char *answer, int size);

// Makes the console's interrupt keys outside a wait, its break key at a wait
// too, and a closing console window, a request to stop that the run takes
// between two frames instead of the end of the process. A wait that such a
// request meets ends at once. Where the terminal's own signals do that
// job this does nothing.
void watch_for_interrupts();

// Whether the operator asked the run to stop.
bool interrupt_requested();

#endif
