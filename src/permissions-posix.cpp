#include "permissions-posix.h"
#include "permissions.h"

#include "directory-posix.h"
#include "errno_classes.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__linux__)
#include <cstdio>

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#endif

namespace {

#if defined(__linux__)
// Whether the file or directory carries an immutable or append-only flag
// (chattr +i, +a), which keeps its names, or the names in it, from going.
// `plain_file`: a lookup just showed it to be one.
bool locked_by_flags(const char *name, int which, bool plain_file = false) {
    // Only a plain file or a directory is opened to read them: opening a
    // FIFO would end its writer's pipe, and a device node is not the tool's.
    // A lookup the caller has just made shows that as well as one made here.
    struct stat info;
    if (!plain_file && (fstatat(directory_for_names(), name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))))
        return false;
    const int file = openat(directory_for_names(), name,
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return false;
    int flags = 0;
    const bool locked = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & which);
    close(file);
    return locked;
}

bool protected_hardlinks_on() {
    FILE *setting = std::fopen("/proc/sys/fs/protected_hardlinks", "re");
    if (!setting)
        return true;
    // "0" turns it off; anything else is a setting that protects.
    const int first = std::fgetc(setting);
    std::fclose(setting);
    return first != '0';
}
#endif

// The rights check of a name of the working directory: 0, or the reason it
// failed; a check cut short by a signal is made again.
int access_check(const char *name, int mode) {
    for (int tries = 0; tries < 8; ++tries) {
        if (faccessat(directory_for_names(), name, mode, AT_EACCESS) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return EINTR;
}

// What the dry run predicts from a check: a refusal is one; a check that
// failed otherwise proves nothing (the survey before the key says so), and
// the rename is predicted as the rest of the checks see it.
int refusal_of(int check) {
    return reason_is_a_refusal(check) ? check : 0;
}

} // namespace

bool frame_refuses_links(const char *old_name) {
    struct stat info;
    if (fstatat(directory_for_names(), old_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (!S_ISREG(info.st_mode))
        return true;
#if defined(__linux__)
    if (locked_by_flags(old_name, FS_IMMUTABLE_FL | FS_APPEND_FL))
        return true;
    // The kernel's protected_hardlinks: another user's file may be linked
    // only by root, or when it is a plain file the user may read and write.
    const uid_t user = geteuid();
    if (user != 0 && info.st_uid != user && protected_hardlinks_on()) {
        const bool set_id =
            (info.st_mode & S_ISUID) || (info.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
        if (set_id || faccessat(directory_for_names(), old_name, R_OK | W_OK, AT_EACCESS) != 0)
            return true;
    }
#endif
    return false;
}

DirectoryRefusals directory_refusals() {
    DirectoryRefusals refusals;
    struct statvfs info;
    if (refusal_of(access_check(".", X_OK)) != 0)
        refusals.before_lookup = EACCES;
    else if (fstatvfs(directory_for_names(), &info) == 0 && (info.f_flag & ST_RDONLY))
        refusals.before_lookup = EROFS;
    // An immutable directory answers the write check with EPERM itself.
    refusals.to_change = refusal_of(access_check(".", W_OK | X_OK));
#if defined(__linux__)
    if (refusals.to_change == 0 && locked_by_flags(".", FS_APPEND_FL))
        refusals.to_change = EPERM;
#endif
    // In a sticky directory only the owner of a file or of the directory
    // may take its name away (and root, who may do anything).
    const uid_t user = geteuid();
    struct stat here;
    refusals.user = user;
    refusals.frame_owner_decides = user != 0 &&
                                   fstatat(directory_for_names(), ".", &here, 0) == 0 &&
                                   (here.st_mode & S_ISVTX) && here.st_uid != user;
    return refusals;
}

int refusal_to_change(const DirectoryRefusals &directory, const char *old_name, bool plain_file) {
    if (directory.to_change != 0)
        return directory.to_change;
    struct stat frame;
    if (directory.frame_owner_decides &&
        fstatat(directory_for_names(), old_name, &frame, AT_SYMLINK_NOFOLLOW) == 0 &&
        frame.st_uid != directory.user)
        return EPERM;
#if defined(__linux__)
    if (locked_by_flags(old_name, FS_IMMUTABLE_FL | FS_APPEND_FL, plain_file))
        return EPERM;
#else
    (void)plain_file;
#endif
    return 0;
}

int directory_refusal(int *unchecked) {
    const int check = access_check(".", W_OK | X_OK);
    *unchecked = reason_is_a_refusal(check) ? 0 : check;
    return refusal_of(check);
}

bool flags_can_be_seen() {
#if defined(__linux__)
    struct statfs filesystem;
    if (fstatfs(directory_for_names(), &filesystem) != 0 ||
        static_cast<unsigned long>(filesystem.f_type) != FUSE_SUPER_MAGIC)
        return true;
    const int here = openat(directory_for_names(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        return false;
    int flags = 0;
    const bool seen = ioctl(here, FS_IOC_GETFLAGS, &flags) == 0;
    close(here);
    return seen;
#else
    return true;
#endif
}
