#ifndef RENUMBER_DURABILITY_POSIX_H
#define RENUMBER_DURABILITY_POSIX_H

// How the renames reach the disk, by the working directory's filesystem:
// the rules that power cuts of each filesystem settled, and the syncs they
// call for (make_renames_durable in files.h is the end's).

// Learns the rule of the working directory's filesystem, as it is opened.
void learn_how_renames_reach_the_disk();

// The sync a filesystem needs after each rename, before the next (FAT and
// its kin, which write a rename's entries out of order): 0, or the reason;
// nothing on the others.
int make_one_rename_durable();

#endif
