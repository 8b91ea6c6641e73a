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

#endif
