#include "console.h"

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

const char back_out_keys[] = "Ctrl+Z, then kill %1";

namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// ESC counts as the Escape key.
const int escape_sequence_wait_ms = 50;

// How often a wait checks that its process group still has the terminal.
const int foreground_check_ms = 100;

// The second code of a special key, returned by the next read.
int held_key_code = -1;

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

// The actions the handlers of a wait replaced, by signal number.
struct sigaction actions_before_wait[NSIG];
bool replaced[NSIG];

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
    return (now.c_iflag == key_mode.c_iflag && now.c_oflag == key_mode.c_oflag &&
            now.c_lflag == key_mode.c_lflag &&
            std::memcmp(now.c_cc, key_mode.c_cc, sizeof now.c_cc) == 0);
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

const char stty_sane_advice[] = " (stty sane puts them back)\n";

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
        const char said[] = "renumber: cannot put the terminal's settings back";
        if (write(2, said, sizeof said - 1) < 0 ||
            write(2, stty_sane_advice, sizeof stty_sane_advice - 1) < 0) {
        }
    }
    signal(signal_number, SIG_DFL);
    // Delivered with its default action as soon as the handler returns.
    raise(signal_number);
}

// Continued, perhaps after a stop nobody could catch: key mode again, if the
// process has the terminal; in the background the key read stops it until
// it is brought to the foreground, and then this runs again.
void resume_key_mode(int) {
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
    resume_key_mode(SIGCONT);
    errno = saved_errno;
}

void replace_action(int signal_number, void (*handler)(int), const sigset_t &blocked) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_mask = blocked;
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, nullptr, &actions_before_wait[signal_number]);
    // A signal the operator chose to ignore (nohup) stays ignored.
    if (actions_before_wait[signal_number].sa_handler == SIG_IGN)
        return;
    sigaction(signal_number, &action, nullptr);
    replaced[signal_number] = true;
}

// Installs the handlers of a wait; called with every signal blocked.
void catch_signals_while_waiting() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int signal_number : fixed_ending_signals)
        replace_action(signal_number, restore_terminal_and_die, blocked);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        replace_action(signal_number, restore_terminal_and_die, blocked);
    replace_action(SIGTSTP, restore_terminal_and_stop, blocked);
    replace_action(SIGTTIN, restore_terminal_and_stop, blocked);
    replace_action(SIGCONT, resume_key_mode, blocked);
}

void restore_signals() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (replaced[signal_number])
            sigaction(signal_number, &actions_before_wait[signal_number], nullptr);
        replaced[signal_number] = false;
    }
}

// One byte from the terminal (opened without blocking), or -1 with the
// reason; a hang-up reads as the end of input, which is an input/output error
// for a key read. A byte is read only while this process group has the
// terminal's foreground, checked before every read and while waiting for
// one: a wait whose shell took the terminal back must not take the key typed
// for the shell. Without the foreground it reads as a background process
// does, which the system answers by stopping it (SIGTTIN, which puts the
// terminal back first) until it is brought back, or, for a process group
// that nobody can bring back, with EIO.
int read_byte(int fd, int *failure) {
    for (;;) {
        const bool foreground = tcgetpgrp(fd) == getpgrp();
        if (foreground) {
            pollfd ready = {fd, POLLIN, 0};
            const int n = poll(&ready, 1, foreground_check_ms);
            if (n < 0 && errno != EINTR) {
                *failure = errno;
                return -1;
            }
            if (n <= 0)
                continue;
        }
        unsigned char byte;
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        *failure = n < 0 ? errno : EIO;
        return -1;
    }
}

// One byte, if it arrives within the time a terminal takes to send the rest
// of one key's bytes; -1 otherwise.
int read_following_byte(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    for (;;) {
        int n = poll(&ready, 1, escape_sequence_wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !(ready.revents & POLLIN))
            return -1;
        int ignored = 0;
        return read_byte(fd, &ignored);
    }
}

// Reads the continuation bytes of a character the terminal sent as UTF-8.
void skip_utf8_continuation(int fd, int lead) {
    int count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    for (int i = 0; i < count; ++i)
        if (read_following_byte(fd) < 0)
            return;
}

// Reads the rest of a sequence that began with ESC and returns the code that
// names the key, or -1 when the ESC came alone (the Escape key).
int read_escape_sequence(int fd) {
    int next = read_following_byte(fd);
    if (next < 0)
        return -1;
    if (next == '[') {
        // Parameters and intermediates up to the final byte; the Linux console
        // sends its F1 to F5 as ESC [ [ letter.
        int byte = read_following_byte(fd);
        if (byte == '[')
            return read_following_byte(fd);
        while (byte >= 0x20 && byte < 0x40)
            byte = read_following_byte(fd);
        return byte < 0 ? next : byte;
    }
    if (next == 'O') {
        int byte = read_following_byte(fd);
        while ((byte >= '0' && byte <= '9') || byte == ';')
            byte = read_following_byte(fd);
        return byte < 0 ? next : byte;
    }
    // Alt with a key: ESC and the key's own character.
    skip_utf8_continuation(fd, next);
    return next;
}

// One key from a terminal in key mode: its first code, with the second code
// of a special key held for the next read.
int read_key(int fd, int *failure) {
    int code = read_byte(fd, failure);
    if (code == 0x1b) {
        int key = read_escape_sequence(fd);
        if (key >= 0) {
            held_key_code = key;
            code = 0;
        }
    } else if (code >= 0xC0) {
        skip_utf8_continuation(fd, code);
    }
    return code;
}

} // namespace

void prepare_output() {
    // With its reader gone, a write fails with EPIPE, and beyond the
    // file-size limit with EFBIG; either way the renames go on.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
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
    // No controlling terminal (ENXIO): nobody to wait for. Any other failure
    // (no descriptor left, no /dev/tty in this filesystem) says nothing of
    // whether an operator is there, so it is no reason to go on.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENXIO)
            *failure = {errno, true};
        return -1;
    }
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        failure->reason = errno;
        close(fd);
        return -1;
    }
    // Standard output elsewhere (a file, a pipe) shows nothing of the wait.
    struct stat out, terminal;
    if (fstat(1, &out) != 0 || fstat(fd, &terminal) != 0 || !S_ISCHR(out.st_mode) ||
        out.st_rdev != terminal.st_rdev) {
        // The wait goes on without its line where the terminal refuses it.
        if (write(fd, prompt, std::strlen(prompt)) < 0 || write(fd, "\n", 1) < 0) {
        }
    }

    // One key, unechoed, without Enter. The keys that would otherwise
    // interrupt the process or stop the terminal's output are ordinary keys
    // here; the suspend key still suspends, as the shell's job control has it.
    termios keys = settings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keys.c_lflag |= ISIG;
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keys.c_cc[VINTR] = _POSIX_VDISABLE;
    keys.c_cc[VQUIT] = _POSIX_VDISABLE;

    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    settings_before_wait = settings;
    key_mode = keys;
    waiting_tty = fd;
    catch_signals_while_waiting();
    sigprocmask(SIG_SETMASK, &before, nullptr);

    int code = -1;
    failure->reason = enter_key_mode(fd, only_keys_from_now);
    if (failure->reason == 0)
        code = read_key(fd, &failure->reason);

    // Signals wait until the terminal is back and the handlers are gone, so
    // that none of them can put key mode back afterwards.
    sigprocmask(SIG_BLOCK, &all, nullptr);
    restore_failure = 0;
    restore_terminal();
    waiting_tty = -1;
    restore_signals();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(fd);
    if (restore_failure != 0)
        std::fprintf(stderr, "renumber: cannot put the terminal's settings back: %s%s",
                     std::strerror(restore_failure), stty_sane_advice);
    return code;
}

bool console_is_its_own() {
    // A terminal stays when the tool ends, and the shell shows what it said.
    return false;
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
