#include "files-posix.h"
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace {

using Strategy = int (*)(const char *, const char *);

// Strongest first; a run starts with the first and keeps to the first that
// this filesystem supports.
const Strategy strategies[] = {rename_noreplace_native, rename_by_link, rename_after_check};
size_t chosen_strategy = 0;

// The signals that end a run from the keyboard or the system are held while
// a rename is between its two steps, and then act.
const int held_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t between_steps = 0;
volatile sig_atomic_t held_signal = 0;

void end_by(int signal_number) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void hold_or_end(int signal_number) {
    if (between_steps)
        held_signal = signal_number;
    else
        end_by(signal_number);
}

void hold_signals_between_steps() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal_number : held_signals) {
        struct sigaction before;
        sigaction(signal_number, nullptr, &before);
        // A signal the operator chose to ignore stays ignored.
        if (before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = hold_or_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

void begin_two_steps() {
    hold_signals_between_steps();
    between_steps = 1;
}

void end_two_steps() {
    between_steps = 0;
    if (held_signal)
        end_by(held_signal);
}

bool same_bytes(const char *old_name, const char *new_name) {
    int old_file = open(old_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    int new_file = open(new_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool same = old_file >= 0 && new_file >= 0;
    while (same) {
        char old_bytes[65536], new_bytes[65536];
        const ssize_t old_count = read(old_file, old_bytes, sizeof old_bytes);
        const ssize_t new_count = read(new_file, new_bytes, sizeof new_bytes);
        same = old_count == new_count && old_count >= 0 &&
               std::memcmp(old_bytes, new_bytes, static_cast<size_t>(old_count)) == 0;
        if (old_count <= 0)
            break;
    }
    if (old_file >= 0)
        close(old_file);
    if (new_file >= 0)
        close(new_file);
    return same;
}

// Whether the new name already is this frame: one file under both names.
// A FUSE filesystem may give each name an inode number of its own (sshfs
// does), so there one file is told by its size, modification time and bytes.
bool same_file(const char *old_name, const char *new_name) {
    struct stat old_info, new_info;
    if (lstat(old_name, &old_info) != 0 || lstat(new_name, &new_info) != 0 ||
        !S_ISREG(old_info.st_mode) || !S_ISREG(new_info.st_mode))
        return false;
    if (old_info.st_dev == new_info.st_dev && old_info.st_ino == new_info.st_ino)
        return true;
#if defined(__linux__)
    struct statfs filesystem;
    const long fuse_magic = 0x65735546;
    return statfs(".", &filesystem) == 0 && filesystem.f_type == fuse_magic &&
           old_info.st_dev == new_info.st_dev && old_info.st_size == new_info.st_size &&
           old_info.st_mtim.tv_sec == new_info.st_mtim.tv_sec &&
           old_info.st_mtim.tv_nsec == new_info.st_mtim.tv_nsec && same_bytes(old_name, new_name);
#else
    return false;
#endif
}

} // namespace

int rename_noreplace_native(const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0)
        return 0;
    const int reason = errno;
    // Kernels and filesystems (FUSE among them) that lack the flag.
    if (reason == EINVAL || reason == ENOSYS || reason == ENOTTY || reason == EOPNOTSUPP)
        return strategy_unsupported;
    return reason;
#else
    (void)old_name;
    (void)new_name;
    return strategy_unsupported;
#endif
}

int rename_by_link(const char *old_name, const char *new_name) {
    begin_two_steps();
    if (link(old_name, new_name) != 0) {
        const int reason = errno;
        end_two_steps();
        // Filesystems without hard links.
        if (reason == EPERM || reason == EOPNOTSUPP || reason == ENOSYS)
            return strategy_unsupported;
        return reason;
    }
    int result = 0;
    if (unlink(old_name) != 0) {
        result = errno;
        // The frame must not end up under two names: take the new one back.
        unlink(new_name);
    }
    end_two_steps();
    return result;
}

int rename_after_check(const char *old_name, const char *new_name) {
    begin_two_steps();
    struct stat info;
    int result = 0;
    if (lstat(new_name, &info) == 0)
        result = EEXIST;
    else if (rename(old_name, new_name) != 0)
        result = errno;
    end_two_steps();
    return result;
}

int rename_without_replacing(const char *old_name, const char *new_name) {
    int result = strategies[chosen_strategy](old_name, new_name);
    while (result == strategy_unsupported)
        result = strategies[++chosen_strategy](old_name, new_name);
    // The new name is this very frame already: a run cut between the two
    // steps of a rename (or a hard link made by hand). Only the old name
    // is left to remove.
    if (result == EEXIST && same_file(old_name, new_name))
        result = unlink(old_name) == 0 ? 0 : errno;
    return result;
}

bool name_exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0;
}

int refusal_before_lookup() {
    if (faccessat(AT_FDCWD, ".", X_OK, AT_EACCESS) != 0)
        return EACCES;
    struct statvfs info;
    if (statvfs(".", &info) == 0 && (info.f_flag & ST_RDONLY))
        return EROFS;
    return 0;
}

int refusal_to_change(const char *old_name) {
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : EACCES;
    struct stat directory, frame;
    const uid_t user = geteuid();
    // In a sticky directory only the owner of a file or of the directory
    // may take its name away (and root, who may do anything).
    if (user != 0 && stat(".", &directory) == 0 && (directory.st_mode & S_ISVTX) &&
        directory.st_uid != user && lstat(old_name, &frame) == 0 && frame.st_uid != user)
        return EPERM;
    return 0;
}
