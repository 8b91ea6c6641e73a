#ifndef RENUMBER_PERMISSIONS_H
#define RENUMBER_PERMISSIONS_H

// What the system lets the user change in the working directory, asked
// before the renames: by the survey before the key, and by the dry run to
// report what the real run would. One source file per platform.

// Why the working directory's names may not be changed (no write or search
// right, a read-only filesystem), as an errno-style reason; 0 when they may,
// or when the check itself failed, whose reason goes to `unchecked` (0
// otherwise).
int directory_refusal(int *unchecked);

// What the dry run asks of the directory, so that it reports what the real
// run would, in the order the system checks. Before any name is looked up:
// EACCES when the user may not search the working directory, EROFS when its
// filesystem is read-only. For a frame whose rename would otherwise
// succeed: EACCES when the user may not write the directory (EPERM when it is
// immutable), EPERM when it is append-only, when it is sticky and neither it
// nor the frame is the user's, or when the frame is immutable or
// append-only; on Windows in_use_by_another_program when another program
// holds the frame open without letting it be renamed. 0 when nothing
// refuses. The directory's part is asked once, for a whole dry run: the
// refusals it makes of every frame alike, and whether a frame's owner
// decides (a sticky directory that is not the user's).
struct DirectoryRefusals {
    int before_lookup = 0;
    int to_change = 0;
    bool frame_owner_decides = false;
    unsigned long user = 0;
};
DirectoryRefusals directory_refusals();
// `plain_file`: the frame's lookup just showed a plain file, which need not
// be looked up again.
int refusal_to_change(const DirectoryRefusals &directory, const char *old_name, bool plain_file);

// Whether the dry run can see the flags that refuse a rename (immutable,
// append-only): false on a FUSE filesystem that does not pass them on, where
// the filesystem underneath may hold them all the same.
bool flags_can_be_seen();

#endif
