#ifndef RENUMBER_RENAMES_POSIX_H
#define RENUMBER_RENAMES_POSIX_H

#include "renames.h"

// The ways rename_without_replacing can rename on POSIX systems, strongest
// first, each separate so that each can be tried on its own, and the choice
// among them.

// How a run renames its frames, kept from frame to frame: the way it
// settled on, by its place among the platform's ways, and what the first
// frames taught of the filesystem.
struct WayChoice {
    int chosen = 0;
    // A frame has been renamed: the way is proven here.
    bool renamed_any = false;
    // A hard link has been made, and so shown whether the filesystem shows a
    // frame under two names as one file.
    bool link_made = false;
};

// rename_without_replacing with the choice given: a fresh one is a run of
// its own. rename_without_replacing keeps the process's, since a process is
// one run in one directory.
RenameOutcome rename_with_choice(WayChoice &choice, const char *old_name, const char *new_name);

// For a frame found under both names where the filesystem's inode numbers
// cannot prove them one file (a FUSE filesystem numbers its files as its
// daemon likes: sshfs gives each name its own number): two regular files on
// the directory's own mount, of other inode numbers, with the same size and
// the same bytes, so that the frame's bytes are whole under the new name.
// `differ` says that both were read and are not the same. Nothing is read
// where the inode numbers can prove it, and there two names of other inodes
// are two files.
SameFileProof proven_same_bytes(const char *old_name, const char *new_name, bool *differ);

// The system calls the ways of renaming make, in one table that a test may
// point elsewhere, to make a call fail on cue against the real ways and the
// real choice. It holds the system's own; like the calls themselves it is
// the whole process's.
struct RenameSystemCalls {
    // renameat2 with RENAME_NOREPLACE; ENOSYS where the system has none.
    int (*rename_noreplace)(int old_directory, const char *old_name, int new_directory,
                            const char *new_name);
    int (*link)(int old_directory, const char *old_name, int new_directory, const char *new_name,
                int flags);
    int (*unlink)(int directory, const char *name, int flags);
    int (*rename)(int old_directory, const char *old_name, int new_directory, const char *new_name);
    int (*look_up)(int directory, const char *name, struct stat *info, int flags);
    // statx; ENOSYS where the system has none.
    int (*identify)(int directory, const char *name, int flags, unsigned mask, struct statx *info);
    // The type of the directory's filesystem, as fstatfs says it; ENOSYS
    // where the system has none.
    int (*filesystem_type)(int directory, unsigned long *type);
};
extern RenameSystemCalls rename_system_calls;

// What one way did with a frame, for the choice of the way.
enum class WayVerdict {
    // The frame is dealt with: renamed, or failed as the outcome says
    // (having changed something, a frame left under both names).
    settled,
    // The same, and the later frames of the run are to go the next way.
    settled_next_way_for_later,
    // It failed having changed nothing: the frame is under its old name
    // alone, as before, so another way may still try it.
    untouched,
    // This frame may not go this way (a frame that refuses links, on a
    // filesystem that has them): the next way renames it, and the run keeps
    // its way.
    next_way_for_this_frame,
    // The filesystem lacks what this way needs; nothing was changed, and
    // the next way is to be tried for this frame and the rest of the run.
    not_supported,
};

struct WayOutcome {
    RenameOutcome rename;
    WayVerdict verdict = WayVerdict::settled;
};

// A way of renaming; it may learn from `choice` what earlier frames showed.
using RenameWay = WayOutcome (*)(WayChoice &choice, const char *old_name, const char *new_name);

// Renames one frame by the run's way among `ways` (strongest first),
// choosing it: a way the filesystem lacks is left for good. Until a frame
// has been renamed, a way that fails for a reason other than the names
// themselves (a FUSE filesystem that answers a link with EIO) gives the
// frame to the next way, and the first way that renames a frame is the
// run's. The choice owns every hand-over from one way to the next.
WayOutcome rename_by_choice(const RenameWay *ways, int count, WayChoice &choice,
                            const char *old_name, const char *new_name);

// The ways of this platform, strongest first, as rename_without_replacing
// chooses among them.
extern const RenameWay posix_ways[];
extern const int posix_way_count;

// One atomic rename that the kernel refuses when the new name exists.
WayOutcome rename_noreplace_native(WayChoice &choice, const char *old_name, const char *new_name);

// A hard link under the new name (refused when it exists), then the old name
// removed: for filesystems without the atomic no-replace rename. An old name
// already gone when it is to be removed was removed by another run that
// finished this frame. A second run finishes one that was cut between the
// two steps. Where the first link of a run does not show as one file under
// both names, the later frames go the next way, since a cut one could not
// be finished there. A frame that refuses links goes the next way.
WayOutcome rename_by_link(WayChoice &choice, const char *old_name, const char *new_name);

// A check that the new name is free, then a plain rename: for filesystems
// without hard links. Only "no such file" makes the name free; any other
// answer leaves the frame as it is. A file that another process creates
// under the new name between the check and the rename would be replaced.
WayOutcome rename_after_check(WayChoice &choice, const char *old_name, const char *new_name);

// The end of a rename for a frame found under both names whose bytes are the
// same (proven_same_bytes): a plain rename of the old name onto the new one,
// which replaces nothing but those bytes, or a symbolic link to the frame
// that the filesystem shows as the frame itself (sshfs -o follow_symlinks),
// whose removal of the old name would lose the frame. Where both names are
// one file the system leaves both as they are (POSIX): the old name is then
// proven a second name of the frame, and is removed. 0, or the reason.
int move_onto_the_same_bytes(const char *old_name, const char *new_name);

#endif
