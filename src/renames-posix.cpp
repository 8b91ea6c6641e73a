#include "renames-posix.h"

#include "directory-posix.h"
#include "durability-posix.h"
#include "errno_classes.h"
#include "permissions-posix.h"
#include "signals-posix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/statfs.h>
// SYS_renameat2, from the header that syscall(2) names, not its alias.
// IWYU pragma: no_include <syscall.h>
#include <sys/syscall.h> // IWYU pragma: keep
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace {

WayOutcome renamed() {
    return {};
}

WayOutcome with_verdict(WayVerdict verdict, int reason = 0) {
    WayOutcome outcome;
    outcome.rename.failure = reason;
    outcome.verdict = verdict;
    return outcome;
}

WayOutcome failed_untouched(int reason) {
    return with_verdict(WayVerdict::untouched, reason);
}

// What the filesystem says of a name, not what the kernel cached of it: a
// FUSE filesystem shows the link count of a link just made only after a
// while otherwise.
struct Identity {
    bool regular_file = false;
    // On the working directory's own mount: a name with a file mounted over
    // it shows that file, which is no name of the directory's.
    bool on_the_directorys_mount = false;
    unsigned long long device_major = 0, device_minor = 0, inode = 0, links = 0;
};

// 0, or the errno-style reason the name could not be looked up. Without
// statx (a kernel before 4.11) nothing is known, and nothing is proven; a
// system without statx at all has only stat, whose device tells a name
// that another filesystem is mounted on.
int identify(const char *name, Identity *identity) {
    const int directory = directory_for_names();
#if defined(__linux__) && defined(STATX_INO) && defined(STATX_MNT_ID)
    const unsigned wanted = STATX_TYPE | STATX_INO | STATX_NLINK;
    struct statx here, fresh;
    if (rename_system_calls.identify(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) != 0 ||
        rename_system_calls.identify(directory, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                                     wanted | STATX_MNT_ID, &fresh) != 0)
        return errno == ENOSYS ? 0 : errno;
    if ((fresh.stx_mask & wanted) != wanted)
        return 0;
    identity->regular_file = S_ISREG(fresh.stx_mode);
    identity->device_major = fresh.stx_dev_major;
    identity->device_minor = fresh.stx_dev_minor;
    identity->inode = fresh.stx_ino;
    identity->links = fresh.stx_nlink;
    // Kernels from 5.8 say both; a name in the directory is on another mount
    // exactly when something is mounted on it.
    if ((fresh.stx_mask & here.stx_mask & STATX_MNT_ID) != 0)
        identity->on_the_directorys_mount = fresh.stx_mnt_id == here.stx_mnt_id;
    else if ((fresh.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        identity->on_the_directorys_mount = (fresh.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
    return 0;
#else
    struct stat here, fresh;
    if (rename_system_calls.look_up(directory, ".", &here, 0) != 0 ||
        rename_system_calls.look_up(directory, name, &fresh, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    identity->regular_file = S_ISREG(fresh.st_mode);
    identity->device_major = static_cast<unsigned long long>(fresh.st_dev);
    identity->inode = static_cast<unsigned long long>(fresh.st_ino);
    identity->links = static_cast<unsigned long long>(fresh.st_nlink);
    identity->on_the_directorys_mount = fresh.st_dev == here.st_dev;
    return 0;
#endif
}

// A call cut short by a signal is made again, a few times at most (a FUSE
// daemon may answer every one so): EINTR says nothing of the filesystem.
const int tries_after_a_signal = 8;

// Whether the directory shows no file under `name`: only "no such file" says
// so.
bool name_is_gone(const char *name) {
    struct stat info;
    int found;
    for (int tries = 0; (found = rename_system_calls.look_up(directory_for_names(), name, &info,
                                                             AT_SYMLINK_NOFOLLOW)) != 0 &&
                        errno == EINTR && tries < tries_after_a_signal;
         ++tries)
        ;
    return found != 0 && errno == ENOENT;
}

// What the directory shows under `name`: 0 for a file, ENOENT for none, or
// the reason it could not be looked up. A call cut short by a signal is made
// again, and an answer that may pass is asked for once more.
int look_up_again(const char *name) {
    struct stat info;
    bool asked_again = false;
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.look_up(directory_for_names(), name, &info, AT_SYMLINK_NOFOLLOW) ==
            0)
            return 0;
        const int reason = errno;
        if (reason == EINTR && tries < tries_after_a_signal)
            continue;
        if (reason == EINTR || !reason_may_pass(reason) || asked_again)
            return reason;
        asked_again = true;
    }
}

// Whether the directory shows a file under `name`.
bool name_is_there(const char *name) {
    struct stat info;
    return rename_system_calls.look_up(directory_for_names(), name, &info, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// Whether a rename whose reply said it failed was made all the same (a
// reply lost on its way back): the old name gone, the new one there.
bool rename_was_made(const char *old_name, const char *new_name) {
    return name_is_gone(old_name) && name_is_there(new_name);
}

// Removes a name, again after a signal: 0, or the reason. A reply that says
// the removal failed where the name is gone all the same is no failure, and
// neither is a name already gone (removed by another run, which finished
// this frame: it is under its other name, as it is to be).
int remove_name(const char *name) {
    const int directory = directory_for_names();
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.unlink(directory, name, 0) == 0 || errno == ENOENT)
            return 0;
        const int reason = errno;
        if (name_is_gone(name))
            return 0;
        if (reason != EINTR || tries == tries_after_a_signal)
            return reason;
    }
}

// Removes a name of a frame that the filesystem shows under its other name
// too.
int remove_second_name(const char *name) {
    return remove_name(name);
}

// Both names' identities, for either proof; false with the failure in
// `proof` where one cannot be told. A name that is not there is simply not
// the frame, which no failure says.
bool identify_both(const char *old_name, const char *new_name, Identity *old_identity,
                   Identity *new_identity, SameFileProof *proof) {
    int failure = identify(old_name, old_identity);
    if (failure == 0)
        failure = identify(new_name, new_identity);
    if (failure == 0)
        return true;
    proof->failure = failure == ENOENT ? 0 : failure;
    return false;
}

} // namespace

// One file under both names: two regular files on the directory's own
// mount, one device and inode, and at least two links.
SameFileProof proven_same_file(const char *old_name, const char *new_name) {
    SameFileProof proof;
    Identity old_identity, new_identity;
    if (!identify_both(old_name, new_name, &old_identity, &new_identity, &proof))
        return proof;
    proof.proven = old_identity.regular_file && new_identity.regular_file &&
                   old_identity.on_the_directorys_mount && new_identity.on_the_directorys_mount &&
                   old_identity.device_major == new_identity.device_major &&
                   old_identity.device_minor == new_identity.device_minor &&
                   old_identity.inode == new_identity.inode && old_identity.links >= 2 &&
                   new_identity.links >= 2;
    return proof;
}

namespace {

// Whether the working directory's inode numbers are its filesystem daemon's
// choice (FUSE), which need not give two names of one file one number. A
// filesystem whose type cannot be read is taken at its numbers.
bool inode_numbers_may_lie() {
    const unsigned long fuse = 0x65735546; // FUSE_SUPER_MAGIC
    unsigned long type = 0;
    return rename_system_calls.filesystem_type(directory_for_names(), &type) == 0 && type == fuse;
}

// Opens a regular file of the directory for reading (a symbolic link not
// followed, a special file not waited for): the descriptor, its size in
// `size`; -1 with errno set, EINVAL where it is no regular file.
int open_to_compare(const char *name, const Identity &identity, long long *size) {
    int file;
    for (int tries = 0;
         (file = openat(directory_for_names(), name,
                        O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         errno == EINTR && tries < tries_after_a_signal;
         ++tries)
        ;
    if (file < 0)
        return -1;
    struct stat info;
    int reason = fstat(file, &info) == 0 ? 0 : errno;
    if (reason == 0 && (!S_ISREG(info.st_mode) || major(info.st_dev) != identity.device_major ||
                        minor(info.st_dev) != identity.device_minor))
        reason = EINVAL;
    if (reason != 0) {
        close(file);
        errno = reason;
        return -1;
    }
    *size = info.st_size;
    return file;
}

// Fills `buffer` from `file` up to its end: the count, or -1 with errno set.
long long read_whole(int file, char *buffer, std::size_t size) {
    std::size_t filled = 0;
    int signals = 0;
    while (filled < size) {
        const ssize_t got = read(file, buffer + filled, size - filled);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR && ++signals <= tries_after_a_signal)
            continue;
        if (got < 0)
            return -1;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(filled);
}

// 0 with `same` set when both files hold the same bytes to their end, or the
// reason one could not be read.
int compare_bytes(int one, int other, bool *same) {
    char these[32768], those[sizeof these];
    for (;;) {
        const long long got = read_whole(one, these, sizeof these);
        if (got < 0)
            return errno;
        const long long also = read_whole(other, those, sizeof those);
        if (also < 0)
            return errno;
        if (got != also || std::memcmp(these, those, static_cast<std::size_t>(got)) != 0) {
            *same = false;
            return 0;
        }
        if (got == 0) {
            *same = true;
            return 0;
        }
    }
}

} // namespace

int move_onto_the_same_bytes(const char *old_name, const char *new_name) {
    const int directory = directory_for_names();
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.rename(directory, old_name, directory, new_name) == 0)
            break;
        const int reason = errno;
        if (reason == EINTR && tries < tries_after_a_signal)
            continue;
        // A reply that says the rename failed, where it was made.
        if (reason != ENOENT && rename_was_made(old_name, new_name))
            return 0;
        return reason;
    }
    return name_is_gone(old_name) ? 0 : remove_second_name(old_name);
}

SameFileProof proven_same_bytes(const char *old_name, const char *new_name, bool *differ) {
    SameFileProof proof;
    *differ = false;
    if (!inode_numbers_may_lie())
        return proof;
    Identity old_identity, new_identity;
    if (!identify_both(old_name, new_name, &old_identity, &new_identity, &proof))
        return proof;
    // A symbolic link, a special file or a file mounted over a name is no
    // name of the frame, whatever it holds. Names of one inode number that
    // fall short of the first proof are the daemon's one file with one link
    // (bindfs --resolve-symlinks shows a symbolic link to the frame so),
    // which the bytes cannot make two names of the frame.
    if (!old_identity.regular_file || !new_identity.regular_file ||
        old_identity.inode == new_identity.inode || !old_identity.on_the_directorys_mount ||
        !new_identity.on_the_directorys_mount ||
        old_identity.device_major != new_identity.device_major ||
        old_identity.device_minor != new_identity.device_minor)
        return proof;
    long long old_size = 0, new_size = 0;
    const int old_file = open_to_compare(old_name, old_identity, &old_size);
    if (old_file < 0) {
        proof.failure = errno == ENOENT || errno == EINVAL ? 0 : errno;
        return proof;
    }
    const int new_file = open_to_compare(new_name, new_identity, &new_size);
    if (new_file < 0) {
        proof.failure = errno == ENOENT || errno == EINVAL ? 0 : errno;
        close(old_file);
        return proof;
    }
    bool same = false;
    if (old_size == new_size)
        proof.failure = compare_bytes(old_file, new_file, &same);
    close(old_file);
    close(new_file);
    proof.proven = proof.failure == 0 && same;
    *differ = proof.failure == 0 && !same;
    return proof;
}

namespace {

int system_rename_noreplace(int old_directory, const char *old_name, int new_directory,
                            const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    return static_cast<int>(
        syscall(SYS_renameat2, old_directory, old_name, new_directory, new_name, RENAME_NOREPLACE));
#else
    (void)old_directory, (void)old_name, (void)new_directory, (void)new_name;
    errno = ENOSYS;
    return -1;
#endif
}

int system_identify(int directory, const char *name, int flags, unsigned mask, struct statx *info) {
#if defined(__linux__) && defined(STATX_INO)
    return statx(directory, name, flags, mask, info);
#else
    (void)directory, (void)name, (void)flags, (void)mask, (void)info;
    errno = ENOSYS;
    return -1;
#endif
}

int system_filesystem_type(int directory, unsigned long *type) {
#if defined(__linux__)
    struct statfs filesystem;
    if (fstatfs(directory, &filesystem) != 0)
        return -1;
    *type = static_cast<unsigned long>(filesystem.f_type);
    return 0;
#else
    (void)directory, (void)type;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

RenameSystemCalls rename_system_calls = {
    system_rename_noreplace, linkat, unlinkat, renameat, fstatat, system_identify,
    system_filesystem_type};

const RenameWay posix_ways[] = {rename_noreplace_native, rename_by_link, rename_after_check};
const int posix_way_count = sizeof posix_ways / sizeof posix_ways[0];

WayOutcome rename_noreplace_native(WayChoice &, const char *old_name, const char *new_name) {
    const int directory = directory_for_names();
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.rename_noreplace(directory, old_name, directory, new_name) == 0)
            return renamed();
        const int reason = errno;
        // Kernels and filesystems (FUSE among them) that lack the flag.
        if (reason_is_not_supported(reason))
            return with_verdict(WayVerdict::not_supported, reason);
        // The disk is not asked whether a failed rename was made: an old
        // name gone and a new one there may be an earlier run's work, and
        // the kernel's own filesystems, where this way goes, lose no reply.
        if (reason != EINTR || tries == tries_after_a_signal)
            return failed_untouched(reason);
    }
}

namespace {

// The hard link of the first step, again after a signal: 0 when the new
// name is the frame's too (also where the reply said the link failed while
// it was made), otherwise the reason.
int link_new_name(const char *old_name, const char *new_name) {
    const int directory = directory_for_names();
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.link(directory, old_name, directory, new_name, 0) == 0)
            return 0;
        const int reason = errno;
        if (reason != EEXIST && proven_same_file(old_name, new_name).proven)
            return 0;
        if (reason != EINTR || tries == tries_after_a_signal)
            return reason;
    }
}

} // namespace

WayOutcome rename_by_link(WayChoice &choice, const char *old_name, const char *new_name) {
    begin_two_steps();
    const int link_failure = link_new_name(old_name, new_name);
    if (link_failure != 0) {
        const int reason = link_failure;
        // A link that failed but left a file under the new name beside the
        // old one (a reply lost, where the filesystem cannot show the two as
        // one): the frame may be under both names, which is said. A
        // filesystem without links made none.
        const bool new_name_there = reason != EEXIST && !reason_may_mean_no_hard_links(reason) &&
                                    name_is_there(new_name) && name_is_there(old_name);
        end_two_steps();
        if (new_name_there) {
            WayOutcome outcome = with_verdict(WayVerdict::settled, reason);
            outcome.rename.under_both_names = true;
            return outcome;
        }
        if (!reason_may_mean_no_hard_links(reason))
            return failed_untouched(reason);
        // This frame may not be linked, on a filesystem that may well have
        // hard links: this frame alone is renamed the next way.
        if (reason == EPERM && frame_refuses_links(old_name))
            return with_verdict(WayVerdict::next_way_for_this_frame, reason);
        // A filesystem without hard links.
        return with_verdict(WayVerdict::not_supported, reason);
    }
    WayOutcome outcome;
    // The first link of the run tells whether the filesystem shows a frame
    // under two names as one file. Where it does not (every name its own
    // inode, or a link count of 1), a second run could not prove a cut one
    // to be one file, so the later frames are renamed without a link. A
    // proof that could not be asked for teaches nothing: the next link asks
    // again.
    if (!choice.link_made) {
        const SameFileProof proof = proven_same_file(old_name, new_name);
        choice.link_made = proof.proven || proof.failure == 0;
        if (!proof.proven && proof.failure == 0)
            outcome.verdict = WayVerdict::settled_next_way_for_later;
    }
    const int unlink_failure = remove_second_name(old_name);
    if (unlink_failure != 0) {
        outcome.rename.failure = unlink_failure;
        // The new name is taken back only while the frame is still under
        // the old one; a name that cannot go leaves the frame under both.
        // Only a lasting refusal (a directory whose names may not be
        // removed) sends the later frames another way; one that may pass
        // fails this frame alone.
        if (!proven_same_file(old_name, new_name).proven || remove_name(new_name) != 0) {
            outcome.rename.under_both_names = true;
            if (!reason_may_pass(unlink_failure))
                outcome.verdict = WayVerdict::settled_next_way_for_later;
        }
    }
    end_two_steps();
    return outcome;
}

WayOutcome rename_after_check(WayChoice &, const char *old_name, const char *new_name) {
    const int directory = directory_for_names();
    begin_two_steps();
    struct stat info;
    WayOutcome outcome;
    for (int tries = 0;; ++tries) {
        if (rename_system_calls.look_up(directory, new_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // A missing frame is told first, as the system's own rename
            // tells it, so that a rerun counts a frame already under its new
            // name.
            // An old name that cannot be looked up is said as that, not as
            // the new name taken.
            const int old_name_found = look_up_again(old_name);
            outcome = failed_untouched(old_name_found == 0 ? EEXIST : old_name_found);
            break;
        }
        int reason = errno;
        if (reason == ENOENT) {
            if (rename_system_calls.rename(directory, old_name, directory, new_name) == 0) {
                outcome = renamed();
                break;
            }
            reason = errno;
            // A reply that says the rename failed, where it was made.
            if (reason != ENOENT && rename_was_made(old_name, new_name)) {
                outcome = renamed();
                break;
            }
        }
        if (reason != EINTR || tries == tries_after_a_signal) {
            outcome = failed_untouched(reason);
            break;
        }
    }
    end_two_steps();
    return outcome;
}

namespace {

// The way at `index` for one frame, or the ones after it for a frame that
// the way hands on.
WayOutcome try_way(const RenameWay *ways, int count, int index, WayChoice &choice,
                   const char *old_name, const char *new_name) {
    WayOutcome outcome = ways[index](choice, old_name, new_name);
    while (outcome.verdict == WayVerdict::next_way_for_this_frame && ++index < count)
        outcome = ways[index](choice, old_name, new_name);
    // Handed on past the last way: it stays as it is, for the reason given.
    if (outcome.verdict == WayVerdict::next_way_for_this_frame)
        outcome.verdict = WayVerdict::untouched;
    return outcome;
}

} // namespace

WayOutcome rename_by_choice(const RenameWay *ways, int count, WayChoice &choice,
                            const char *old_name, const char *new_name) {
    const int last = count - 1;
    WayOutcome outcome = try_way(ways, count, choice.chosen, choice, old_name, new_name);
    // A way the filesystem lacks is left for good; once a frame was renamed
    // the way is proven here, and such an answer is this frame's alone.
    while (outcome.verdict == WayVerdict::not_supported && choice.chosen < last &&
           !choice.renamed_any)
        outcome = try_way(ways, count, ++choice.chosen, choice, old_name, new_name);
    if (outcome.verdict == WayVerdict::not_supported) {
        outcome.verdict = WayVerdict::untouched;
        if (outcome.rename.failure == 0)
            outcome.rename.failure = ENOSYS;
    }
    // A way not yet proven on this filesystem that failed without touching
    // the frame for a reason that is not the names' own: an answer that may
    // pass is asked for once more, and only one that stays (a FUSE
    // filesystem that answers every link with EIO) is the filesystem's
    // lasting answer, which hands the frame, and the run, to the next way.
    const bool unproven_failure = !choice.renamed_any && outcome.rename.failure != 0 &&
                                  outcome.verdict == WayVerdict::untouched &&
                                  !reason_is_about_the_names(outcome.rename.failure);
    bool lasting = unproven_failure && !reason_may_pass(outcome.rename.failure);
    if (unproven_failure && !lasting) {
        const WayOutcome again = try_way(ways, count, choice.chosen, choice, old_name, new_name);
        lasting = again.verdict == WayVerdict::not_supported ||
                  (again.verdict == WayVerdict::untouched &&
                   again.rename.failure == outcome.rename.failure);
        if (!lasting)
            outcome = again;
    }
    for (int next = choice.chosen + 1; lasting && next <= last; ++next) {
        const WayOutcome tried = try_way(ways, count, next, choice, old_name, new_name);
        const bool changed_nothing =
            tried.verdict == WayVerdict::untouched || tried.verdict == WayVerdict::not_supported;
        if (tried.rename.failure == 0 && tried.verdict != WayVerdict::not_supported) {
            choice.chosen = next;
            outcome = tried;
            break;
        }
        if (!changed_nothing) {
            // It changed something: its failure is the one to tell.
            outcome = tried;
            break;
        }
    }
    if (outcome.rename.failure == 0)
        choice.renamed_any = true;
    if (outcome.verdict == WayVerdict::settled_next_way_for_later && choice.chosen < last)
        ++choice.chosen;
    return outcome;
}

RenameOutcome rename_with_choice(WayChoice &choice, const char *old_name, const char *new_name) {
    RenameOutcome result =
        rename_by_choice(posix_ways, posix_way_count, choice, old_name, new_name).rename;
    // The new name is this very frame already, as the filesystem shows it:
    // a run cut between the two steps of a rename (or a hard link made by
    // hand). Only the old name is left to remove.
    // Where the inode numbers cannot tell, the same bytes under both names
    // show that the frame stays whole under the new one.
    if (result.failure == EEXIST) {
        SameFileProof proof = proven_same_file(old_name, new_name);
        bool differ = false;
        if (proof.proven) {
            result.failure = remove_second_name(old_name);
            result.under_both_names = result.failure != 0;
        } else if (proof.failure == 0 &&
                   (proof = proven_same_bytes(old_name, new_name, &differ)).proven) {
            result.failure = move_onto_the_same_bytes(old_name, new_name);
            result.under_both_names = result.failure != 0 && name_is_there(old_name);
        }
        if (proof.failure != 0)
            result.failure = proof.failure;
        result.names_hold_other_bytes = differ;
    }
    if (result.failure == 0)
        result.durability_failure = make_this_rename_durable_before_the_next();
    return result;
}

namespace {

// The way this process's run renames by, from frame to frame: a process is
// one run, in one working directory.
WayChoice run_choice;

} // namespace

RenameOutcome rename_without_replacing(const char *old_name, const char *new_name) {
    return rename_with_choice(run_choice, old_name, new_name);
}
