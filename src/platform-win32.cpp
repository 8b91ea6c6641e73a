#include "platform.h"

#include <cerrno>
#include <conio.h>
#include <cstdio>
#include <cstring>
#include <windows.h>

// Standard output is a text stream here: it turns "\n" into CR LF itself.
const char transcript_line_end[] = "\n";

int read_console_key() {
    std::fflush(stdout);
    // The console's own key read: unechoed, without Enter, Ctrl+C an ordinary
    // key, a special key as two codes, and at once when there is no console.
    return _getch();
}

int rename_without_replacing(const char *old_name, const char *new_name) {
    // The runtime's rename never replaces an existing file on Windows.
    if (std::rename(old_name, new_name) == 0)
        return 0;
    return errno;
}

bool name_exists(const char *name) {
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

const char *describe_error(int code) {
    return std::strerror(code);
}
