#ifndef RENUMBER_DIRECTORY_H
#define RENUMBER_DIRECTORY_H

// The working directory: entering it, opening it, and what it holds under
// its names; one source file per platform. The renames, their durability
// and the rights are told in their own headers, which build on this one.

// How the working directory could be opened as the run starts. It is kept
// open for the lock, the renames and the sync.
enum class DirectoryOpened {
    // For reading: the lock, the renames and the sync all work through it.
    wholly,
    // Not for reading (write and search rights alone, say): the run works
    // without the lock, and makes its renames durable by the sync of the
    // whole system.
    without_reading,
    // Not at all for want of a descriptor: nothing can be done.
    not_at_all,
};
struct DirectoryOpening {
    DirectoryOpened opened = DirectoryOpened::wholly;
    // The errno-style reason it did not open wholly; 0 when it did.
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

// `argument`, one of the command line's, as the messages say it: on a
// system that keeps the command line in wide characters (Windows), from
// there, with the letters its ANSI form lost. Lives until the next call.
const char *argument_as_said(const char *argument);

// The working directory's full name as the console shows it, for saying
// where the run works: copied into `name` (of `size` bytes), true; false
// when the system cannot say.
bool working_directory_name(char *name, int size);

// Opens the working directory, which every later call works relative to.
DirectoryOpening open_working_directory();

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
// each name goes to `visit` with its kind as the directory tells it, and with
// its file's number (the inode a lookup would show) where the filesystem
// keeps the two the same, 0 where it does not tell. Stops after `bound`
// names, and reads none where the directory's size alone says it holds more;
// `whole` says it read every name, which only a directory that could be read
// to its end within the bound gives.
enum class ListedKind { plain_file, other_kind, unknown };
struct DirectoryRead {
    bool whole = false;
};
DirectoryRead read_directory_names(int bound,
                                   void (*visit)(void *, const char *, ListedKind,
                                                 unsigned long long file_number),
                                   void *context);

#endif
