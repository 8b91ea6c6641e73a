#ifndef RENUMBER_DIRECTORY_LOCK_H
#define RENUMBER_DIRECTORY_LOCK_H

// One run at a time in a directory: a real run holds the working directory
// alone, dry runs may share it with each other. The lock is held until the
// process ends. One source file per platform.

enum class DirectoryLock {
    held,
    // Another run holds it.
    busy,
    // The filesystem cannot lock; the run goes on without the lock.
    unavailable,
};

// Called once the working directory is open (directory.h).
DirectoryLock lock_working_directory(bool shared);

// Who holds the lock that lock_working_directory found busy, where the
// system says: the process and its program's name, or process 0 for one
// that cannot be seen from here (another process namespace, no /proc).
// False where the system has no way to tell.
struct LockHolder {
    long process = 0;
    char program[64] = "";
};
bool find_lock_holder(LockHolder *holder);

#endif
