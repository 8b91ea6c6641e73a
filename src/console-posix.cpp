#include "console.h"
#include "key_mode-posix.h"
#include "key_sequences.h"
#include "messages.h"
#include "signals-posix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// How long the rest of an escape sequence may take to arrive before a lone
// ESC counts as the Escape key.
const int escape_sequence_wait_ms = 50;

// How often a wait checks that its process group still has the terminal.
const int foreground_check_ms = 100;

// The second code of a special key, returned by the next read.
int held_key_code = -1;

// The terminal a wait reads its key from, and how to tell about it.
struct KeyTerminal {
    int fd = -1;
    // The process's controlling terminal, with job control; otherwise a
    // terminal that standard input, output or error is (under su -c, or
    // setsid), where no foreground belongs to the tool.
    bool controlling = false;
    // The wait's line, when standard output is not this terminal.
    const char *prompt = nullptr;
};

// What read_byte gives instead of a byte: no byte could be read, or another
// program took the terminal out of the wait's key mode.
const int no_byte = -1;
const int terminal_taken_away = -3;

void show_prompt(const KeyTerminal &terminal) {
    // The wait goes on without its line where the terminal refuses it.
    if (terminal.prompt && (write(terminal.fd, terminal.prompt, std::strlen(terminal.prompt)) < 0 ||
                            write(terminal.fd, "\n", 1) < 0)) {
    }
}

// One byte from the terminal (opened without blocking), or no_byte with the
// reason; a hang-up reads as the end of input, which is an input/output
// error for a key read. A byte is read only while this process group has the
// terminal's foreground, checked before every read and while waiting for
// one: a wait whose shell took the terminal back must not take the key typed
// for the shell. Without the foreground it reads as a background process
// does, which the system answers by stopping it (SIGTTIN, which puts the
// terminal back first) until it is brought back, or, for a process group
// that nobody can bring back, with EIO. A byte counts only while the
// terminal is in the wait's key mode.
int read_byte(const KeyTerminal &terminal, int *failure) {
    for (;;) {
        const bool foreground = !terminal.controlling || tcgetpgrp(terminal.fd) == getpgrp();
        if (foreground) {
            if (take_continued())
                show_prompt(terminal);
            if (key_mode_taken(terminal.fd))
                return terminal_taken_away;
            pollfd ready = {terminal.fd, POLLIN, 0};
            const int n = poll(&ready, 1, foreground_check_ms);
            if (n < 0 && errno != EINTR) {
                *failure = errno;
                return no_byte;
            }
            if (n <= 0)
                continue;
            if (key_mode_taken(terminal.fd))
                return terminal_taken_away;
        }
        unsigned char byte;
        const ssize_t n = read(terminal.fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        *failure = n < 0 ? errno : EIO;
        return no_byte;
    }
}

// One byte, if it arrives within the time a terminal takes to send the rest
// of one key's bytes; no_byte otherwise.
int read_following_byte(void *source) {
    const KeyTerminal &terminal = *static_cast<const KeyTerminal *>(source);
    pollfd ready = {terminal.fd, POLLIN, 0};
    for (;;) {
        int n = poll(&ready, 1, escape_sequence_wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !(ready.revents & POLLIN))
            return no_byte;
        int ignored = 0;
        const int byte = read_byte(terminal, &ignored);
        return byte == terminal_taken_away ? no_byte : byte;
    }
}

// One key from a terminal in key mode: its first code, with the second code
// of a special key held for the next read; reports the terminal sends by
// itself are read whole and left.
int read_key(KeyTerminal &terminal, int *failure) {
    for (;;) {
        const int byte = read_byte(terminal, failure);
        if (byte == terminal_taken_away)
            return terminal_taken;
        if (byte < 0)
            return -1;
        const TerminalKey key = decode_terminal_key(byte, {read_following_byte, &terminal});
        if (key.report)
            continue;
        if (key.lone_byte && backs_out(key.code))
            return back_out_key;
        held_key_code = key.second_code;
        return key.code;
    }
}

// The terminal to read the key from: the controlling terminal, or, where
// the process has none (su -c, setsid), a terminal that standard input,
// output or error is. fd -1 with no failure where there is none at all.
KeyTerminal open_key_terminal(ConsoleFailure *failure) {
    KeyTerminal terminal;
    terminal.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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
            terminal.fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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

} // namespace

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

int read_console_key(const char *prompt, bool only_keys_from_now, ConsoleFailure *failure) {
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
    if (tcgetattr(terminal.fd, &settings) != 0) {
        failure->reason = errno;
        close(terminal.fd);
        return -1;
    }
    // Already in another program's key mode (a pager that started first):
    // the key would be its.
    if (!(settings.c_lflag & ICANON)) {
        close(terminal.fd);
        return terminal_taken;
    }
    // Standard output elsewhere (a file, a pipe) shows nothing of the wait.
    if (!output_is(terminal))
        terminal.prompt = prompt;
    // In the background the wait stops until the shell's fg, and says so.
    const bool background = terminal.controlling && tcgetpgrp(terminal.fd) != getpgrp();
    if (background)
        say_waiting_for_foreground(terminal.fd);
    else
        show_prompt(terminal);
    begin_the_wait(terminal.fd, settings);
    int code = -1;
    failure->reason = enter_key_mode(terminal.fd, only_keys_from_now);
    if (background && failure->reason == 0)
        note_continued();
    if (failure->reason == 0)
        code = read_key(terminal, &failure->reason);
    if (code == terminal_taken)
        settle_after_other_program(terminal.fd);
    end_the_wait();
    close(terminal.fd);
    return code;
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
