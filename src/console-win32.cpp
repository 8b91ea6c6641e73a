#include "console.h"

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
