#include "files.h"

#include <cerrno>
#include <cstdio>
#include <windows.h>

namespace {

// Whether two names are one file: the same volume and file index.
bool same_file(const char *old_name, const char *new_name) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const char *names[2] = {old_name, new_name};
    for (int i = 0; i < 2; ++i) {
        HANDLE file =
            CreateFileA(names[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const BOOL known = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!known || (info[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

} // namespace

int rename_without_replacing(const char *old_name, const char *new_name) {
    // The runtime's rename never replaces an existing file on Windows. For
    // two names of one file it may fail, or report success and leave both.
    int result = std::rename(old_name, new_name) == 0 ? 0 : errno;
    if ((result == EEXIST || (result == 0 && name_exists(old_name))) &&
        same_file(old_name, new_name))
        result = DeleteFileA(old_name) ? 0 : EACCES;
    return result;
}

bool name_exists(const char *name) {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

int refusal_before_lookup() {
    // A Windows directory tells nothing of this in advance: a read-only
    // share or a denying access list shows only when the rename is tried.
    return 0;
}

int refusal_to_change(const char *) {
    return 0;
}
