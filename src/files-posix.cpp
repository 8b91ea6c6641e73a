#include "files-posix.h"
#include "errno_classes.h"
#include "files.h"
#include "permissions-posix.h"
#include "signals-posix.h"

#include <algorithm>
#include <cerrno>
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

// The sync of the working directory's whole filesystem: 0, or the reason.
int sync_filesystem() {
#if defined(__linux__)
    if (directory_readable)
        return syncfs(directory) == 0 || reason_is_nothing_to_sync(errno) ? 0 : errno;
#endif
    // No descriptor that may be synced (a directory the user may not read):
    // the whole system's, which says nothing of how it went.
    sync();
    return 0;
}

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

const RenameWay posix_ways[] = {rename_noreplace_native, rename_by_link, rename_after_check};
const int posix_way_count = sizeof posix_ways / sizeof posix_ways[0];

WayOutcome rename_noreplace_native(WayChoice &, const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, directory, old_name, directory, new_name, RENAME_NOREPLACE) == 0)
        return renamed();
    const int reason = errno;
    // Kernels and filesystems (FUSE among them) that lack the flag.
    if (reason_is_not_supported(reason))
        return with_verdict(WayVerdict::not_supported);
    return failed_untouched(reason);
#else
    (void)old_name;
    (void)new_name;
    return with_verdict(WayVerdict::not_supported);
#endif
}

WayOutcome rename_by_link(WayChoice &choice, const char *old_name, const char *new_name) {
    begin_two_steps();
    if (linkat(directory, old_name, directory, new_name, 0) != 0) {
        const int reason = errno;
        end_two_steps();
        if (!reason_may_mean_no_hard_links(reason))
            return failed_untouched(reason);
        // This frame may not be linked, on a filesystem that may well have
        // hard links: this frame alone is renamed the next way.
        if (reason == EPERM && frame_refuses_links(old_name))
            return with_verdict(WayVerdict::next_way_for_this_frame, reason);
        // A filesystem without hard links.
        return with_verdict(WayVerdict::not_supported);
    }
    WayOutcome outcome;
    // The first link of the run tells whether the filesystem shows a frame
    // under two names as one file. Where it does not (every name its own
    // inode, or a link count of 1), a second run could not prove a cut one
    // to be one file, so the later frames are renamed without a link.
    if (!choice.link_made) {
        choice.link_made = true;
        if (!proven_same_file(old_name, new_name).proven)
            outcome.verdict = WayVerdict::settled_next_way_for_later;
    }
    const int unlink_failure = remove_second_name(old_name);
    if (unlink_failure != 0) {
        outcome.rename.failure = unlink_failure;
        // The new name is taken back only while the frame is still under
        // the old one; a name that cannot go leaves the frame under both,
        // and the later frames are renamed without a link.
        if (!proven_same_file(old_name, new_name).proven || unlinkat(directory, new_name, 0) != 0) {
            outcome.rename.under_both_names = true;
            outcome.verdict = WayVerdict::settled_next_way_for_later;
        }
    }
    end_two_steps();
    return outcome;
}

WayOutcome rename_after_check(WayChoice &, const char *old_name, const char *new_name) {
    begin_two_steps();
    struct stat info;
    WayOutcome outcome;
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
    while (outcome.verdict == WayVerdict::not_supported && choice.chosen < last)
        outcome = try_way(ways, count, ++choice.chosen, choice, old_name, new_name);
    // A way not yet proven on this filesystem hands a frame it failed
    // without touching to the next way; the first failure is the one told.
    for (int next = choice.chosen + 1;
         !choice.renamed_any && next <= last && outcome.rename.failure != 0 &&
         outcome.verdict == WayVerdict::untouched &&
         !reason_is_about_the_names(outcome.rename.failure);
         ++next) {
        const WayOutcome tried = try_way(ways, count, next, choice, old_name, new_name);
        const bool changed_nothing =
            tried.verdict == WayVerdict::untouched || tried.verdict == WayVerdict::not_supported;
        if (tried.rename.failure == 0 && tried.verdict != WayVerdict::not_supported) {
            choice.chosen = next;
            outcome = tried;
        } else if (!changed_nothing) {
            // It changed something: its failure is the one to tell.
            outcome = tried;
        }
    }
    if (outcome.rename.failure == 0 && outcome.verdict != WayVerdict::not_supported)
        choice.renamed_any = true;
    if (outcome.verdict == WayVerdict::settled_next_way_for_later && choice.chosen < last)
        ++choice.chosen;
    return outcome;
}

RenameOutcome rename_without_replacing(WayChoice &choice, const char *old_name,
                                       const char *new_name) {
    RenameOutcome result =
        rename_by_choice(posix_ways, posix_way_count, choice, old_name, new_name).rename;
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

int directory_for_names() {
    return directory;
}

// A renamed frame's data flushed, opened for writing without writing: what
// makes a share's server write everything before it.
int flush_a_frame(const char *renamed) {
    if (!renamed)
        return 0;
    const int frame = openat(directory, renamed, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (frame < 0)
        return errno;
    const int failure = fsync(frame) == 0 || reason_is_nothing_to_sync(errno) ? 0 : errno;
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
        if (fsync(directory) != 0 && !reason_is_nothing_to_sync(errno))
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
    if (file && fsync(1) != 0 && !reason_is_nothing_to_sync(errno) && failure == 0)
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
