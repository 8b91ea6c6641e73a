#ifndef RENUMBER_FILES_POSIX_H
#define RENUMBER_FILES_POSIX_H

// The ways rename_without_replacing can rename on POSIX systems, strongest
// first. Each returns 0, the errno of the failure, or strategy_unsupported
// when the filesystem lacks what the strategy needs; then nothing was
// changed. They are separate so that each can be tried on its own.

const int strategy_unsupported = -1;

// One atomic rename that the kernel refuses when the new name exists.
int rename_noreplace_native(const char *old_name, const char *new_name);

// A hard link under the new name (refused when it exists), then the old name
// removed: for filesystems without the atomic no-replace rename. A second
// run finishes one that was cut between the two steps.
int rename_by_link(const char *old_name, const char *new_name);

// A check that the new name is free, then a plain rename: for filesystems
// without hard links. A file that another process creates under the new
// name between the check and the rename would be replaced.
int rename_after_check(const char *old_name, const char *new_name);

#endif
