#ifndef RENUMBER_FILES_H
#define RENUMBER_FILES_H

// The frame files of the working directory; one source file per platform.

// Renames a file of the working directory, never replacing an existing one.
// Returns 0, or the errno-style code of the reason it failed; on failure
// nothing was changed.
int rename_without_replacing(const char *old_name, const char *new_name);

// Whether the working directory holds anything under this name (a symbolic
// link counts as itself, dangling or not).
bool name_exists(const char *name);

// What the dry run asks of the directory, so that it reports what the real
// run would, in the order the system checks. Before any name is looked up:
// EACCES when the user may not search the working directory, EROFS when its
// filesystem is read-only. For a frame whose rename would otherwise
// succeed: EACCES when the user may not write the directory, EPERM when it
// is sticky and neither it nor the frame is the user's. 0 when nothing
// refuses.
int refusal_before_lookup();
int refusal_to_change(const char *old_name);

#endif
