#ifndef RENUMBER_FILES_POSIX_H
#define RENUMBER_FILES_POSIX_H

#include "files.h"

#include <cstddef>

// The ways rename_without_replacing can rename on POSIX systems, strongest
// first, each separate so that each can be tried on its own.

// What one way did with a frame.
struct StrategyOutcome {
    RenameOutcome rename;
    // The filesystem lacks what this way needs; nothing was changed, and
    // the next way is to be tried for this frame and the rest of the run.
    bool unsupported = false;
    // The frame is dealt with, but the later frames of the run are to be
    // renamed the next way.
    bool next_way_for_later_frames = false;
    // The failure changed nothing: the frame is under its old name alone, as
    // before, so another way may still be tried for it.
    bool untouched = false;
};

using Strategy = StrategyOutcome (*)(const char *old_name, const char *new_name);

// The ways a run may rename by, strongest first, and the one it has settled
// on. A way the filesystem lacks is left for good. Until a frame has been
// renamed, a way that fails for a reason other than the names themselves
// (a FUSE filesystem that answers a link with EIO) gives the frame to the
// next way, and the first way that renames a frame is the run's.
struct StrategyChoice {
    const Strategy *ways;
    std::size_t count;
    std::size_t chosen = 0;
    bool renamed_any = false;
};

// Renames one frame by the run's way, choosing it as above.
StrategyOutcome rename_by_choice(StrategyChoice &choice, const char *old_name,
                                 const char *new_name);

// One atomic rename that the kernel refuses when the new name exists.
StrategyOutcome rename_noreplace_native(const char *old_name, const char *new_name);

// A hard link under the new name (refused when it exists), then the old name
// removed: for filesystems without the atomic no-replace rename. An old name
// already gone when it is to be removed was removed by another run that
// finished this frame. A second run finishes one that was cut between the
// two steps. Where the first link of a run does not show as one file under
// both names, the later frames go the next way, since a cut one could not
// be finished there.
StrategyOutcome rename_by_link(const char *old_name, const char *new_name);

// A check that the new name is free, then a plain rename: for filesystems
// without hard links. Only "no such file" makes the name free; any other
// answer leaves the frame as it is. A file that another process creates
// under the new name between the check and the rename would be replaced.
StrategyOutcome rename_after_check(const char *old_name, const char *new_name);

// Whether a refused link is the frame's own doing (a directory, an immutable
// or append-only file, another user's file the kernel protects from links)
// rather than a filesystem without hard links; a frame that cannot be looked
// at is taken as one, so that no guess leaves the way for good.
bool frame_refuses_links(const char *old_name);

// The working directory as open_working_directory opened it, for the lock.
int working_directory_descriptor();

#endif
