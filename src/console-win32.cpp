#include "console.h"
#include "system_function-win32.h"

#include <cerrno>
#include <conio.h>
#include <cstdio>
#include <cstring>
#include <windows.h>

// Standard output is a text stream here: it turns "\n" into CR LF itself.
const char transcript_line_end[] = "\n";

const char back_out_keys[] = "Ctrl+Break, or close the window";

void prepare_output() {
    // Nothing to do: a Windows process is not ended by a reader that goes
    // away, and a write to a missing standard output fails.
}

namespace {

// Whether standard output is a file on a volume with no room left: what a
// failed write there means when the runtime gives no reason of its own (a
// short write on a full disk).
bool output_volume_full() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType(out) != FILE_TYPE_DISK)
        return false;
    // Asked of the volume that holds the open file itself, so that no path
    // is needed (ntdll's NtQueryVolumeInformationFile, FileFsSizeInformation).
    struct SizeInformation {
        LARGE_INTEGER total_units, available_units;
        ULONG sectors_per_unit, bytes_per_sector;
    };
    using QueryVolume = LONG(WINAPI *)(HANDLE, void *, void *, ULONG, int);
    const QueryVolume query =
        system_function<QueryVolume>("ntdll.dll", "NtQueryVolumeInformationFile");
    ULONG_PTR io_status[2] = {}; // the call's IO_STATUS_BLOCK
    SizeInformation size{};
    const int file_fs_size_information = 3;
    return query && query(out, io_status, &size, sizeof size, file_fs_size_information) >= 0 &&
           size.available_units.QuadPart == 0;
}

} // namespace

int flush_output() {
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    // The reasons as the failed write left them: an unbuffered standard
    // output (a device) writes within fputs, before this flush. Cleared
    // after, so that the next failure's reasons are its own.
    const int runtime_reason = errno;
    const unsigned long system_reason = _doserrno != 0 ? _doserrno : GetLastError();
    errno = 0;
    _doserrno = 0;
    SetLastError(0);
    if (!failed)
        return 0;
    // The runtime words a closed pipe as EINVAL; the system's own reason,
    // which the runtime keeps in _doserrno, says what happened.
    switch (system_reason) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        break;
    }
    if (output_volume_full())
        return ENOSPC;
    return runtime_reason != 0 ? runtime_reason : EIO;
}

int read_console_key(const char *prompt, bool only_keys_from_now, ConsoleFailure *failure) {
    *failure = ConsoleFailure();
    std::fflush(stdout);
    // Standard output elsewhere (a file, a pipe) shows nothing of the wait:
    // the console itself says what it is for.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        HANDLE console =
            CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(console, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
            WriteFile(console, "\r\n", 2, &written, nullptr);
            CloseHandle(console);
        }
    }
    // Keys typed before the wait do not answer it.
    if (only_keys_from_now) {
        HANDLE keys =
            CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (keys != INVALID_HANDLE_VALUE) {
            FlushConsoleInputBuffer(keys);
            CloseHandle(keys);
        }
    }
    // The console's own key read: unechoed, without Enter, Ctrl+C an ordinary
    // key, a special key as two codes, and at once when there is no console.
    return _getch();
}
