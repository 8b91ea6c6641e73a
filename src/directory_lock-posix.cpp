#include "directory_lock.h"
#include "files-posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

bool find_lock_holder(LockHolder *holder) {
#if defined(__linux__)
    // /proc/locks names each lock's file by device (hexadecimal major and
    // minor) and inode: "1: FLOCK  ADVISORY  WRITE 12345 08:01:1234 0 EOF".
    struct stat here;
    const int directory = working_directory_descriptor();
    if (directory < 0 || fstat(directory, &here) != 0)
        return false;
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, locks)) {
        // Number, class, mode, kind, process, device:inode; a waiting lock
        // has "->" after its number, and is not the one held.
        char *fields[6];
        int count = 0;
        for (char *field = std::strtok(line, " \n"); field && count < 6;
             field = std::strtok(nullptr, " \n"))
            fields[count++] = field;
        if (count < 6 || std::strcmp(fields[1], "FLOCK") != 0)
            continue;
        char *end = nullptr;
        const long process = std::strtol(fields[4], &end, 10);
        const unsigned long major_number = std::strtoul(fields[5], &end, 16);
        const unsigned long minor_number = *end == ':' ? std::strtoul(end + 1, &end, 16) : ~0UL;
        const unsigned long long inode = *end == ':' ? std::strtoull(end + 1, &end, 10) : 0;
        if (process != getpid() && major_number == major(here.st_dev) &&
            minor_number == minor(here.st_dev) && inode == here.st_ino) {
            holder->process = process;
            found = true;
        }
    }
    std::fclose(locks);
    if (!found)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", holder->process);
    FILE *comm = std::fopen(path, "re");
    if (comm) {
        if (std::fgets(holder->program, sizeof holder->program, comm))
            holder->program[std::strcspn(holder->program, "\n")] = '\0';
        std::fclose(comm);
    }
    return true;
#else
    (void)holder;
    return false;
#endif
}
