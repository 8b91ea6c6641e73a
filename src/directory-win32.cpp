#include "directory-win32.h"
#include "directory.h"

#include "console_text-win32.h"
#include "system_function-win32.h"
#include "windows_error-win32.h"

#include <cstring>
#include <windows.h>

#include <shellapi.h>

bool no_such_name(unsigned long error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

namespace {

// The wide form of a command-line argument, whose ANSI form (`argument`) has
// lost the letters outside the ANSI code page: the argument of the wide
// command line that converts to it. Null when none does.
const wchar_t *wide_argument(const char *argument) {
    using SplitCommandLine = decltype(&CommandLineToArgvW);
    // Loaded only for this: most runs never need it.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    const SplitCommandLine split =
        shell ? system_function<SplitCommandLine>("shell32.dll", "CommandLineToArgvW") : nullptr;
    int count = 0;
    wchar_t **arguments = split ? split(GetCommandLineW(), &count) : nullptr;
    static char converted[32768];
    for (int i = 1; arguments && i < count; ++i) {
        const int length = WideCharToMultiByte(CP_ACP, 0, arguments[i], -1, converted,
                                               sizeof converted, nullptr, nullptr);
        if (length > 0 && std::strcmp(converted, argument) == 0)
            return arguments[i]; // kept for the rest of the run
    }
    return nullptr;
}

} // namespace

bool enter_folder(const char *folder) {
    const wchar_t *wide = wide_argument(folder);
    if (!wide)
        return false;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           SetCurrentDirectoryW(wide);
}

bool enter_folder_of_file(const char *file) {
    const wchar_t *wide = wide_argument(file);
    if (!wide)
        return false;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    static wchar_t folder[32768];
    wchar_t *name = nullptr;
    const DWORD length = GetFullPathNameW(wide, sizeof folder / sizeof folder[0], folder, &name);
    if (length == 0 || length >= sizeof folder / sizeof folder[0] || !name || name == folder)
        return false;
    // The name cut off after its last backslash
    // (C:\frames\ from C:\frames\ramka1000.bin).
    *name = L'\0';
    return SetCurrentDirectoryW(folder) != 0;
}

const char *argument_as_said(const char *argument) {
    static char said[32768];
    static wchar_t from_ansi[32768];
    const wchar_t *wide = wide_argument(argument);
    // Not found there: the ANSI form itself, in the messages' code page.
    if (!wide && MultiByteToWideChar(CP_ACP, 0, argument, -1, from_ansi,
                                     sizeof from_ansi / sizeof from_ansi[0]) > 0)
        wide = from_ansi;
    return wide && console_text(wide, said, sizeof said) ? said : argument;
}

bool working_directory_name(char *name, int size) {
    static wchar_t wide[32768];
    const DWORD length = GetCurrentDirectoryW(sizeof wide / sizeof wide[0], wide);
    return length > 0 && length < sizeof wide / sizeof wide[0] && console_text(wide, name, size);
}

DirectoryOpening open_working_directory() {
    // Names are relative to the working directory, which a Windows process
    // holds open itself; the lock goes by its name.
    return {};
}

NameLookup look_up_name(const char *name) {
    NameLookup found;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(name, GetFileExInfoStandard, &data)) {
        found.exists = true;
        found.regular_file =
            !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        found.empty = found.regular_file && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
    } else if (!no_such_name(GetLastError())) {
        found.failure = reason_of_windows_error(GetLastError());
    }
    return found;
}

OutputFile output_file() {
    // Windows says no file identity here that a redirection shows.
    return OutputFile();
}

bool output_is_the_file(const OutputFile &, const NameLookup &) {
    return false;
}

DirectoryRead
read_directory_names(int, void (*)(void *, const char *, ListedKind, unsigned long long), void *) {
    // Each name is looked up by itself instead.
    return DirectoryRead();
}

bool find_name_in_another_case(const char *, int, int, char *, int, int *failure) {
    *failure = 0;
    // Windows names ignore case: the frame is found under either.
    return false;
}
