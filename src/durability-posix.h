#ifndef RENUMBER_DURABILITY_POSIX_H
#define RENUMBER_DURABILITY_POSIX_H

// How the renames reach the disk, by the working directory's filesystem:
// the rules that power cuts of each filesystem settled, and the syncs they
// call for after each rename (sync_renames_and_transcript_at_the_end in
// durability.h is the end's).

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

// The rule of a filesystem by its statfs type (on Linux): the one its power
// cuts settled, or, with `known` false, each_rename for a type not listed.
RenameSync rename_sync_of_type(unsigned long type, bool *known);

// Right after a rename, before the next: the sync of the whole filesystem
// where its renames reach the disk out of order (FAT and its kin), so that
// this rename is on the disk before the next is made: 0, or the reason;
// nothing on the others, whose renames the end's sync holds.
int make_this_rename_durable_before_the_next();

#endif
