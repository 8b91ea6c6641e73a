#include "console.h"
#include "messages.h"
#include "signals-posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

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

// The terminal being waited on, the settings to put back and the key mode of
// the wait; read by the signal handlers, so set while they are blocked.
volatile sig_atomic_t waiting_tty = -1;
termios settings_before_wait;
termios key_mode;

// Every catchable signal whose default action ends the process; the
// real-time signals are added when the handlers are installed.
const int fixed_ending_signals[] = {
    SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE,
#ifdef SIGPOLL
    SIGPOLL,
#endif
    SIGSYS,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

bool same_settings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The reason the terminal's settings could not be put back after a wait;
// 0 when they were. Set by the signal handlers too.
volatile sig_atomic_t restore_failure = 0;

// Whether the terminal is still as the wait set it, rather than as another
// program (the shell, a pager reading the transcript) has set it since.
// Settings that cannot be read count as the wait's, since left in key mode
// the terminal would stay without echo; but a terminal that hung up (EIO)
// has no settings left to put back.
bool holds_key_mode(int fd) {
    termios now;
    int got;
    while ((got = tcgetattr(fd, &now)) != 0 && errno == EINTR)
        ;
    if (got != 0)
        return errno != EIO;
    return same_settings(now, key_mode);
}

// Puts the terminal's settings back, unless another program has changed them
// since: only what the wait changed is undone. SIGTTOU is blocked meanwhile,
// so that this works from the background too instead of stopping the process.
void restore_terminal() {
    if (waiting_tty < 0)
        return;
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    if (holds_key_mode(waiting_tty))
        while (tcsetattr(waiting_tty, TCSANOW, &settings_before_wait) != 0)
            if (errno != EINTR) {
                restore_failure = errno;
                break;
            }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// What a wait and its signal handlers say, in the operator's language: looked
// up as the wait starts, since a handler may not look anything up. Shared
// with the handlers, so at file scope.
struct WaitTexts {
    const char *settings_not_put_back = "";
    const char *stty_sane_advice = "";
    const char *waiting_for_foreground = "";
    const char *another_program_reads = "";
};
WaitTexts wait_texts;

void look_up_wait_texts() {
    wait_texts.settings_not_put_back = _("renumber: cannot put the terminal's settings back");
    wait_texts.stty_sane_advice = _(" (stty sane puts them back)\n");
    wait_texts.waiting_for_foreground =
        _("renumber: waiting to be brought to the foreground (fg)\n");
    wait_texts.another_program_reads =
        _("renumber: another program reads this terminal now; the tool ends after it\n");
}

// A text to the terminal or standard error, where a handler may write too.
void write_text(int fd, const char *text) {
    if (write(fd, text, std::strlen(text)) < 0) {
    }
}

// Sets key mode, dropping what was typed before when asked; from the
// background this stops the process (SIGTTOU) until it is brought to the
// foreground, as any terminal program is stopped.
int enter_key_mode(int fd, bool drop_typed_ahead) {
    while (tcsetattr(fd, drop_typed_ahead ? TCSAFLUSH : TCSANOW, &key_mode) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// Puts the terminal back and dies of the same signal, so that whoever sent it
// sees the death it asked for and the operator's terminal is left usable.
void restore_terminal_and_die(int signal_number) {
    restore_terminal();
    if (restore_failure != 0) {
        // Only what a handler may call: no description of the reason.
        write_text(2, wait_texts.settings_not_put_back);
        write_text(2, wait_texts.stty_sane_advice);
    }
    die_of_signal(signal_number);
}

// Set when the process was continued during a wait, so that the wait says
// again what it waits for.
volatile sig_atomic_t continued = 0;

// Continued, perhaps after a stop nobody could catch: key mode again, if the
// process has the terminal; in the background the key read stops it until
// it is brought to the foreground, and then this runs again.
void resume_key_mode(int) {
    continued = 1;
    int saved_errno = errno;
    if (waiting_tty >= 0 && tcgetpgrp(waiting_tty) == getpgrp())
        tcsetattr(waiting_tty, TCSANOW, &key_mode);
    errno = saved_errno;
}

// Ctrl+Z (or the shell's kill -TSTP), or a key read without the terminal's
// foreground: the terminal back, the stop the signal asks for, and the wait
// taken up again once the process is continued.
void restore_terminal_and_stop(int signal_number) {
    int saved_errno = errno;
    restore_terminal();
    stop_by_signal(signal_number);
    resume_key_mode(SIGCONT);
    errno = saved_errno;
}

// Installs the handlers of a wait; called with every signal blocked.
void catch_signals_while_waiting() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int signal_number : fixed_ending_signals)
        push_wait_handler(signal_number, restore_terminal_and_die, blocked);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        push_wait_handler(signal_number, restore_terminal_and_die, blocked);
    push_wait_handler(SIGTSTP, restore_terminal_and_stop, blocked);
    push_wait_handler(SIGTTIN, restore_terminal_and_stop, blocked);
    push_wait_handler(SIGCONT, resume_key_mode, blocked);
}

// Whether another program (a pager reading the transcript) has set the
// terminal its own way during the wait: a key typed now is meant for it.
bool key_mode_taken(int fd) {
    termios now;
    return tcgetattr(fd, &now) == 0 && !same_settings(now, key_mode);
}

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
            if (continued) {
                continued = 0;
                show_prompt(terminal);
            }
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
int read_following_byte(const KeyTerminal &terminal) {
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

// Reads the continuation bytes of a character the terminal sent as UTF-8.
void skip_utf8_continuation(const KeyTerminal &terminal, int lead) {
    int count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    for (int i = 0; i < count; ++i)
        if (read_following_byte(terminal) < 0)
            return;
}

// What a sequence that began with ESC was: a key, with the code that names
// it; the Escape key alone; or a report that the terminal sent by itself,
// which no key press made.
struct EscapeSequence {
    enum { key, escape_alone, report } kind;
    int code;
};

// Reads up to the end of a string the terminal sends (OSC, DCS: a colour or
// a setting it was asked for): BEL, or ESC backslash.
void skip_string(const KeyTerminal &terminal) {
    for (int byte = read_following_byte(terminal); byte >= 0; byte = read_following_byte(terminal))
        if (byte == 0x07 || (byte == 0x1b && read_following_byte(terminal) == '\\'))
            return;
}

// A control sequence (ESC [ ...) after its "[": a key, or a report. Reports:
// focus in and out (ESC [ I, ESC [ O), mouse reports (ESC [ M and three
// bytes; ESC [ < ... M or m), a cursor position (ESC [ row ; column R),
// status and attribute answers (ESC [ ... n; ESC [ ? ... c or ESC [ > ... c;
// ESC [ ... t; ESC [ ? ... $ y).
EscapeSequence read_control_sequence(const KeyTerminal &terminal) {
    int byte = read_following_byte(terminal);
    // The Linux console sends its F1 to F5 as ESC [ [ letter.
    if (byte == '[')
        return {EscapeSequence::key, read_following_byte(terminal)};
    if (byte == 'M') {
        for (int i = 0; i < 3; ++i)
            read_following_byte(terminal);
        return {EscapeSequence::report, 0};
    }
    const int marker = byte;
    bool parameters = false, dollar = false;
    while (byte >= 0x20 && byte < 0x40) {
        parameters = true;
        dollar = dollar || byte == '$';
        byte = read_following_byte(terminal);
    }
    if (byte < 0)
        return {EscapeSequence::key, '['};
    const bool answer = marker == '?' || marker == '>';
    if ((!parameters && (byte == 'I' || byte == 'O')) ||
        (marker == '<' && (byte == 'M' || byte == 'm')) || byte == 'R' || byte == 'n' ||
        byte == 't' || (answer && byte == 'c') || (dollar && byte == 'y'))
        return {EscapeSequence::report, 0};
    return {EscapeSequence::key, byte};
}

// Reads the rest of a sequence that began with ESC.
EscapeSequence read_escape_sequence(const KeyTerminal &terminal) {
    int next = read_following_byte(terminal);
    if (next < 0)
        return {EscapeSequence::escape_alone, 0};
    if (next == '[')
        return read_control_sequence(terminal);
    if (next == ']' || next == 'P') {
        skip_string(terminal);
        return {EscapeSequence::report, 0};
    }
    if (next == 'O') {
        int byte = read_following_byte(terminal);
        while ((byte >= '0' && byte <= '9') || byte == ';')
            byte = read_following_byte(terminal);
        return {EscapeSequence::key, byte < 0 ? next : byte};
    }
    // Alt with a key: ESC and the key's own character.
    skip_utf8_continuation(terminal, next);
    return {EscapeSequence::key, next};
}

// Whether a byte is one of the terminal's own keys to interrupt, quit or end
// the input (Ctrl+C, Ctrl+\, Ctrl+D unless the operator set others), which
// back out of the first wait.
bool backs_out(int code, const termios &settings) {
    const int keys[] = {VINTR, VQUIT, VEOF};
    return std::any_of(std::begin(keys), std::end(keys), [&](int key) {
        return settings.c_cc[key] != _POSIX_VDISABLE && code == settings.c_cc[key];
    });
}

// One key from a terminal in key mode: its first code, with the second code
// of a special key held for the next read; reports the terminal sends by
// itself are read whole and left.
int read_key(const KeyTerminal &terminal, int *failure) {
    for (;;) {
        int code = read_byte(terminal, failure);
        if (code == terminal_taken_away)
            return terminal_taken;
        if (code == 0x1b) {
            const EscapeSequence sequence = read_escape_sequence(terminal);
            if (sequence.kind == EscapeSequence::report)
                continue;
            // A key whose last code did not come reads as the Escape key.
            if (sequence.kind == EscapeSequence::key && sequence.code >= 0) {
                held_key_code = sequence.code;
                code = 0;
            }
        } else if (code >= 0xC0) {
            skip_utf8_continuation(terminal, code);
        } else if (code >= 0 && backs_out(code, settings_before_wait)) {
            return back_out_key;
        }
        return code;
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

// Another program took the terminal from the wait's key mode, and so holds
// that mode as the terminal's own, which it puts back as it ends: the
// operator's settings are put back after it, or not at all once somebody
// has put the terminal right.
void settle_after_other_program(int fd) {
    write_text(fd, wait_texts.another_program_reads);
    for (;;) {
        termios now;
        if (tcgetattr(fd, &now) != 0 || (now.c_lflag & ICANON))
            return;
        if (same_settings(now, key_mode)) {
            restore_terminal();
            return;
        }
        poll(nullptr, 0, foreground_check_ms);
    }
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

namespace {

// One key, unechoed, without Enter. The keys that would otherwise interrupt
// the process or stop the terminal's output are read as keys here; the
// suspend key still suspends, as the shell's job control has it.
termios key_mode_of(const termios &settings) {
    termios keys = settings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keys.c_lflag |= ISIG;
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keys.c_cc[VINTR] = _POSIX_VDISABLE;
    keys.c_cc[VQUIT] = _POSIX_VDISABLE;
    return keys;
}

// The wait's terminal state and its handlers, set with every signal held.
void begin_the_wait(const KeyTerminal &terminal, const termios &settings) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    settings_before_wait = settings;
    key_mode = key_mode_of(settings);
    waiting_tty = terminal.fd;
    continued = 0;
    catch_signals_while_waiting();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Signals wait until the terminal is back and the handlers are gone, so
// that none of them can put key mode back afterwards.
void end_the_wait(const KeyTerminal &terminal) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    restore_failure = 0;
    restore_terminal();
    waiting_tty = -1;
    pop_wait_handlers();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(terminal.fd);
    if (restore_failure != 0)
        std::fprintf(stderr, "%s: %s%s", wait_texts.settings_not_put_back,
                     std::strerror(restore_failure), wait_texts.stty_sane_advice);
}

} // namespace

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
        write_text(terminal.fd, wait_texts.waiting_for_foreground);
    else
        show_prompt(terminal);
    begin_the_wait(terminal, settings);
    int code = -1;
    failure->reason = enter_key_mode(terminal.fd, only_keys_from_now);
    if (background && failure->reason == 0)
        continued = 1;
    if (failure->reason == 0)
        code = read_key(terminal, &failure->reason);
    if (code == terminal_taken)
        settle_after_other_program(terminal.fd);
    end_the_wait(terminal);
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
