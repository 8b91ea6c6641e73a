#include "files.h"

#include <cerrno>
#include <cstdio>
#include <windows.h>

int rename_without_replacing(const char *old_name, const char *new_name) {
    // The runtime's rename never replaces an existing file on Windows.
    if (std::rename(old_name, new_name) == 0)
        return 0;
    return errno;
}

bool name_exists(const char *name) {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}
