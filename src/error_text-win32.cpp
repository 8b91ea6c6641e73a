#include "error_text.h"

#include "console_text-win32.h"
#include "messages.h"
#include "windows_error-win32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

// The runtime's words differ from Linux's for some reasons ("Improper link"
// for EXDEV); a reason the tool gives on both reads the same on both, in
// English and in the languages of its catalogs (as Linux's own has them),
// but for a missing name, which says "folder" as Windows does.
const char *linux_words(int code) {
    switch (code) {
    case ENOENT:
        return N_("No such file or folder");
    case EEXIST:
        return N_("File exists");
    case EACCES:
        return N_("Permission denied");
    case EXDEV:
        return N_("Invalid cross-device link");
    case ENOMEM:
        return N_("Cannot allocate memory");
    case EPIPE:
        return N_("Broken pipe");
    case ENOSPC:
        return N_("No space left on device");
    case EBADF:
        return N_("Bad file descriptor");
    case EIO:
        return N_("Input/output error");
    case EINVAL:
        return N_("Invalid argument");
    default:
        return nullptr;
    }
}

// The system's own text of a Windows error, in the user's language and the
// console's code page, without its closing full stop, and its number.
const char *system_words(DWORD error) {
    static char text[1024];
    wchar_t words[512];
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, words, sizeof words / sizeof words[0], nullptr);
    while (length > 0 && (words[length - 1] == L'\r' || words[length - 1] == L'\n' ||
                          words[length - 1] == L' ' || words[length - 1] == L'.'))
        --length;
    words[length] = L'\0';
    char converted[900] = "";
    if (length > 0 && console_text(words, converted, sizeof converted))
        std::snprintf(text, sizeof text, _("%s (error %lu)"), converted, error);
    else
        std::snprintf(text, sizeof text, _("system error %lu"), error);
    return text;
}

} // namespace

int reason_of_windows_error(unsigned long error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return in_use_by_another_program;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
        return ENOMEM;
    default:
        return windows_error_base + static_cast<int>(error);
    }
}

const char *describe_error(int code) {
    if (code == in_use_by_another_program)
        return _("in use by another program");
    if (code >= windows_error_base)
        return system_words(static_cast<DWORD>(code - windows_error_base));
    const char *words = linux_words(code);
    return words ? _(words) : std::strerror(code);
}
