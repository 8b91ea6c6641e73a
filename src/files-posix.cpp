#include "files-posix.h"
#include "files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

int rename_noreplace_native(const char *old_name, const char *new_name) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
#else
    (void)old_name;
    (void)new_name;
    return ENOSYS;
#endif
}

int rename_by_link(const char *old_name, const char *new_name) {
    if (link(old_name, new_name) != 0)
        return errno;
    if (unlink(old_name) != 0) {
        int reason = errno;
        // The frame must not end up under two names: take the new one back.
        unlink(new_name);
        return reason;
    }
    return 0;
}

int rename_by_placeholder(const char *old_name, const char *new_name) {
    int placeholder = open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno;
    close(placeholder);
    if (rename(old_name, new_name) != 0) {
        int reason = errno;
        unlink(new_name);
        return reason;
    }
    return 0;
}

int rename_without_replacing(const char *old_name, const char *new_name) {
    int result = rename_noreplace_native(old_name, new_name);
    // Filesystems and kernels that do not know the no-replace flag.
    if (result == EINVAL || result == ENOSYS || result == ENOTTY)
        result = rename_by_link(old_name, new_name);
    // Filesystems without hard links.
    if (result == EPERM || result == EOPNOTSUPP)
        result = rename_by_placeholder(old_name, new_name);
    return result;
}

bool name_exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0;
}
