#include "durability-posix.h"
#include "durability.h"

#include "directory-posix.h"
#include "errno_classes.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include "error_text.h"
#include "messages.h"

#include <algorithm>
#include <iterator>

#include <linux/magic.h>
#include <sys/statfs.h>
#endif

#if defined(__linux__)
#ifndef NTFS3_SUPER_MAGIC
#define NTFS3_SUPER_MAGIC 0x7366746e // the kernel's ntfs3 driver
#endif
// By statfs type, as power cuts of a virtual machine's disk showed them (the
// filesystem matrix's power-cut checks, through dm-flakey): right after the
// end of a run, and in its middle. A type not listed gets a sync after every
// rename, as the filesystems that write renames out of order do.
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
    // What lies beneath decides: the directory's sync, and its whole
    // filesystem's, which costs the wait for other programs' data on the
    // same drive.
    {FUSE_SUPER_MAGIC, RenameSync::directory_and_filesystem},
    {OVERLAYFS_SUPER_MAGIC, RenameSync::directory_and_filesystem},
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

RenameSync rename_sync_of_type(unsigned long type, bool *known) {
    const RenameSyncRule *const end = std::end(rename_sync_rules);
    const RenameSyncRule *const rule =
        std::find_if(std::begin(rename_sync_rules), end,
                     [type](const RenameSyncRule &r) { return r.type == type; });
    *known = rule != end;
    return *known ? rule->sync : RenameSync::each_rename;
}
#endif

namespace {

// The working directory's rule, as learn_how_renames_reach_the_disk found
// it. It lives here, beside the opened directory it was learned of, rather
// than in the run's state: a process is one run in one directory, and each
// rename asks it from inside the ways of renaming, which the run's state
// does not reach. Until it is learned (unit tests rename without it), the
// directory's and the whole filesystem's syncs.
RenameSync rename_sync = RenameSync::directory_and_filesystem;
// A FUSE filesystem: its program answers the syncs, and bindfs and sshfs,
// traced, passed none of them on.
bool syncs_go_to_a_program = false;

// The rule of the filesystem of `descriptor`. One the table does not know,
// and one whose type cannot be read, get the safest rule, said once.
RenameSync rename_sync_of(int descriptor) {
#if defined(__linux__)
    struct statfs filesystem;
    const int found =
        descriptor == AT_FDCWD ? statfs(".", &filesystem) : fstatfs(descriptor, &filesystem);
    // A directory the user may not search refuses every rename, which the
    // run says for itself.
    if (found != 0 && errno != EACCES)
        std::fprintf(stderr,
                     _("renumber: cannot tell the working directory's filesystem: %s (each "
                       "rename is synced before the next)\n"),
                     describe_error(errno));
    if (found != 0)
        return RenameSync::each_rename;
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    syncs_go_to_a_program = type == FUSE_SUPER_MAGIC;
    bool known = false;
    const RenameSync sync = rename_sync_of_type(type, &known);
    if (known)
        return sync;
    std::fprintf(stderr,
                 _("renumber: the working directory's filesystem (type 0x%lx) is not one the "
                   "tool knows: each rename is synced before the next\n"),
                 type);
    return RenameSync::each_rename;
#else
    (void)descriptor;
    return RenameSync::directory_and_filesystem;
#endif
}

// Whether this run has renamed a frame: from then on no sync's failure is
// taken for nothing to sync.
bool renamed_any = false;

// A sync's failure as it counts: after a rename every one does; before any,
// an answer that the filesystem cannot sync is no failure.
int counted(int reason) {
    return !renamed_any && reason_is_nothing_to_sync(reason) ? 0 : reason;
}

// The sync of the working directory's whole filesystem: 0, or the reason.
int sync_filesystem() {
#if defined(__linux__)
    if (working_directory_descriptor() >= 0)
        return syncfs(working_directory_descriptor()) == 0 ? 0 : counted(errno);
#endif
    // No descriptor that may be synced (a directory the user may not read):
    // the whole system's, which says nothing of how it went.
    sync();
    return 0;
}

// The sync of one file or directory of the working directory's filesystem;
// where that filesystem has no such sync (EINVAL from a directory's fsync),
// the whole filesystem's, which reaches its disk all the same.
int sync_descriptor(int descriptor) {
    if (fsync(descriptor) == 0)
        return 0;
    const int reason = errno;
    if (!reason_is_not_supported(reason))
        return counted(reason);
#if defined(__linux__)
    return syncfs(descriptor) == 0 ? 0 : counted(errno);
#else
    return counted(reason);
#endif
}

// A renamed frame's data flushed, opened for writing without writing: what
// makes a share's server write everything before it.
int flush_a_frame(const char *renamed) {
    const int frame =
        openat(directory_for_names(), renamed, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (frame < 0)
        return errno;
    const int failure = sync_descriptor(frame);
    close(frame);
    return failure;
}

} // namespace

void learn_how_renames_reach_the_disk() {
    rename_sync = rename_sync_of(directory_for_names());
}

int make_this_rename_durable_before_the_next() {
    renamed_any = true;
    return rename_sync == RenameSync::each_rename ? sync_filesystem() : 0;
}

namespace {

// The transcript's own sync: its bytes were written, so a sync that fails
// has lost them.
int sync_transcript() {
    if (fsync(1) == 0)
        return 0;
    const int reason = errno;
#if defined(__linux__)
    if (reason_is_not_supported(reason))
        return syncfs(1) == 0 ? 0 : errno;
#endif
    return reason;
}

} // namespace

DurabilityFailure sync_renames_and_transcript_at_the_end(const char *renamed) {
    DurabilityFailure failure;
    renamed_any = renamed_any || renamed != nullptr;
    // The transcript, when it is a file (a pipe or a terminal has nothing to
    // sync); one that cannot be looked at is synced all the same.
    struct stat transcript, here;
    std::fflush(stdout);
    const bool looked_at = fstat(1, &transcript) == 0;
    const bool file = !looked_at || S_ISREG(transcript.st_mode);
    // Without a directory that may be synced, and where the directory's sync
    // would write entries before what they point to, the filesystem's.
    const int directory = working_directory_descriptor();
    // On the frames' own filesystem, where the directory's sync is what
    // commits the renames, the transcript goes first: a journal commits the
    // renames made before its last bytes with it, and the directory's sync,
    // made all the same, then finds little or nothing left to commit.
    const bool transcript_first = file && looked_at && directory >= 0 &&
                                  rename_sync == RenameSync::directory &&
                                  fstat(directory, &here) == 0 && here.st_dev == transcript.st_dev;
    if (transcript_first)
        failure.transcript = sync_transcript();
    if (directory < 0 || rename_sync == RenameSync::each_rename) {
        failure.renames = sync_filesystem();
    } else {
        failure.renames = sync_descriptor(directory);
        if (failure.renames == 0 && rename_sync == RenameSync::directory_and_filesystem)
            failure.renames = sync_filesystem();
        if (failure.renames == 0 && rename_sync == RenameSync::directory_and_a_frame && renamed)
            failure.renames = flush_a_frame(renamed);
    }
    if (file && !transcript_first)
        failure.transcript = sync_transcript();
    failure.handed_to_the_filesystem = renamed_any && syncs_go_to_a_program;
    return failure;
}
