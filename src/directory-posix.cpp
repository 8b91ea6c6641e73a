#include "directory-posix.h"
#include "directory.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

namespace {

// The working directory, opened once as the run starts; every name is looked
// up, renamed and removed relative to it. Until then (the tests call the ways
// directly) the process's own.
int directory = AT_FDCWD;
// Whether it was opened for reading, which its lock and its sync need.
bool directory_readable = false;

// The working directory as a place to name files in, which needs no right
// to read it; the process's own where even that cannot be opened.
int open_for_names_only() {
#if defined(O_PATH)
    const int names_only = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (names_only >= 0)
        return names_only;
#endif
    return AT_FDCWD;
}

// The working directory's names, to read one by one; null with errno set
// where it cannot be read.
DIR *open_listing() {
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries && listing >= 0) {
        const int reason = errno;
        close(listing);
        errno = reason;
    }
    return entries;
}

// What the directory's filesystem tells of a read of it. ext2 to ext4, xfs,
// btrfs and tmpfs keep in its entries each file's own number (the inode a
// lookup shows, but of a file mounted over a name), and a size that grows
// with its entries, some `entry_size` bytes each where names are a frame's
// length; FUSE, network shares and FAT promise neither.
struct ListingFacts {
    bool numbers_are_the_files = false;
    // The directory's size says it holds more names than the read's bound.
    bool past_the_bound = false;
};

ListingFacts facts_of_the_listing(int bound) {
    ListingFacts facts;
#if defined(__linux__)
    const long entry_size = 32;
    struct statfs filesystem;
    if (fstatfs(directory, &filesystem) != 0)
        return facts;
    switch (static_cast<unsigned long>(filesystem.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        break;
    default:
        return facts;
    }
    facts.numbers_are_the_files = true;
    struct stat status;
    facts.past_the_bound = fstat(directory, &status) == 0 && status.st_size / entry_size > bound;
#else
    (void)bound;
#endif
    return facts;
}

} // namespace

bool enter_folder(const char *folder) {
    struct stat status;
    return stat(folder, &status) == 0 && S_ISDIR(status.st_mode) && chdir(folder) == 0;
}

bool enter_folder_of_file(const char *) {
    // Nothing is dropped onto a program on a terminal: a name that is no
    // number stays what it is, refused.
    return false;
}

const char *argument_as_said(const char *argument) {
    return argument;
}

bool working_directory_name(char *name, int size) {
    return getcwd(name, static_cast<std::size_t>(size)) != nullptr;
}

DirectoryOpening open_working_directory() {
    DirectoryOpening opening;
    if (directory != AT_FDCWD)
        close(directory);
    directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    directory_readable = directory >= 0;
    if (directory < 0) {
        opening.reason = errno;
        // No descriptor for the directory leaves none for the terminal's
        // key either: nothing to work with.
        if (opening.reason == EMFILE || opening.reason == ENFILE) {
            opening.opened = DirectoryOpened::not_at_all;
            directory = AT_FDCWD;
            return opening;
        }
        // Write and search rights are all the renames need; without search
        // rights each rename is refused, and says so.
        opening.opened = DirectoryOpened::without_reading;
        directory = open_for_names_only();
    }
    return opening;
}

int working_directory_descriptor() {
    return directory_readable ? directory : -1;
}

int directory_for_names() {
    return directory;
}

NameLookup look_up_name(const char *name) {
    NameLookup found;
    struct stat info;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found.exists = true;
        found.regular_file = S_ISREG(info.st_mode);
        found.empty = found.regular_file && info.st_size == 0;
        found.identified = true;
        found.device = info.st_dev;
        found.inode = info.st_ino;
    } else if (errno != ENOENT) {
        found.failure = errno;
    }
    return found;
}

OutputFile output_file() {
    OutputFile file;
    struct stat output;
    if (fstat(1, &output) == 0 && S_ISREG(output.st_mode)) {
        file.regular = true;
        file.device = output.st_dev;
        file.inode = output.st_ino;
    }
    return file;
}

DirectoryRead read_directory_names(int bound,
                                   void (*visit)(void *, const char *, ListedKind,
                                                 unsigned long long file_number),
                                   void *context) {
    DirectoryRead read;
    // A directory the tool may not read is one whose names are looked up
    // one by one.
    if (!directory_readable)
        return read;
    // Reading costs what the directory's entries take, all of it before the
    // bound's names where other names come first: one of a million names
    // is not read at all.
    const ListingFacts facts = facts_of_the_listing(bound);
    if (facts.past_the_bound)
        return read;
    DIR *entries = open_listing();
    if (!entries)
        return read;
    for (int count = 0;; ++count) {
        // Only errno tells the directory's end from a failure to read on.
        errno = 0;
        const dirent *entry = readdir(entries);
        if (!entry) {
            read.whole = errno == 0;
            break;
        }
        if (count == bound)
            break;
        const ListedKind kind = entry->d_type == DT_REG       ? ListedKind::plain_file
                                : entry->d_type == DT_UNKNOWN ? ListedKind::unknown
                                                              : ListedKind::other_kind;
        visit(context, entry->d_name, kind, facts.numbers_are_the_files ? entry->d_ino : 0);
    }
    closedir(entries);
    return read;
}

bool output_is_the_file(const OutputFile &output, const NameLookup &found) {
    return output.regular && found.exists && found.identified && output.device == found.device &&
           output.inode == found.inode;
}

namespace {

// Whether the first `length` bytes of two names differ in the letter case of
// ASCII letters alone: a frame's name is ASCII, and the locale's case rules
// (a Turkish dotless i for I) are not the filesystem's.
bool same_ascii_letters(const char *a, const char *b, size_t length) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < length; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace

bool find_name_in_another_case(const char *wanted, int stride, int count, char *found, int size,
                               int *failure) {
    *failure = 0;
    if (count == 0)
        return false;
    DIR *entries = open_listing();
    if (!entries) {
        *failure = errno;
        return false;
    }
    // The wanted names share their length and their first letters (the
    // prefix): a directory of a million other files is passed over fast.
    const size_t length = std::strlen(wanted);
    const size_t prefix = std::min<size_t>(length, 5);
    bool any = false;
    while (!any) {
        // Only errno tells the directory's end from a failure to read on.
        errno = 0;
        const dirent *entry = readdir(entries);
        if (!entry) {
            *failure = errno;
            break;
        }
        if (std::strlen(entry->d_name) != length ||
            !same_ascii_letters(entry->d_name, wanted, prefix))
            continue;
        for (int i = 0; i < count && !any; ++i) {
            const char *name = wanted + static_cast<std::ptrdiff_t>(i) * stride;
            if (same_ascii_letters(entry->d_name, name, length) &&
                std::strcmp(entry->d_name, name) != 0) {
                std::snprintf(found, static_cast<size_t>(size), "%s", entry->d_name);
                any = true;
            }
        }
    }
    closedir(entries);
    return any;
}
