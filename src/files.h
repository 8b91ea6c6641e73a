#ifndef RENUMBER_FILES_H
#define RENUMBER_FILES_H

// The frame files of the working directory; one source file per platform.

// What became of one frame's rename.
struct RenameOutcome {
    // 0 when the frame is under its new name alone, otherwise the errno-style
    // reason it is not.
    int failure = 0;
    // The rename failed with the frame under both its names: neither could
    // be removed.
    bool under_both_names = false;
};

// Renames a file of the working directory, never replacing an existing one.
// On failure the frame is under its old name as before, or, where the
// outcome says so, under both. A name is removed only while the filesystem
// shows the frame under its other name too, so a frame is never left with
// no name at all, whatever another run in the same directory does.
RenameOutcome rename_without_replacing(const char *old_name, const char *new_name);

// Whether the filesystem itself shows both names as one file with two names
// (symbolic links not followed, asked of the filesystem rather than of a
// cache): only then may one of the names go.
bool proven_same_file(const char *old_name, const char *new_name);

// Makes the run's renames survive a power cut or a pulled stick: the working
// directory, and standard output when it is a file (so that the transcript
// survives with them), are written through to the disk. Returns 0, or the
// errno-style reason; a filesystem that cannot do it at all is no failure.
int make_renames_durable();

// Whether the working directory holds a plain file under this name (not a
// directory, not a symbolic link).
bool regular_file_exists(const char *name);

// Whether the working directory holds anything under this name (a symbolic
// link counts as itself, dangling or not).
bool name_exists(const char *name);

// What the dry run asks of the directory, so that it reports what the real
// run would, in the order the system checks. Before any name is looked up:
// EACCES when the user may not search the working directory, EROFS when its
// filesystem is read-only. For a frame whose rename would otherwise
// succeed: EACCES when the user may not write the directory (EPERM when it is
// immutable), EPERM when it is append-only, when it is sticky and neither it
// nor the frame is the user's, or when the frame is immutable or
// append-only; on Windows in_use_by_another_program when another program
// holds the frame open without letting it be renamed. 0 when nothing
// refuses.
int refusal_before_lookup();
int refusal_to_change(const char *old_name);

#endif
