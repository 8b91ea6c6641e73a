#ifndef RENUMBER_FILES_H
#define RENUMBER_FILES_H

// The frame files of the working directory; one source file per platform.

// How the working directory could be opened as the run starts. It is kept
// open for the lock, the renames and the sync.
struct DirectoryOpening {
    // Not at all for want of a descriptor: nothing can be done.
    bool usable = true;
    // Not for reading (write and search rights alone, say): the run works
    // without the lock, and makes its renames durable by the sync of the
    // whole system.
    bool without_reading = false;
    // The errno-style reason for either; 0 when it opened wholly.
    int reason = 0;
};

// Makes `folder`, named as the one argument (a folder dropped onto the
// program), the working directory: true; false, with nothing changed, when
// it names no folder that can be entered.
bool enter_folder(const char *folder);

// Makes the folder that holds the file `file` (a frame dropped onto the
// program) the working directory: true; false, with nothing changed, when
// `file` names no file there or its folder cannot be entered.
bool enter_folder_of_file(const char *file);

// The working directory's full name as the console shows it, for saying
// where the run works: copied into `name` (of `size` bytes), true; false
// when the system cannot say.
bool working_directory_name(char *name, int size);

// Opens the working directory, which every later call works relative to.
DirectoryOpening open_working_directory();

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

// How a run renames its frames, kept by the run from frame to frame (a fresh
// one for each run): the way it settled on, by its place among the
// platform's ways, and what the first frames taught of the filesystem.
struct WayChoice {
    int chosen = 0;
    // A frame has been renamed: the way is proven here.
    bool renamed_any = false;
    // A hard link has been made, and so shown whether the filesystem shows a
    // frame under two names as one file.
    bool link_made = false;
};

// Renames a file of the working directory, never replacing an existing one.
// On failure the frame is under its old name as before, or, where the
// outcome says so, under both. A name is removed only while the filesystem
// shows the frame under its other name too, so a frame is never left with
// no name at all, whatever another run in the same directory does.
RenameOutcome rename_without_replacing(WayChoice &choice, const char *old_name,
                                       const char *new_name);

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

// For a frame found under both names where the filesystem's inode numbers
// cannot prove them one file (a FUSE filesystem numbers its files as its
// daemon likes: sshfs gives each name its own number): two regular files on
// the directory's own mount, of other inode numbers, with the same size and
// the same bytes, so that the frame's bytes are whole under the new name.
// `differ` says that both were read and are not the same. Nothing is read
// where the inode numbers can prove it, and there two names of other inodes
// are two files.
SameFileProof proven_same_bytes(const char *old_name, const char *new_name, bool *differ);

// What could not be made durable at the end: the renames, and the
// transcript when it is a file; each 0, or the errno-style reason.
struct DurabilityFailure {
    int renames = 0;
    int transcript = 0;
    // The renames' syncs went to a filesystem's own program (FUSE), which
    // may answer them without passing them on to its disk: they were
    // handed to the filesystem, and the tool cannot see further.
    bool handed_to_the_filesystem = false;
};

// Makes the run's renames survive a power cut or a pulled stick: the working
// directory, or its whole filesystem, as the filesystem needs it (on some
// network shares also `renamed`, the last frame's new name that this run
// made; null when this run renamed none), and standard output when it is a
// file (so that the transcript survives with them), are written through to
// the disk. Once this run has renamed a frame, every failing sync is a
// failure (a filesystem gone read-only has lost the renames); a filesystem
// that has no sync of a directory is synced whole instead. Only a run that
// renamed nothing takes a filesystem that cannot sync as nothing to sync.
DurabilityFailure make_renames_durable(const char *renamed);

// What the working directory holds under a name (a symbolic link counts as
// itself, dangling or not).
struct NameLookup {
    bool exists = false;
    bool regular_file = false;
    bool empty = false; // a regular file of no bytes
    // The file's identity, where the system tells it (`identified`): the
    // one standard output is compared with.
    bool identified = false;
    unsigned long long device = 0, inode = 0;
    // The errno-style reason the name could not be looked up; only "no such
    // file" says that a name is free, and that is no failure.
    int failure = 0;
};
NameLookup look_up_name(const char *name);

// Why the working directory's names may not be changed (no write or search
// right, a read-only filesystem), as an errno-style reason; 0 when they may,
// or when the check itself failed, whose reason goes to `unchecked` (0
// otherwise).
int directory_refusal(int *unchecked);

// Standard output as a file of the system, asked once: whether it is a
// regular file, and which.
struct OutputFile {
    bool regular = false;
    unsigned long long device = 0, inode = 0;
};
OutputFile output_file();

// Whether standard output (`output`) is the very file that a lookup found
// (symbolic links not followed), by the system's identity of files: then
// the transcript would be written into it. False where the lookup found no
// file, or could not tell which.
bool output_is_the_file(const OutputFile &output, const NameLookup &found);

// A name of the working directory that is one of `wanted` (names of one
// length and one prefix, each `stride` bytes apart, `count` of them) in
// another letter case only (RAMKA1000.BIN for ramka1000.bin): copied into
// `found`, true. False where there is none, or where names ignore case
// anyway; where the directory could not be read (to its end, or at all),
// the errno-style reason goes to `failure` (0 otherwise).
bool find_name_in_another_case(const char *wanted, int stride, int count, char *found, int size,
                               int *failure);

// One read of the working directory's names, for the checks before the key:
// each name goes to `visit` with its kind as the directory tells it. Stops
// after `bound` names; `whole` says it read every name, which only a
// directory that could be read to its end within the bound gives.
enum class ListedKind { plain_file, other_kind, unknown };
struct DirectoryRead {
    bool whole = false;
};
DirectoryRead read_directory_names(int bound, void (*visit)(void *, const char *, ListedKind),
                                   void *context);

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
