#include "files-posix.h"
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace {

// The working directory, opened once as the run starts; every name is looked
// up, renamed and removed relative to it. Until then (the tests call the ways
// directly) the process's own.
int directory = AT_FDCWD;
// Whether it was opened for reading, which its lock and its sync need.
bool directory_readable = false;

// How a filesystem's renames reach its disk.
enum class RenameSync {
    // The directory's own sync at the end holds them all.
    directory,
    // The directory's sync and then its whole filesystem's.
    directory_and_filesystem,
    // Each rename is made durable before the next, by the sync of the whole
    // filesystem, since the filesystem does not write renames in order; and
    // the whole filesystem's sync at the end, without the directory's first,
    // which on these writes the entries before what they point to.
    each_rename,
    // A network share whose server commits the renames only as a file's
    // data is flushed: the directory's sync, then a renamed frame's, opened
    // for writing (its contents untouched), which the server flushes to its
    // disk with everything before it.
    directory_and_a_frame,
};

#if defined(__linux__)
#ifndef NTFS3_SUPER_MAGIC
#define NTFS3_SUPER_MAGIC 0x7366746e // the kernel's ntfs3 driver
#endif
// By statfs type, as power cuts of a virtual machine's disk showed them (the
// filesystem matrix's power-cut checks, through dm-flakey): right after the
// end of a run, and in its middle. A type not listed gets the directory's
// sync and its whole filesystem's, which costs the wait for other programs'
// data on the same drive.
struct RenameSyncRule {
    unsigned long type;
    RenameSync sync;
};
const RenameSyncRule rename_sync_rules[] = {
    // The directory's sync commits its renames, and a cut in the middle of
    // a run leaves every frame under one of its names.
    {EXT4_SUPER_MAGIC, RenameSync::directory}, // ext2 and ext3 share it
    {XFS_SUPER_MAGIC, RenameSync::directory},
    {BTRFS_SUPER_MAGIC, RenameSync::directory},
    {F2FS_SUPER_MAGIC, RenameSync::directory},
    // The server commits each rename before it answers (a sync export).
    {NFS_SUPER_MAGIC, RenameSync::directory},
    // Nothing of it reaches a disk.
    {TMPFS_MAGIC, RenameSync::directory},
    // Renames not written in order: the kernel's vfat writes a renamed entry
    // with no data (cluster 0, size 0) and fills it in only when the file is
    // written back, udf and exfat lost frames to a cut in the middle of a
    // run, and on vfat and ntfs3 a cut right after the directory's own sync
    // loses every frame.
    {MSDOS_SUPER_MAGIC, RenameSync::each_rename},
    {EXFAT_SUPER_MAGIC, RenameSync::each_rename},
    {UDF_SUPER_MAGIC, RenameSync::each_rename},
    {NTFS3_SUPER_MAGIC, RenameSync::each_rename},
    // Samba on ext4 left renames unwritten after both the directory's sync
    // and the share's; a file's flush writes them.
    {CIFS_SUPER_MAGIC, RenameSync::directory_and_a_frame},
    {SMB2_SUPER_MAGIC, RenameSync::directory_and_a_frame},
};
#endif
RenameSync rename_sync = RenameSync::directory_and_filesystem;

RenameSync rename_sync_of(int descriptor) {
#if defined(__linux__)
    struct statfs filesystem;
    const int found =
        descriptor == AT_FDCWD ? statfs(".", &filesystem) : fstatfs(descriptor, &filesystem);
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    const RenameSyncRule *const end = std::end(rename_sync_rules);
    const RenameSyncRule *const rule =
        found != 0 ? end
                   : std::find_if(std::begin(rename_sync_rules), end,
                                  [type](const RenameSyncRule &r) { return r.type == type; });
    if (rule != end)
        return rule->sync;
#else
    (void)descriptor;
#endif
    return RenameSync::directory_and_filesystem;
}

// What FUSE filesystems without fsyncdir, read-only and special files
// answer: there is nothing this run could make durable there.
bool cannot_sync(int reason) {
    // ENOTSUP is EOPNOTSUPP on Linux.
    return reason == EINVAL || reason == EROFS || reason == EOPNOTSUPP || reason == ENOSYS;
}

// The sync of the working directory's whole filesystem: 0, or the reason.
int sync_filesystem() {
#if defined(__linux__)
    if (directory_readable)
        return syncfs(directory) == 0 || cannot_sync(errno) ? 0 : errno;
#endif
    // No descriptor that may be synced (a directory the user may not read):
    // the whole system's, which says nothing of how it went.
    sync();
    return 0;
}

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
    // On the working directory's own mount: a name with a file mounted over
    // it shows that file, which is no name of the directory's.
    bool on_the_directorys_mount = false;
    unsigned long long device_major = 0, device_minor = 0, inode = 0, links = 0;
};

// 0, or the errno-style reason the name could not be looked up. Without
// statx (a kernel before 4.11) nothing is known, and nothing is proven.
int identify(const char *name, Identity *identity) {
#if defined(__linux__) && defined(STATX_INO) && defined(STATX_MNT_ID)
    const unsigned wanted = STATX_TYPE | STATX_INO | STATX_NLINK;
    struct statx here, fresh;
    if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) != 0 ||
        statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, wanted | STATX_MNT_ID,
              &fresh) != 0)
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
    (void)name;
    (void)identity;
    return 0;
#endif
}

// Removes a name of a frame that the filesystem shows under its other name
// too. A name already gone was removed by another run: the frame is under
// its other name, as it is to be.
int remove_second_name(const char *name) {
    if (unlinkat(directory, name, 0) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// Whether the file or directory carries an immutable or append-only flag
// (chattr +i, +a), which keeps its names, or the names in it, from going.
bool locked_by_flags(const char *name, int which) {
#if defined(__linux__)
    // Only a plain file or a directory is opened to read them: opening a
    // FIFO would end its writer's pipe, and a device node is not the tool's.
    struct stat info;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return false;
    const int file =
        openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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

// One file under both names: two regular files on the directory's own
// mount, one device and inode, and at least two links.
SameFileProof proven_same_file(const char *old_name, const char *new_name) {
    SameFileProof proof;
    Identity old_identity, new_identity;
    int failure = identify(old_name, &old_identity);
    if (failure == 0)
        failure = identify(new_name, &new_identity);
    if (failure != 0) {
        // A name that is not there is simply not the frame.
        proof.failure = failure == ENOENT ? 0 : failure;
        return proof;
    }
    proof.proven = old_identity.regular_file && new_identity.regular_file &&
                   old_identity.on_the_directorys_mount && new_identity.on_the_directorys_mount &&
                   old_identity.device_major == new_identity.device_major &&
                   old_identity.device_minor == new_identity.device_minor &&
                   old_identity.inode == new_identity.inode && old_identity.links >= 2 &&
                   new_identity.links >= 2;
    return proof;
}

bool frame_refuses_links(const char *old_name) {
    struct stat info;
    if (fstatat(directory, old_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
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
        if (set_id || faccessat(directory, old_name, R_OK | W_OK, AT_EACCESS) != 0)
            return true;
    }
#endif
    return false;
}

StrategyOutcome rename_noreplace_native(const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, directory, old_name, directory, new_name, RENAME_NOREPLACE) == 0)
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
    if (linkat(directory, old_name, directory, new_name, 0) != 0) {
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
        outcome.next_way_for_later_frames = !proven_same_file(old_name, new_name).proven;
    }
    const int unlink_failure = remove_second_name(old_name);
    if (unlink_failure != 0) {
        outcome.rename.failure = unlink_failure;
        // The new name is taken back only while the frame is still under
        // the old one; a name that cannot go leaves the frame under both,
        // and the later frames are renamed without a link.
        if (!proven_same_file(old_name, new_name).proven || unlinkat(directory, new_name, 0) != 0) {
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
    if (fstatat(directory, new_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A missing frame is told first, as the system's own rename tells it,
        // so that a rerun counts a frame already under its new name.
        const bool frame_missing =
            fstatat(directory, old_name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        outcome = failed_untouched(frame_missing ? ENOENT : EEXIST);
    } else if (errno != ENOENT || renameat(directory, old_name, directory, new_name) != 0) {
        outcome = failed_untouched(errno);
    }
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
    if (result.failure == EEXIST) {
        const SameFileProof proof = proven_same_file(old_name, new_name);
        if (proof.proven) {
            result.failure = remove_second_name(old_name);
            result.under_both_names = result.failure != 0;
        } else if (proof.failure != 0) {
            result.failure = proof.failure;
        }
    }
    if (result.failure == 0 && rename_sync == RenameSync::each_rename)
        result.durability_failure = sync_filesystem();
    return result;
}

namespace {

// The working directory as a place to name files in, which needs no right
// to read it; the process's own where even that cannot be opened.
int open_for_names_only() {
#if defined(O_PATH)
    const int names_only = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (names_only >= 0)
        return names_only;
#endif
    return AT_FDCWD;
}

} // namespace

bool enter_folder(const char *folder) {
    struct stat status;
    return stat(folder, &status) == 0 && S_ISDIR(status.st_mode) && chdir(folder) == 0;
}

bool working_directory_name(char *name, int size) {
    return getcwd(name, static_cast<std::size_t>(size)) != nullptr;
}

DirectoryOpening open_working_directory() {
    DirectoryOpening opening;
    if (directory != AT_FDCWD)
        close(directory);
    directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    directory_readable = directory >= 0;
    if (directory < 0) {
        opening.reason = errno;
        // No descriptor for the directory leaves none for the terminal's
        // key either: nothing to work with.
        if (opening.reason == EMFILE || opening.reason == ENFILE) {
            opening.usable = false;
            directory = AT_FDCWD;
            return opening;
        }
        // Write and search rights are all the renames need; without search
        // rights each rename is refused, and says so.
        opening.without_reading = true;
        directory = open_for_names_only();
    }
    rename_sync = rename_sync_of(directory);
    return opening;
}

int working_directory_descriptor() {
    return directory_readable ? directory : -1;
}

// A renamed frame's data flushed, opened for writing without writing: what
// makes a share's server write everything before it.
int flush_a_frame(const char *renamed) {
    if (!renamed)
        return 0;
    const int frame = openat(directory, renamed, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (frame < 0)
        return errno;
    const int failure = fsync(frame) == 0 || cannot_sync(errno) ? 0 : errno;
    close(frame);
    return failure;
}

int make_renames_durable(const char *renamed) {
    int failure = 0;
    // Without a directory that may be synced, and where the directory's sync
    // would write entries before what they point to, the filesystem's.
    if (!directory_readable || rename_sync == RenameSync::each_rename) {
        failure = sync_filesystem();
    } else {
        if (fsync(directory) != 0 && !cannot_sync(errno))
            failure = errno;
        if (failure == 0 && rename_sync == RenameSync::directory_and_filesystem)
            failure = sync_filesystem();
        if (failure == 0 && rename_sync == RenameSync::directory_and_a_frame)
            failure = flush_a_frame(renamed);
    }
    // The transcript, when it is a file (not a disk standard output was sent
    // to); one that cannot be looked at is synced all the same.
    struct stat transcript;
    std::fflush(stdout);
    const bool file = fstat(1, &transcript) != 0 || S_ISREG(transcript.st_mode);
    if (file && fsync(1) != 0 && !cannot_sync(errno) && failure == 0)
        failure = errno;
    return failure;
}

NameLookup look_up_name(const char *name) {
    NameLookup found;
    struct stat info;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found.exists = true;
        found.regular_file = S_ISREG(info.st_mode);
        found.empty = found.regular_file && info.st_size == 0;
    } else if (errno != ENOENT) {
        found.failure = errno;
    }
    return found;
}

int refusal_before_lookup() {
    if (faccessat(directory, ".", X_OK, AT_EACCESS) != 0)
        return EACCES;
    struct statvfs info;
    if (fstatvfs(directory, &info) == 0 && (info.f_flag & ST_RDONLY))
        return EROFS;
    return 0;
}

int refusal_to_change(const char *old_name) {
    // An immutable directory answers the write check with EPERM itself.
    if (faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EROFS || errno == EPERM ? errno : EACCES;
#if defined(__linux__)
    if (locked_by_flags(".", FS_APPEND_FL))
        return EPERM;
#endif
    struct stat here, frame;
    const uid_t user = geteuid();
    // In a sticky directory only the owner of a file or of the directory
    // may take its name away (and root, who may do anything).
    if (user != 0 && fstatat(directory, ".", &here, 0) == 0 && (here.st_mode & S_ISVTX) &&
        here.st_uid != user && fstatat(directory, old_name, &frame, AT_SYMLINK_NOFOLLOW) == 0 &&
        frame.st_uid != user)
        return EPERM;
#if defined(__linux__)
    if (locked_by_flags(old_name, FS_IMMUTABLE_FL | FS_APPEND_FL))
        return EPERM;
#endif
    return 0;
}

int directory_refusal() {
    if (faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0)
        return 0;
    return errno == EROFS || errno == EPERM ? errno : EACCES;
}

bool output_file_in_directory(char *name, int size) {
#if defined(__linux__)
    // The paths the kernel keeps for both, compared.
    char output[4096], here[4096];
    const ssize_t output_length = readlink("/proc/self/fd/1", output, sizeof output - 1);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    const ssize_t here_length = directory == AT_FDCWD ? -1 : readlink(link, here, sizeof here - 1);
    struct stat info;
    if (output_length <= 0 || here_length <= 0 || fstat(1, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    output[output_length] = '\0';
    here[here_length] = '\0';
    const size_t directory_length = static_cast<size_t>(here_length);
    if (std::strncmp(output, here, directory_length) != 0 || output[directory_length] != '/' ||
        std::strchr(output + directory_length + 1, '/') != nullptr)
        return false;
    std::snprintf(name, static_cast<size_t>(size), "%s", output + directory_length + 1);
    return true;
#else
    (void)name;
    (void)size;
    return false;
#endif
}

namespace {

// Whether the first `length` bytes of two names differ in the letter case of
// ASCII letters alone: a frame's name is ASCII, and the locale's case rules
// (a Turkish dotless i for I) are not the filesystem's.
bool same_ascii_letters(const char *a, const char *b, size_t length) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < length; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

bool find_name_in_another_case(const char *wanted, int stride, int count, char *found, int size) {
    if (count == 0)
        return false;
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            close(listing);
        return false;
    }
    // The wanted names share their length and their first letters (the
    // prefix): a directory of a million other files is passed over fast.
    const size_t length = std::strlen(wanted);
    const size_t prefix = std::min<size_t>(length, 5);
    bool any = false;
    for (const dirent *entry = readdir(entries); entry && !any; entry = readdir(entries)) {
        if (std::strlen(entry->d_name) != length ||
            !same_ascii_letters(entry->d_name, wanted, prefix))
            continue;
        for (int i = 0; i < count && !any; ++i) {
            const char *name = wanted + static_cast<std::ptrdiff_t>(i) * stride;
            if (same_ascii_letters(entry->d_name, name, length) &&
                std::strcmp(entry->d_name, name) != 0) {
                std::snprintf(found, static_cast<size_t>(size), "%s", entry->d_name);
                any = true;
            }
        }
    }
    closedir(entries);
    return any;
}
