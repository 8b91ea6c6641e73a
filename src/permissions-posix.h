#ifndef RENUMBER_PERMISSIONS_POSIX_H
#define RENUMBER_PERMISSIONS_POSIX_H

// What the system lets the user do to the frames and their directory, told
// before the system refuses: the immutable and append-only flags, the
// kernel's protected_hardlinks, sticky directories and the user's rights.
// The dry run's refusals (permissions.h) are made of them too; this is what
// the POSIX renames ask of them.

// Whether a refused link is the frame's own doing (a directory, an immutable
// or append-only file, another user's file the kernel protects from links)
// rather than a filesystem without hard links; a frame that cannot be looked
// at is taken as one, so that no guess leaves the way for good.
bool frame_refuses_links(const char *old_name);

#endif
