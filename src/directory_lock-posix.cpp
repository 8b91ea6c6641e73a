#include "directory_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DirectoryLock lock_working_directory(bool shared) {
    // The directory itself is locked, so that the lock leaves no file behind.
    // A lock is kept by the kernel of this machine: it keeps out runs here,
    // not runs on another machine that mounts the same share.
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return DirectoryLock::unavailable;
    int locked;
    while ((locked = flock(directory, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB)) != 0 &&
           errno == EINTR)
        ;
    if (locked == 0)
        return DirectoryLock::held; // the descriptor stays open until the end
    const int reason = errno;
    close(directory);
    return reason == EWOULDBLOCK ? DirectoryLock::busy : DirectoryLock::unavailable;
}
