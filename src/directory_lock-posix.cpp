#include "directory_lock.h"
#include "files-posix.h"

#include <cerrno>

#include <sys/file.h>

DirectoryLock lock_working_directory(bool shared) {
    // The directory itself is locked, through the descriptor the run works
    // in, so that the lock leaves no file behind and is held until the end.
    // A lock is kept by the kernel of this machine: it keeps out runs here,
    // not runs on another machine that mounts the same share.
    const int directory = working_directory_descriptor();
    if (directory < 0)
        return DirectoryLock::unavailable;
    int locked;
    while ((locked = flock(directory, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB)) != 0 &&
           errno == EINTR)
        ;
    if (locked == 0)
        return DirectoryLock::held;
    return errno == EWOULDBLOCK ? DirectoryLock::busy : DirectoryLock::unavailable;
}
