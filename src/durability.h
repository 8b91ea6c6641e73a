#ifndef RENUMBER_DURABILITY_H
#define RENUMBER_DURABILITY_H

// Whether the renames survive a power cut or a pulled stick; one source
// file per platform.

// Learns, once the working directory is open, how its filesystem brings
// the renames to the disk, which decides what is synced after each rename
// and at the end; a filesystem it cannot tell is said on standard error.
void learn_how_renames_reach_the_disk();

// What could not be made durable at the end: the renames, and the
// transcript when it is a file; each 0, or the errno-style reason.
struct DurabilityFailure {
    int renames = 0;
    int transcript = 0;
    // The renames' syncs went to a filesystem's own program (FUSE), which
    // may answer them without passing them on to its disk: they were
    // handed to the filesystem, and the tool cannot see further.
    bool handed_to_the_filesystem = false;
};

// At the end of the renames, makes them survive a power cut or a pulled
// stick, and the transcript with them: the working directory, or its whole
// filesystem, as the filesystem needs it (on some network shares also
// `renamed`, the last frame's new name that this run made; null when this
// run renamed none), and standard output when it is a file, are written
// through to the disk. Once this run has renamed a frame, every failing
// sync is a failure (a filesystem gone read-only has lost the renames); a
// filesystem that has no sync of a directory is synced whole instead. Only
// a run that renamed nothing takes a filesystem that cannot sync as nothing
// to sync.
DurabilityFailure sync_renames_and_transcript_at_the_end(const char *renamed);

#endif
