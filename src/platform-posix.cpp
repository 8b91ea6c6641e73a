#include "platform-posix.h"
#include "platform.h"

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

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

// The console's own text stream does not expand "\n", so the carriage return
// of the transcript's line ends is written here.
const char transcript_line_end[] = "\r\n";

namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// ESC counts as the Escape key.
const int escape_sequence_wait_ms = 50;

// The second code of a special key, returned by the next read.
int held_key_code = -1;

// The terminal being waited on and the settings to put back; read by the
// signal handler, so it must see them complete.
volatile sig_atomic_t waiting_tty = -1;
termios tty_settings_before_wait;

const int restoring_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction actions_before_wait[std::size(restoring_signals)];

// Puts the terminal back and dies of the same signal, so that whoever sent it
// sees the death it asked for and the operator's terminal is left usable.
void restore_terminal_and_die(int signal_number) {
    int saved_errno = errno;
    if (waiting_tty >= 0)
        tcsetattr(waiting_tty, TCSANOW, &tty_settings_before_wait);
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    errno = saved_errno;
    // Delivered with its default action as soon as the handler returns.
    raise(signal_number);
}

void catch_signals_while_waiting() {
    for (size_t i = 0; i < std::size(restoring_signals); ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = restore_terminal_and_die;
        sigemptyset(&action.sa_mask);
        for (int other : restoring_signals)
            sigaddset(&action.sa_mask, other);
        sigaction(restoring_signals[i], nullptr, &actions_before_wait[i]);
        // A signal the operator chose to ignore (nohup) stays ignored.
        if (actions_before_wait[i].sa_handler != SIG_IGN)
            sigaction(restoring_signals[i], &action, nullptr);
    }
}

void restore_signals() {
    for (size_t i = 0; i < std::size(restoring_signals); ++i)
        sigaction(restoring_signals[i], &actions_before_wait[i], nullptr);
}

// One byte from the terminal; -1 on end of input, hang-up or error.
int read_byte(int fd) {
    for (;;) {
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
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
        return read_byte(fd);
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

} // namespace

int read_console_key() {
    std::fflush(stdout);
    if (held_key_code >= 0) {
        int code = held_key_code;
        held_key_code = -1;
        return code;
    }
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        return -1;
    }
    tty_settings_before_wait = settings;
    waiting_tty = fd;
    catch_signals_while_waiting();

    // One key, unechoed, without Enter; the keys that would otherwise signal
    // the process or stop the terminal's output are ordinary keys here.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    int code = -1;
    if (tcsetattr(fd, TCSANOW, &settings) == 0) {
        code = read_byte(fd);
        if (code == 0x1b) {
            int key = read_escape_sequence(fd);
            if (key >= 0) {
                held_key_code = key;
                code = 0;
            }
        } else if (code >= 0xC0) {
            skip_utf8_continuation(fd, code);
        }
    }

    tcsetattr(fd, TCSANOW, &tty_settings_before_wait);
    restore_signals();
    waiting_tty = -1;
    close(fd);
    return code;
}

int rename_noreplace_native(const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
#else
    (void)old_name;
    (void)new_name;
    return ENOSYS;
#endif
}

int rename_by_link(const char *old_name, const char *new_name) {
    if (link(old_name, new_name) != 0)
        return errno;
    if (unlink(old_name) != 0) {
        int reason = errno;
        // The frame must not end up under two names: take the new one back.
        unlink(new_name);
        return reason;
    }
    return 0;
}

int rename_by_placeholder(const char *old_name, const char *new_name) {
    int placeholder = open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno;
    close(placeholder);
    if (rename(old_name, new_name) != 0) {
        int reason = errno;
        unlink(new_name);
        return reason;
    }
    return 0;
}

int rename_without_replacing(const char *old_name, const char *new_name) {
    int result = rename_noreplace_native(old_name, new_name);
    // Filesystems and kernels that do not know the no-replace flag.
    if (result == EINVAL || result == ENOSYS || result == ENOTTY)
        result = rename_by_link(old_name, new_name);
    // Filesystems without hard links.
    if (result == EPERM || result == EOPNOTSUPP)
        result = rename_by_placeholder(old_name, new_name);
    return result;
}

bool name_exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0;
}

const char *describe_error(int code) {
    return std::strerror(code);
}
