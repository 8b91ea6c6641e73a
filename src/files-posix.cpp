#include "files-posix.h"
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace {

const Strategy strategies[] = {rename_noreplace_native, rename_by_link, rename_after_check};
StrategyChoice run_strategy = {strategies, sizeof strategies / sizeof strategies[0]};

// Whether this run has made a link yet, and so learnt whether the filesystem
// shows one.
bool first_link_made = false;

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

StrategyOutcome renamed() {
    return {};
}

StrategyOutcome failed(int reason) {
    StrategyOutcome outcome;
    outcome.rename.failure = reason;
    return outcome;
}

StrategyOutcome failed_untouched(int reason) {
    StrategyOutcome outcome = failed(reason);
    outcome.untouched = true;
    return outcome;
}

// Failures that say something about the names or the directory, which any
// other way would meet as well. A refusal (EPERM: an append-only or sticky
// directory, an immutable frame) is one: handed on, a link would pass where
// its unlink could not, and leave the frame under both names.
bool about_the_names(int reason) {
    switch (reason) {
    case EPERM:
    case EBUSY:
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case EACCES:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
        return true;
    default:
        return false;
    }
}

StrategyOutcome unsupported() {
    StrategyOutcome outcome;
    outcome.unsupported = true;
    return outcome;
}

// What the filesystem says of a name, not what the kernel cached of it: a
// FUSE filesystem shows the link count of a link just made only after a
// while otherwise.
struct Identity {
    bool regular_file = false;
    unsigned long long device_major = 0, device_minor = 0, inode = 0, links = 0;
};

bool identify(const char *name, Identity *identity) {
#if defined(__linux__) && defined(STATX_INO)
    struct statx fresh;
    const unsigned wanted = STATX_TYPE | STATX_INO | STATX_NLINK;
    if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, wanted, &fresh) == 0) {
        if ((fresh.stx_mask & wanted) != wanted)
            return false;
        identity->regular_file = S_ISREG(fresh.stx_mode);
        identity->device_major = fresh.stx_dev_major;
        identity->device_minor = fresh.stx_dev_minor;
        identity->inode = fresh.stx_ino;
        identity->links = fresh.stx_nlink;
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    // Without statx the count may be a cached one, too low: that only ever
    // leaves a name in place.
    struct stat info;
    if (lstat(name, &info) != 0)
        return false;
    identity->regular_file = S_ISREG(info.st_mode);
    identity->device_major = static_cast<unsigned long long>(info.st_dev);
    identity->inode = static_cast<unsigned long long>(info.st_ino);
    identity->links = static_cast<unsigned long long>(info.st_nlink);
    return true;
}

// Removes a name of a frame that the filesystem shows under its other name
// too. A name already gone was removed by another run: the frame is under
// its other name, as it is to be.
int remove_second_name(const char *name) {
    if (unlink(name) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// Whether the file or directory carries an immutable or append-only flag
// (chattr +i, +a), which keeps its names, or the names in it, from going.
bool locked_by_flags(const char *name, int which) {
#if defined(__linux__)
    const int file = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return false;
    int flags = 0;
    const bool locked = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & which);
    close(file);
    return locked;
#else
    (void)name;
    (void)which;
    return false;
#endif
}

#if defined(__linux__)
bool protected_hardlinks_on() {
    FILE *setting = std::fopen("/proc/sys/fs/protected_hardlinks", "re");
    if (!setting)
        return true;
    // "0" turns it off; anything else is a setting that protects.
    const int first = std::fgetc(setting);
    std::fclose(setting);
    return first != '0';
}
#endif

} // namespace

// One file under both names: two regular files, one device and inode, and
// at least two links.
bool proven_same_file(const char *old_name, const char *new_name) {
    Identity old_identity, new_identity;
    return identify(old_name, &old_identity) && identify(new_name, &new_identity) &&
           old_identity.regular_file && new_identity.regular_file &&
           old_identity.device_major == new_identity.device_major &&
           old_identity.device_minor == new_identity.device_minor &&
           old_identity.inode == new_identity.inode && old_identity.links >= 2 &&
           new_identity.links >= 2;
}

bool frame_refuses_links(const char *old_name) {
    struct stat info;
    if (lstat(old_name, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        return true;
#if defined(__linux__)
    if (locked_by_flags(old_name, FS_IMMUTABLE_FL | FS_APPEND_FL))
        return true;
    // The kernel's protected_hardlinks: another user's file may be linked
    // only by root, or when it is a plain file the user may read and write.
    const uid_t user = geteuid();
    if (user != 0 && info.st_uid != user && protected_hardlinks_on()) {
        const bool set_id =
            (info.st_mode & S_ISUID) || (info.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
        if (set_id || faccessat(AT_FDCWD, old_name, R_OK | W_OK, AT_EACCESS) != 0)
            return true;
    }
#endif
    return false;
}

StrategyOutcome rename_noreplace_native(const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0)
        return renamed();
    const int reason = errno;
    // Kernels and filesystems (FUSE among them) that lack the flag.
    if (reason == EINVAL || reason == ENOSYS || reason == ENOTTY || reason == EOPNOTSUPP)
        return unsupported();
    return failed_untouched(reason);
#else
    (void)old_name;
    (void)new_name;
    return unsupported();
#endif
}

StrategyOutcome rename_by_link(const char *old_name, const char *new_name) {
    begin_two_steps();
    if (link(old_name, new_name) != 0) {
        const int reason = errno;
        end_two_steps();
        if (reason != EPERM && reason != EOPNOTSUPP && reason != ENOSYS)
            return failed_untouched(reason);
        // This frame may not be linked, on a filesystem that may well have
        // hard links: this frame alone is renamed the next way.
        if (reason == EPERM && frame_refuses_links(old_name))
            return rename_after_check(old_name, new_name);
        // A filesystem without hard links.
        return unsupported();
    }
    StrategyOutcome outcome;
    // The first link of the run tells whether the filesystem shows a frame
    // under two names as one file. Where it does not (every name its own
    // inode, or a link count of 1), a second run could not prove a cut one
    // to be one file, so the later frames are renamed without a link.
    if (!first_link_made) {
        first_link_made = true;
        outcome.next_way_for_later_frames = !proven_same_file(old_name, new_name);
    }
    const int unlink_failure = remove_second_name(old_name);
    if (unlink_failure != 0) {
        outcome.rename.failure = unlink_failure;
        // The new name is taken back only while the frame is still under
        // the old one; a name that cannot go leaves the frame under both,
        // and the later frames are renamed without a link.
        if (!proven_same_file(old_name, new_name) || unlink(new_name) != 0) {
            outcome.rename.under_both_names = true;
            outcome.next_way_for_later_frames = true;
        }
    }
    end_two_steps();
    return outcome;
}

StrategyOutcome rename_after_check(const char *old_name, const char *new_name) {
    begin_two_steps();
    struct stat info;
    StrategyOutcome outcome;
    if (lstat(new_name, &info) == 0)
        outcome = failed_untouched(EEXIST);
    else if (rename(old_name, new_name) != 0)
        outcome = failed_untouched(errno);
    end_two_steps();
    return outcome;
}

StrategyOutcome rename_by_choice(StrategyChoice &choice, const char *old_name,
                                 const char *new_name) {
    const size_t last = choice.count - 1;
    StrategyOutcome outcome = choice.ways[choice.chosen](old_name, new_name);
    while (outcome.unsupported && choice.chosen < last)
        outcome = choice.ways[++choice.chosen](old_name, new_name);
    // A way not yet proven on this filesystem hands a frame it failed
    // without touching to the next way; the first failure is the one told.
    for (size_t next = choice.chosen + 1;
         !choice.renamed_any && next <= last && outcome.rename.failure != 0 && outcome.untouched &&
         !about_the_names(outcome.rename.failure);
         ++next) {
        const StrategyOutcome tried = choice.ways[next](old_name, new_name);
        if (tried.rename.failure == 0 && !tried.unsupported) {
            choice.chosen = next;
            outcome = tried;
        } else if (!tried.untouched && !tried.unsupported) {
            // It changed something: its failure is the one to tell.
            outcome = tried;
        }
    }
    if (outcome.rename.failure == 0 && !outcome.unsupported)
        choice.renamed_any = true;
    if (outcome.next_way_for_later_frames && choice.chosen < last)
        ++choice.chosen;
    return outcome;
}

RenameOutcome rename_without_replacing(const char *old_name, const char *new_name) {
    RenameOutcome result = rename_by_choice(run_strategy, old_name, new_name).rename;
    // The new name is this very frame already, as the filesystem shows it:
    // a run cut between the two steps of a rename (or a hard link made by
    // hand). Only the old name is left to remove.
    if (result.failure == EEXIST && proven_same_file(old_name, new_name)) {
        result.failure = remove_second_name(old_name);
        result.under_both_names = result.failure != 0;
    }
    return result;
}

int make_renames_durable() {
    // What FUSE filesystems without fsyncdir, read-only and special files
    // answer: there is nothing this run could make durable there.
    const auto cannot_sync = [](int reason) {
        // ENOTSUP is EOPNOTSUPP on Linux.
        return reason == EINVAL || reason == EROFS || reason == EOPNOTSUPP || reason == ENOSYS;
    };
    int failure = 0;
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        if (fsync(directory) != 0 && !cannot_sync(errno))
            failure = errno;
#if defined(__linux__)
        // The kernel's vfat keeps a directory's renames in memory past the
        // directory's own sync; the sync of its whole filesystem writes them.
        if (failure == 0 && syncfs(directory) != 0 && !cannot_sync(errno))
            failure = errno;
#endif
        close(directory);
    }
    struct stat transcript;
    std::fflush(stdout);
    if (fstat(1, &transcript) == 0 && S_ISREG(transcript.st_mode) && fsync(1) != 0 &&
        !cannot_sync(errno) && failure == 0)
        failure = errno;
    return failure;
}

bool regular_file_exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0 && S_ISREG(info.st_mode);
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
    // An immutable directory answers the write check with EPERM itself.
    if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EROFS || errno == EPERM ? errno : EACCES;
#if defined(__linux__)
    if (locked_by_flags(".", FS_APPEND_FL))
        return EPERM;
#endif
    struct stat directory, frame;
    const uid_t user = geteuid();
    // In a sticky directory only the owner of a file or of the directory
    // may take its name away (and root, who may do anything).
    if (user != 0 && stat(".", &directory) == 0 && (directory.st_mode & S_ISVTX) &&
        directory.st_uid != user && lstat(old_name, &frame) == 0 && frame.st_uid != user)
        return EPERM;
#if defined(__linux__)
    if (locked_by_flags(old_name, FS_IMMUTABLE_FL | FS_APPEND_FL))
        return EPERM;
#endif
    return 0;
}
