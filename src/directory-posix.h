#ifndef RENUMBER_DIRECTORY_POSIX_H
#define RENUMBER_DIRECTORY_POSIX_H

// The working directory as the POSIX files below the run reach it: the
// renames, their durability, the rights and the lock.

// The working directory as open_working_directory opened it, for the lock
// and the syncs; -1 where it could not be opened for reading.
int working_directory_descriptor();

// The working directory to look names up in, which may be opened for names
// alone (or be the process's own, AT_FDCWD, before it is opened).
int directory_for_names();

#endif
