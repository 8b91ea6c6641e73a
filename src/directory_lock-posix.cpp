#include "directory-posix.h"
#include "directory_lock.h"

#include <cerrno>

#include <sys/file.h>

#if defined(__linux__)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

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

#if defined(__linux__)
namespace {

// The device and inode that the kernel names a lock's file by.
struct LockedFile {
    unsigned long major_number = 0, minor_number = 0;
    // The filesystem's own device, which is not always the one fstat shows
    // (btrfs shows each subvolume's): from the mount the directory is on.
    bool filesystem_device_known = false;
    unsigned long filesystem_major = 0, filesystem_minor = 0;
    unsigned long long inode = 0;
};

// The mount the descriptor is on, as /proc/self/mountinfo numbers it: its
// device ("major:minor", in decimal) is the filesystem's own.
void learn_filesystem_device(int descriptor, LockedFile *file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    FILE *info = std::fopen(path, "re");
    if (!info)
        return;
    char line[256];
    long mount = -1;
    while (mount < 0 && std::fgets(line, sizeof line, info))
        if (std::strncmp(line, "mnt_id:", 7) == 0)
            mount = std::strtol(line + 7, nullptr, 10);
    std::fclose(info);
    FILE *mounts = mount < 0 ? nullptr : std::fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        return;
    char entry[4096];
    while (std::fgets(entry, sizeof entry, mounts)) {
        // "36 35 98:0 /mnt1 /mnt2 ...": its number, its parent's, its device.
        char *end = nullptr;
        const long id = std::strtol(entry, &end, 10);
        std::strtol(end, &end, 10);
        const unsigned long major_number = std::strtoul(end, &end, 10);
        const unsigned long minor_number = *end == ':' ? std::strtoul(end + 1, &end, 10) : ~0UL;
        if (id == mount && minor_number != ~0UL) {
            file->filesystem_device_known = true;
            file->filesystem_major = major_number;
            file->filesystem_minor = minor_number;
            break;
        }
    }
    std::fclose(mounts);
}

// The process of a lock line of /proc/locks (or of a descriptor's fdinfo,
// after "lock:") that holds `file`: "1: FLOCK  ADVISORY  WRITE 12345
// 08:01:1234 0 EOF", the device in hexadecimal; 0 for another file. A
// waiting lock has "->" after its number, and is not the one held.
long holder_in_line(char *line, const LockedFile &file) {
    char *fields[7];
    int count = 0;
    for (char *field = std::strtok(line, " \t\n"); field && count < 7;
         field = count < 7 ? std::strtok(nullptr, " \t\n") : nullptr)
        fields[count++] = field;
    // A descriptor's fdinfo: the fields after "lock:".
    const int first = count > 0 && std::strcmp(fields[0], "lock:") == 0 ? 1 : 0;
    count -= first;
    char **const lock = fields + first;
    if (count < 6 || std::strcmp(lock[1], "FLOCK") != 0)
        return 0;
    char *end = nullptr;
    const long process = std::strtol(lock[4], &end, 10);
    const unsigned long major_number = std::strtoul(lock[5], &end, 16);
    const unsigned long minor_number = *end == ':' ? std::strtoul(end + 1, &end, 16) : ~0UL;
    const unsigned long long inode = *end == ':' ? std::strtoull(end + 1, &end, 10) : 0;
    const bool same_device =
        (major_number == file.major_number && minor_number == file.minor_number) ||
        (file.filesystem_device_known && major_number == file.filesystem_major &&
         minor_number == file.filesystem_minor);
    return same_device && inode == file.inode ? process : 0;
}

bool process_exists(long process) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld", process);
    struct stat info;
    return stat(path, &info) == 0;
}

// A process that keeps a descriptor holding the lock, found by its
// descriptors' fdinfo: the lock's own process may have ended, leaving it to
// a child. 0 where none shows.
long process_keeping_the_lock(const LockedFile &file) {
    DIR *processes = opendir("/proc");
    if (!processes)
        return 0;
    long found = 0;
    for (dirent *process; found == 0 && (process = readdir(processes));) {
        char *end = nullptr;
        const long id = std::strtol(process->d_name, &end, 10);
        if (*end != '\0' || id <= 0 || id == getpid())
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/fdinfo", id);
        DIR *descriptors = opendir(path);
        for (dirent *descriptor;
             descriptors && found == 0 && (descriptor = readdir(descriptors));) {
            if (descriptor->d_name[0] == '.')
                continue;
            char info_path[512];
            std::snprintf(info_path, sizeof info_path, "%s/%s", path, descriptor->d_name);
            FILE *info = std::fopen(info_path, "re");
            char line[256];
            while (info && found == 0 && std::fgets(line, sizeof line, info))
                if (std::strncmp(line, "lock:", 5) == 0 && holder_in_line(line, file) != 0)
                    found = id;
            if (info)
                std::fclose(info);
        }
        if (descriptors)
            closedir(descriptors);
    }
    closedir(processes);
    return found;
}

} // namespace
#endif

bool find_lock_holder(LockHolder *holder) {
#if defined(__linux__)
    struct stat here;
    const int directory = working_directory_descriptor();
    if (directory < 0 || fstat(directory, &here) != 0)
        return false;
    LockedFile file;
    file.major_number = major(here.st_dev);
    file.minor_number = minor(here.st_dev);
    file.inode = here.st_ino;
    learn_filesystem_device(directory, &file);
    // Where nothing shows the holder (no /proc/locks, a holder in another
    // process namespace), it is a process not visible from here: 0.
    holder->process = 0;
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return true;
    char line[256];
    while (holder->process == 0 && std::fgets(line, sizeof line, locks)) {
        const long process = holder_in_line(line, file);
        if (process != getpid())
            holder->process = process;
    }
    std::fclose(locks);
    if (holder->process != 0 && !process_exists(holder->process))
        holder->process = process_keeping_the_lock(file);
    if (holder->process == 0)
        return true;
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
