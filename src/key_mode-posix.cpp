#include "key_mode-posix.h"
#include "key_sequences.h"
#include "messages.h"
#include "signals-posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// How often a wait that another program took checks whether it is done.
const int other_program_check_ms = 100;

// What a terminal whose width cannot be read is taken to be.
const int usual_columns = 80;

// The terminal being waited on, the settings to put back, the key mode of
// the wait and how its prompt shows; read by the signal handlers, so set
// while they are blocked.
volatile sig_atomic_t waiting_tty = -1;
termios settings_before_wait;
termios key_mode;
PromptStyle prompt_style = PromptStyle::none;
int prompt_column = 0;
// Whether the prompt stands on the terminal now, after a saved cursor.
volatile sig_atomic_t line_drawn = 0;
// Whether the wait turned the terminal's bracketing of pastes on.
volatile sig_atomic_t pastes_bracketed = 0;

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

// A text to the terminal or standard error, where a handler may write too;
// a write cut short by a signal goes on.
void write_bytes(int fd, const char *text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void write_text(int fd, const char *text) {
    write_bytes(fd, text, std::strlen(text));
}

// Only what a handler may call.
void erase_line_now() {
    if (line_drawn && waiting_tty >= 0) {
        // Back to the saved cursor, and the rest of its line cleared.
        write_text(waiting_tty, "\x1b"
                                "8\x1b[K");
        line_drawn = 0;
    }
}

void bracket_pastes(bool on) {
    if (waiting_tty < 0 || prompt_style != PromptStyle::erasable || pastes_bracketed == on)
        return;
    write_text(waiting_tty, on ? bracketed_paste_on : bracketed_paste_off);
    pastes_bracketed = on;
}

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
    erase_line_now();
    if (holds_key_mode(waiting_tty)) {
        bracket_pastes(false);
        while (tcsetattr(waiting_tty, TCSANOW, &settings_before_wait) != 0)
            if (errno != EINTR) {
                restore_failure = errno;
                break;
            }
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
    if (waiting_tty >= 0 && tcgetpgrp(waiting_tty) == getpgrp() &&
        tcsetattr(waiting_tty, TCSANOW, &key_mode) == 0)
        bracket_pastes(true);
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

// One key, unechoed, without Enter. The keys that would otherwise interrupt
// the process or stop the terminal's output are read as keys here; the
// suspend key still suspends, as the shell's job control has it. A read
// time of a tenth of a second, which the wait's own reads (never blocking)
// do not use, sets the mode apart: a pager started during the wait sets a
// time of its own (none), even where it builds its mode on this one.
termios key_mode_of(const termios &settings) {
    termios keys = settings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keys.c_lflag |= ISIG;
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 1;
    keys.c_cc[VINTR] = _POSIX_VDISABLE;
    keys.c_cc[VQUIT] = _POSIX_VDISABLE;
    return keys;
}

// How many columns the terminal has.
int terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return usual_columns;
}

// The bytes of `text` that fit in `room` columns, whole characters only.
size_t bytes_that_fit(const char *text, int room) {
    std::mbstate_t state{};
    size_t used = 0;
    const size_t size = std::strlen(text);
    while (used < size) {
        wchar_t character = 0;
        const size_t length = std::mbrtowc(&character, text + used, size - used, &state);
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2))
            break;
        const int width = std::max(0, wcwidth(character));
        if (width > room)
            break;
        room -= width;
        used += length == 0 ? 1 : length;
    }
    return used;
}

} // namespace

void look_up_wait_texts() {
    wait_texts.settings_not_put_back = _("renumber: cannot put the terminal's settings back");
    wait_texts.stty_sane_advice = _(" (stty sane puts them back)\n");
    wait_texts.waiting_for_foreground =
        _("renumber: waiting to be brought to the foreground (fg)\n");
    wait_texts.another_program_reads =
        _("renumber: another program reads this terminal now; the tool ends after it\n");
}

void say_waiting_for_foreground(int fd) {
    write_text(fd, wait_texts.waiting_for_foreground);
}

bool terminal_can_erase() {
    const char *term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

// The wait's terminal state and its handlers, set with every signal held.
void begin_the_wait(int fd, const termios &settings, PromptStyle style, int column) {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    settings_before_wait = settings;
    key_mode = key_mode_of(settings);
    prompt_style = style;
    prompt_column = column;
    line_drawn = 0;
    pastes_bracketed = 0;
    waiting_tty = fd;
    continued = 0;
    catch_signals_while_waiting();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int enter_key_mode(int fd, bool drop_typed_ahead) {
    while (tcsetattr(fd, drop_typed_ahead ? TCSAFLUSH : TCSANOW, &key_mode) != 0)
        if (errno != EINTR)
            return errno;
    bracket_pastes(true);
    return 0;
}

void show_wait_line(const char *text) {
    if (waiting_tty < 0 || prompt_style == PromptStyle::none)
        return;
    if (prompt_style == PromptStyle::line) {
        write_text(waiting_tty, text);
        write_text(waiting_tty, "\n");
        return;
    }
    erase_wait_line();
    // On the cursor's own line, a blank after what stands there, cut to what
    // is left of the line, so that it never wraps or scrolls what the
    // erasing must find again.
    const int gap = prompt_column > 0 ? 1 : 0;
    const int room = terminal_columns(waiting_tty) - prompt_column - gap - 1;
    if (room <= 0)
        return;
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    write_text(waiting_tty, gap ? "\x1b"
                                  "7 "
                                : "\x1b"
                                  "7");
    write_bytes(waiting_tty, text, bytes_that_fit(text, room));
    line_drawn = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void erase_wait_line() {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    erase_line_now();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool key_mode_taken(int fd) {
    termios now;
    int got;
    while ((got = tcgetattr(fd, &now)) != 0 && errno == EINTR)
        ;
    return got == 0 && !same_settings(now, key_mode);
}

bool take_continued() {
    if (!continued)
        return false;
    continued = 0;
    // The shell wrote its lines since: the cursor is where they ended.
    prompt_column = 0;
    return true;
}

bool backs_out(int code) {
    const int always[] = {0x03, 0x1c, 0x04};
    const int keys[] = {VINTR, VQUIT, VEOF};
    return std::find(std::begin(always), std::end(always), code) != std::end(always) ||
           std::any_of(std::begin(keys), std::end(keys), [&](int key) {
               return settings_before_wait.c_cc[key] != _POSIX_VDISABLE &&
                      code == settings_before_wait.c_cc[key];
           });
}

// The other program holds the wait's key mode as the terminal's own, which
// it puts back as it ends.
void settle_after_other_program(int fd) {
    erase_wait_line();
    write_text(fd, wait_texts.another_program_reads);
    for (;;) {
        termios now;
        if (tcgetattr(fd, &now) != 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (now.c_lflag & ICANON)
            return;
        if (same_settings(now, key_mode)) {
            restore_terminal();
            return;
        }
        poll(nullptr, 0, other_program_check_ms);
    }
}

// Signals wait until the terminal is back and the handlers are gone, so
// that none of them can put key mode back afterwards.
void end_the_wait() {
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    restore_failure = 0;
    restore_terminal();
    waiting_tty = -1;
    pop_wait_handlers();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (restore_failure != 0)
        std::fprintf(stderr, "%s: %s%s", wait_texts.settings_not_put_back,
                     std::strerror(restore_failure), wait_texts.stty_sane_advice);
}
