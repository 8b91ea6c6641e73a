#include "console.h"
#include "key_mode-posix.h"
#include "key_sequences.h"
#include "messages.h"
#include "signals-posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// The console's own text stream does not expand "\n", so the carriage return
// of the transcript's line ends is written here.
const char transcript_line_end[] = "\r\n";

const char back_out_keys[] = N_("Ctrl+C, Ctrl+\\ or Ctrl+D");

const char more_about_keys[] =
    N_("Ctrl+Z suspends the tool at a wait, and fg takes the wait up again.\n"
       "Without a terminal both waits pass at once.");

const char more_help_options[] = "";

namespace {

// How long the next byte of one key's sequence may take to arrive, over a
// slow link too, before what came counts as all of it (a lone ESC as the
// Escape key).
const int sequence_byte_wait_ms = 500;

// Bytes that follow one another closer than this came together, faster
// than anyone types: a paste, or a report with a key's bytes after it.
const int together_ms = 25;

// How often a wait checks that its process group still has the terminal.
const int foreground_check_ms = 100;

// The second code of a special key, returned by the next read.
int held_key_code = -1;

// The terminal a wait reads its key from.
struct KeyTerminal {
    int fd = -1;
    // The process's controlling terminal, with job control; otherwise a
    // terminal that standard input, output or error is (under su -c, or
    // setsid), where no foreground belongs to the tool.
    bool controlling = false;
    // The wait's line.
    const char *prompt = "";
};

// The wait's line after a paste that it threw away, shown while the wait
// lasts: one wait at a time. Apart from KeyTerminal, whose initial value
// would otherwise be stored in the program file, zeros and all.
char line_after_paste[1400];

// The wait that gave terminal_taken, for hand_the_terminal_over.
int taken_terminal = -1;

// The progress line: what stands on the console's screen, as the held key
// code is what the console's input still holds, so the console's own.
struct ProgressLine {
    bool decided = false;
    int fd = -1; // the terminal it is drawn on, -1 where none
    timespec begun{}, drawn_at{};
    bool drawn = false;
};
ProgressLine progress;

// How long the renames go before their progress shows, and how often it is
// drawn again.
const long progress_after_ms = 500;
const long progress_every_ms = 200;

long ms_between(const timespec &from, const timespec &to) {
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// What read_byte gives instead of a byte: no byte could be read, or
// (terminal_taken) another program took the terminal out of the wait's key
// mode.
const int no_byte = -1;

// One byte from the terminal (opened without blocking), or no_byte with the
// reason; a hang-up reads as the end of input, which is an input/output
// error for a key read. A byte is read only while this process group has the
// terminal's foreground, checked before every read and while waiting for
// one: a wait whose shell took the terminal back must not take the key typed
// for the shell. Without the foreground it reads as a background process
// does, which the system answers by stopping it (SIGTTIN, which puts the
// terminal back first) until it is brought back, or, for a process group
// that nobody can bring back, with EIO. A byte counts only while the
// terminal is in the wait's key mode. `wait_ms` bounds the wait for a byte
// (-1: none), after which no_byte comes with no reason.
int read_byte(const KeyTerminal &terminal, int wait_ms, int *failure) {
    for (;;) {
        const bool foreground = !terminal.controlling || tcgetpgrp(terminal.fd) == getpgrp();
        if (foreground) {
            if (take_continued())
                show_wait_line(terminal.prompt);
            if (key_mode_taken(terminal.fd))
                return terminal_taken;
            pollfd ready = {terminal.fd, POLLIN, 0};
            const int step = wait_ms >= 0 ? wait_ms : foreground_check_ms;
            const int n = poll(&ready, 1, step);
            if (n < 0 && errno != EINTR) {
                *failure = errno;
                return no_byte;
            }
            if (n == 0 && wait_ms >= 0)
                return no_byte;
            if (n <= 0)
                continue;
            if (key_mode_taken(terminal.fd))
                return terminal_taken;
        }
        unsigned char byte;
        const ssize_t n = read(terminal.fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (wait_ms >= 0)
                return no_byte;
            continue;
        }
        *failure = n < 0 ? errno : EIO;
        return no_byte;
    }
}

// One byte of a key's sequence, if it arrives in the time a terminal takes
// to send the rest of one key's bytes; no_byte otherwise.
int read_following_byte(void *source) {
    const KeyTerminal &terminal = *static_cast<const KeyTerminal *>(source);
    int ignored = 0;
    const int byte = read_byte(terminal, sequence_byte_wait_ms, &ignored);
    return byte < 0 ? no_byte : byte;
}

// What came together as one input: at most one key means the operator
// pressed it; anything more came faster than anyone types.
struct Input {
    int keys = 0;
    bool paste = false;
    TerminalKey key = {};
    // no_byte or terminal_taken when nothing could be read.
    int failed = 0;
};

// One input: the bytes of one key, report or paste, with whatever arrived
// together with them. After a paste, its rest is read too, up to a moment
// of quiet.
Input read_input(KeyTerminal &terminal, int *failure) {
    Input input;
    int byte = read_byte(terminal, -1, failure);
    if (byte < 0) {
        input.failed = byte;
        return input;
    }
    int quiet_ms = together_ms;
    while (byte >= 0) {
        const TerminalKey key = decode_terminal_key(byte, {read_following_byte, &terminal});
        if (key.paste)
            input.paste = true;
        else if (!key.report && input.keys++ == 0)
            input.key = key;
        if (input.paste || input.keys > 1)
            quiet_ms = sequence_byte_wait_ms;
        int ignored = 0;
        byte = read_byte(terminal, quiet_ms, &ignored);
        if (byte == terminal_taken) {
            input.failed = byte;
            return input;
        }
    }
    return input;
}

// The wait's line after a paste: the prompt's request again, said after
// what happened.
void note_the_paste(KeyTerminal &terminal) {
    const char *request = terminal.prompt;
    const char own_name[] = "renumber: ";
    if (std::strncmp(request, own_name, sizeof own_name - 1) == 0)
        request += sizeof own_name - 1;
    std::snprintf(line_after_paste, sizeof line_after_paste, "%s; %s",
                  _("renumber: a paste is no key"), request);
    show_wait_line(line_after_paste);
}

// One key from a terminal in key mode: its first code, with the second code
// of a special key held for the next read; reports the terminal sends by
// itself and pastes are read whole and left.
int read_key(KeyTerminal &terminal, int *failure) {
    for (;;) {
        const Input input = read_input(terminal, failure);
        if (input.failed == terminal_taken)
            return terminal_taken;
        if (input.failed < 0)
            return -1;
        if (input.paste || input.keys > 1) {
            note_the_paste(terminal);
            continue;
        }
        if (input.keys == 0)
            continue;
        if (input.key.lone_byte && backs_out(input.key.code))
            return back_out_key;
        held_key_code = input.key.second_code;
        return input.key.code;
    }
}

int open_terminal(const char *name) {
    int fd;
    while ((fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == EINTR)
        ;
    return fd;
}

// The terminal to read the key from: the controlling terminal, or, where
// the process has none (su -c, setsid), a terminal that standard input,
// output or error is. fd -1 with no failure where there is none at all.
KeyTerminal open_key_terminal(ConsoleFailure *failure) {
    KeyTerminal terminal;
    terminal.fd = open_terminal("/dev/tty");
    terminal.controlling = terminal.fd >= 0;
    // Any failure but having no controlling terminal (no descriptor left, no
    // /dev/tty in this filesystem) says nothing of whether an operator is
    // there, so it is no reason to go on.
    if (terminal.fd < 0 && errno != ENXIO) {
        *failure = {errno, true};
        return terminal;
    }
    for (int standard = 0; standard <= 2 && terminal.fd < 0; ++standard) {
        char name[256];
        if (isatty(standard) && ttyname_r(standard, name, sizeof name) == 0) {
            // A descriptor of its own, so that the operator's stays blocking.
            terminal.fd = open_terminal(name);
            if (terminal.fd < 0)
                *failure = {errno, true};
        }
    }
    return terminal;
}

// Whether standard output is the terminal the key comes from, where the
// transcript itself shows the wait.
bool output_is(const KeyTerminal &terminal) {
    if (!isatty(1))
        return false;
    // /dev/tty shows as a device of its own: the controlling terminal is the
    // one whose session is this process's.
    if (terminal.controlling)
        return tcgetsid(1) == getsid(0);
    struct stat out, keys;
    return fstat(1, &out) == 0 && fstat(terminal.fd, &keys) == 0 && out.st_rdev == keys.st_rdev;
}

bool in_background(const KeyTerminal &terminal) {
    return terminal.controlling && tcgetpgrp(terminal.fd) != getpgrp();
}

// A run in the background waits to be brought to the foreground before it
// looks at the terminal: until then its settings are the shell's (a line
// editor's key mode). It reads as a background process does, which the
// system answers by stopping it (SIGTTIN) until the shell's fg, or with EIO
// where nobody can bring it back. 0, or the reason.
int wait_for_foreground(const KeyTerminal &terminal) {
    if (!in_background(terminal))
        return 0;
    say_waiting_for_foreground(terminal.fd);
    while (in_background(terminal)) {
        unsigned char byte;
        const ssize_t n = read(terminal.fd, &byte, 1);
        if (n == 0)
            return EIO;
        if (n < 0 && errno == EAGAIN)
            poll(nullptr, 0, foreground_check_ms);
        else if (n < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

int read_settings(int fd, termios *settings) {
    while (tcgetattr(fd, settings) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// The name of a key that sends `code`: Ctrl+X, or the character itself.
void name_key(int code, char *name, int size) {
    if (code < 0x20)
        std::snprintf(name, static_cast<size_t>(size), "Ctrl+%c", code + 0x40);
    else if (code == 0x7f)
        std::snprintf(name, static_cast<size_t>(size), "Ctrl+?");
    else
        std::snprintf(name, static_cast<size_t>(size), "%c", code);
}

} // namespace

void describe_back_out_keys(char *text, int size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", _(back_out_keys));
    ConsoleFailure ignored;
    const KeyTerminal terminal = open_key_terminal(&ignored);
    termios settings;
    if (terminal.fd < 0)
        return;
    const bool known = read_settings(terminal.fd, &settings) == 0;
    close(terminal.fd);
    if (!known)
        return;
    // The keys stty set for these, where they are others than the three.
    char others[64] = "";
    // The three, then each key named, so that none is named twice.
    int seen[6] = {0x03, 0x1c, 0x04};
    int named = 3;
    for (const int role : {VINTR, VQUIT, VEOF}) {
        const int code = settings.c_cc[role];
        if (code == _POSIX_VDISABLE || code >= 0x80 ||
            std::find(seen, seen + named, code) != seen + named)
            continue;
        seen[named++] = code;
        char name[16];
        name_key(code, name, sizeof name);
        if (others[0] != '\0')
            append_text(others, sizeof others, ", ");
        append_text(others, sizeof others, name);
    }
    if (others[0] != '\0')
        std::snprintf(text, static_cast<size_t>(size), _("Ctrl+C, Ctrl+\\, Ctrl+D or %s"), others);
}

void prepare_output() {
    // With its reader gone, a write fails with EPIPE, and beyond the
    // file-size limit with EFBIG; either way the renames go on.
    ignore_output_signals();
    // A standard stream that was not open would be taken by the next file
    // opened, the terminal say; held by /dev/null opened read-only, writes
    // to it fail as they would have.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDONLY);
}

int flush_output() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    return errno != 0 ? errno : EIO;
}

void show_progress(int done, int total) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!progress.decided) {
        progress.decided = true;
        progress.begun = now;
        ConsoleFailure ignored;
        KeyTerminal terminal = open_key_terminal(&ignored);
        if (terminal.fd >= 0 && (output_is(terminal) || !terminal_can_erase())) {
            close(terminal.fd);
            terminal.fd = -1;
        }
        progress.fd = terminal.fd;
    }
    if (progress.fd < 0 || ms_between(progress.begun, now) < progress_after_ms ||
        (progress.drawn && ms_between(progress.drawn_at, now) < progress_every_ms))
        return;
    // Only in the foreground: from the background a write may stop the run.
    if (tcgetpgrp(progress.fd) != getpgrp())
        return;
    // Drawn again where it stood: back to the saved cursor, the line
    // cleared, the cursor saved for the next time.
    char line[160] = "";
    if (progress.drawn)
        append_text(line, sizeof line,
                    "\x1b"
                    "8\x1b[K");
    append_text(line, sizeof line,
                "\x1b"
                "7");
    const size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, _("renumber: %d of %d frames"), done, total);
    if (write(progress.fd, line, std::strlen(line)) > 0) {
        progress.drawn = true;
        progress.drawn_at = now;
    }
}

void erase_progress() {
    if (!progress.drawn)
        return;
    if (write(progress.fd,
              "\x1b"
              "8\x1b[K",
              5) < 0) {
        // A terminal gone meanwhile has nothing left to erase.
    }
    progress.drawn = false;
}

int read_console_key(const KeyWait &wait, ConsoleFailure *failure) {
    *failure = ConsoleFailure();
    std::fflush(stdout);
    if (held_key_code >= 0) {
        int code = held_key_code;
        held_key_code = -1;
        return code;
    }
    KeyTerminal terminal = open_key_terminal(failure);
    if (terminal.fd < 0)
        return -1;
    look_up_wait_texts();
    termios settings;
    failure->reason = wait_for_foreground(terminal);
    if (failure->reason == 0)
        failure->reason = read_settings(terminal.fd, &settings);
    if (failure->reason != 0) {
        close(terminal.fd);
        return -1;
    }
    // Out of line mode in the foreground: another program's key mode (a
    // pager that started first, reading the transcript through a pipe), or
    // a terminal left raw. Either way a key would not be meant for the tool.
    if (!(settings.c_lflag & ICANON)) {
        close(terminal.fd);
        struct stat out;
        const bool into_a_pipe = fstat(1, &out) == 0 && S_ISFIFO(out.st_mode);
        return into_a_pipe ? terminal_taken : terminal_not_in_line_mode;
    }
    const bool on_output = output_is(terminal);
    const PromptStyle style = terminal_can_erase() ? PromptStyle::erasable
                              : on_output          ? PromptStyle::none
                                                   : PromptStyle::line;
    terminal.prompt = wait.prompt;
    begin_the_wait(terminal.fd, settings, style, on_output ? wait.transcript_column : 0);
    int code = -1;
    failure->reason = enter_key_mode(terminal.fd, wait.type_ahead == TypeAhead::dropped);
    if (failure->reason == 0) {
        show_wait_line(terminal.prompt);
        code = read_key(terminal, &failure->reason);
    }
    if (code == terminal_taken) {
        // Left to hand_the_terminal_over, once the run has said why.
        taken_terminal = terminal.fd;
        return code;
    }
    end_the_wait();
    close(terminal.fd);
    return code;
}

void hand_the_terminal_over() {
    if (taken_terminal < 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    // The program reading the output sees its end, and with it whatever
    // the tool said there, and can be left with its own keys.
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    struct stat errors;
    if (nothing >= 0) {
        dup2(nothing, 1);
        if (fstat(2, &errors) == 0 && S_ISFIFO(errors.st_mode))
            dup2(nothing, 2);
        close(nothing);
    }
    settle_after_other_program(taken_terminal);
    end_the_wait();
    close(taken_terminal);
    taken_terminal = -1;
}

bool console_is_its_own() {
    // A terminal stays when the tool ends, and the shell shows what it said.
    return false;
}

void title_the_console() {
    // A terminal's title is the shell's and the operator's own.
}

bool ask_console_line(const char *, char *, int) {
    return false;
}

void watch_for_interrupts() {
    // Ctrl+C ends the process as the terminal has it: a run cut short is
    // finished by running it again, and a wait puts the terminal back first.
}

bool interrupt_requested() {
    return false;
}
