#ifndef RENUMBER_FILES_POSIX_H
#define RENUMBER_FILES_POSIX_H

// The ways rename_without_replacing can rename on POSIX systems, strongest
// first. Each returns 0 or the errno of the failure and never replaces an
// existing file. They are separate so that each can be tried on its own.

// One atomic rename that the kernel refuses when the new name exists.
int rename_noreplace_native(const char *old_name, const char *new_name);

// A hard link under the new name (refused when it exists), then the old name
// removed: for filesystems without the atomic no-replace rename.
int rename_by_link(const char *old_name, const char *new_name);

// The new name created exclusively as a placeholder, then the file renamed
// over that placeholder: for filesystems without hard links.
int rename_by_placeholder(const char *old_name, const char *new_name);

#endif
