#ifndef RENUMBER_RENAMES_H
#define RENUMBER_RENAMES_H

// The renames of the frame files, and the proof that two names are one
// frame; one source file per platform.

// What became of one frame's rename.
struct RenameOutcome {
    // 0 when the frame is under its new name alone, otherwise the errno-style
    // reason it is not.
    int failure = 0;
    // The rename failed with the frame under both its names: neither could
    // be removed.
    bool under_both_names = false;
    // The frame was found under both names, where only their bytes can tell
    // whether they are one frame, and the bytes differ: both are left.
    bool names_hold_other_bytes = false;
    // A rename made, but not yet made durable where the filesystem needs each
    // rename written before the next: the errno-style reason; 0 otherwise.
    int durability_failure = 0;
};

// Renames a file of the working directory, never replacing an existing one.
// On failure the frame is under its old name as before, or, where the
// outcome says so, under both. A name is removed only while the filesystem
// shows the frame under its other name too, so a frame is never left with
// no name at all, whatever another run in the same directory does. What the
// first frames teach of the filesystem is kept for the later ones.
RenameOutcome rename_without_replacing(const char *old_name, const char *new_name);

// Whether the filesystem itself shows both names as one file with two names
// (symbolic links not followed, asked of the filesystem rather than of a
// cache, both names on the working directory's own mount): only then may one
// of the names go.
struct SameFileProof {
    bool proven = false;
    // The errno-style reason a name could not be looked up, when that left
    // it unproven; a name that does not exist is no failure.
    int failure = 0;
};
SameFileProof proven_same_file(const char *old_name, const char *new_name);

#endif
