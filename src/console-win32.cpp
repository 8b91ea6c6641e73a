#include "console.h"
#include "console_text-win32.h"
#include "messages.h"
#include "system_function-win32.h"
#include "windows_error-win32.h"

#include <algorithm>
#include <cerrno>
#include <conio.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Standard output is a text stream here: it turns "\n" into CR LF itself.
const char transcript_line_end[] = "\n";

const char back_out_keys[] = N_("Ctrl+C or Ctrl+Break");

const char more_about_keys[] =
    N_("Closing the window stops the renames after the frame in progress.\n"
       "Without a console both waits pass at once.");

const char more_help_options[] = N_("  /?, -?         the same as --help\n");

namespace {

// Standard error on a console: the runtime writes its bytes to a pipe, and
// what stands in the pipe is shown through the wide console functions
// (show_errors), so that every name and letter shows as it is whatever
// the console's code page, and before anything else is drawn there.
HANDLE errors_console = INVALID_HANDLE_VALUE;
HANDLE errors_pipe = INVALID_HANDLE_VALUE;

// `length` characters of `wide` on `console`, with the Polish quotes plain
// where the console's code page has none (as a file of that code page
// would have them).
void write_wide(HANDLE console, wchar_t *wide, int length) {
    plain_quotes_where_missing(GetConsoleOutputCP(), wide, length);
    DWORD written = 0;
    WriteConsoleW(console, wide, static_cast<DWORD>(length), &written, nullptr);
}

void show_errors() {
    if (errors_pipe == INVALID_HANDLE_VALUE)
        return;
    // A character cut in two by a read waits for its other half.
    static char held[8];
    static int held_length = 0;
    DWORD waiting = 0;
    while (PeekNamedPipe(errors_pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        char bytes[4096];
        std::memcpy(bytes, held, static_cast<std::size_t>(held_length));
        DWORD read = 0;
        const DWORD room = static_cast<DWORD>(sizeof bytes - static_cast<std::size_t>(held_length));
        if (!ReadFile(errors_pipe, bytes + held_length, std::min(waiting, room), &read, nullptr) ||
            read == 0)
            return;
        int length = held_length + static_cast<int>(read);
        // The bytes of a last character that is not whole.
        int whole = length;
        for (int back = 1; back <= 3 && back <= length; ++back) {
            const auto byte = static_cast<unsigned char>(bytes[length - back]);
            if ((byte & 0xc0) == 0x80)
                continue;
            const int needs = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
            if (needs > back)
                whole = length - back;
            break;
        }
        held_length = length - whole;
        std::memcpy(held, bytes + whole, static_cast<std::size_t>(held_length));
        static wchar_t wide[4096];
        const int wide_length = MultiByteToWideChar(CP_UTF8, 0, bytes, whole, wide, 4096);
        if (wide_length > 0)
            write_wide(errors_console, wide, wide_length);
    }
}

} // namespace

void prepare_output() {
    // A Windows process is not ended by a reader that goes away, and a write
    // to a missing standard output fails. The runtime buffers standard error
    // when it is a file, where a line said before a wait must stand before
    // the wait.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // On a console the runtime would write the messages' bytes in the
    // console's code page, losing the letters it lacks (and under wine it
    // takes them for another code page's). They go, in UTF-8, to a pipe
    // that the tool empties onto the console through its wide functions
    // before it draws anything there, reads a key, and at its end; between
    // two such points the tool says far less than the pipe holds.
    DWORD mode = 0;
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE read = nullptr, write = nullptr;
    if (!GetConsoleMode(console, &mode) || !CreatePipe(&read, &write, nullptr, 1 << 20))
        return;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_TEXT);
    if (descriptor < 0 || _dup2(descriptor, _fileno(stderr)) != 0) {
        CloseHandle(read);
        if (descriptor >= 0)
            _close(descriptor);
        else
            CloseHandle(write);
        return;
    }
    // Standard error's handle is the pipe's too, as the runtime's is: kept
    // open with its descriptor for the rest of the run.
    SetStdHandle(STD_ERROR_HANDLE, write);
    errors_console = console;
    errors_pipe = read;
    std::atexit(show_errors);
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
    // What standard error said before the transcript's buffered lines shows
    // before them, as it would have unbuffered.
    show_errors();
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
    // Any other reason in the system's own words, not the runtime's guess.
    if (system_reason != 0)
        return reason_of_windows_error(system_reason);
    return runtime_reason != 0 ? runtime_reason : EIO;
}

namespace {

// Set by the console's control handler, which runs on a thread of its own.
volatile LONG stop_requested = 0;
volatile LONG console_closing = 0;
volatile LONG waiting_for_key = 0;

HANDLE open_console(const char *name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// A message, in the messages' code page, as wide characters: its length,
// 0 where it cannot be converted.
int wide_message(const char *message, wchar_t *wide, int size) {
    const int length = MultiByteToWideChar(message_code_page(), 0, message, -1, wide, size);
    return length > 0 ? length - 1 : 0;
}

void write_to_console(const char *message) {
    show_errors();
    static wchar_t wide[4096];
    const int length = wide_message(message, wide, 4096);
    HANDLE console = open_console("CONOUT$");
    if (console == INVALID_HANDLE_VALUE)
        return;
    if (length > 0)
        write_wide(console, wide, length);
    CloseHandle(console);
}

// Where the transcript stopped mid-line ("koniec"), a line of its own for
// what follows.
void start_a_line() {
    show_errors();
    HANDLE console = open_console("CONOUT$");
    if (console == INVALID_HANDLE_VALUE)
        return;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const bool mid_line =
        GetConsoleScreenBufferInfo(console, &screen) && screen.dwCursorPosition.X > 0;
    CloseHandle(console);
    if (mid_line)
        write_to_console("\r\n");
}

// A wait reads keys and would not see the request: a key of our own in the
// console's input ends it.
void inject_an_enter_key() {
    HANDLE keys = open_console("CONIN$");
    if (keys == INVALID_HANDLE_VALUE)
        return;
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    key.Event.KeyEvent.uChar.AsciiChar = '\r';
    DWORD written = 0;
    WriteConsoleInputA(keys, &key, 1, &written);
    CloseHandle(keys);
}

BOOL WINAPI on_console_control(DWORD event) {
    InterlockedExchange(&stop_requested, 1);
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (closing)
        InterlockedExchange(&console_closing, 1);
    if (InterlockedCompareExchange(&waiting_for_key, 0, 0) != 0)
        inject_an_enter_key();
    // The system ends the process as soon as this returns from a closing
    // console's event: until then the run finishes its frame and ends itself
    // (the system's own time limit still holds).
    if (closing)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

namespace {

// The wait's line where the console's cursor stands, cut to what is left of
// that line so that it never wraps or scrolls; taken off again (its cells
// blank, the cursor back) as the wait ends, so that the console keeps
// exactly what the transcript and the messages wrote.
struct WaitLine {
    bool drawn = false;
    COORD at{};
    DWORD length = 0;
};

WaitLine draw_wait_line(const char *prompt) {
    show_errors();
    WaitLine line;
    HANDLE console = open_console("CONOUT$");
    if (console == INVALID_HANDLE_VALUE)
        return line;
    static wchar_t wide[4096];
    const int characters = wide_message(prompt, wide, 4096);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(console, &screen)) {
        const long room = long{screen.dwSize.X} - screen.dwCursorPosition.X - 1;
        const DWORD length = room > 0 ? static_cast<DWORD>(std::min<long>(room, characters)) : 0;
        plain_quotes_where_missing(GetConsoleOutputCP(), wide, static_cast<int>(length));
        DWORD written = 0;
        if (length > 0 && WriteConsoleW(console, wide, length, &written, nullptr))
            line = {true, screen.dwCursorPosition, written};
    }
    CloseHandle(console);
    return line;
}

void erase_wait_line(const WaitLine &line) {
    if (!line.drawn)
        return;
    HANDLE console = open_console("CONOUT$");
    if (console == INVALID_HANDLE_VALUE)
        return;
    DWORD filled = 0;
    FillConsoleOutputCharacterA(console, ' ', line.length, line.at, &filled);
    SetConsoleCursorPosition(console, line.at);
    CloseHandle(console);
}

} // namespace

namespace {

// The progress line: what stands on the console's screen, so the console's
// own.
struct ProgressLine {
    bool decided = false;
    bool usable = false;
    ULONGLONG begun = 0, drawn_at = 0;
    WaitLine line;
};
ProgressLine progress;

// How long the renames go before their progress shows, and how often it is
// drawn again.
const ULONGLONG progress_after_ms = 500;
const ULONGLONG progress_every_ms = 200;

} // namespace

void show_progress(int done, int total) {
    // A frame's line of failure shows once its rename is done.
    show_errors();
    const ULONGLONG now = GetTickCount64();
    if (!progress.decided) {
        progress.decided = true;
        progress.begun = now;
        // Where the transcript shows on the console, it shows how far it got.
        DWORD mode = 0;
        HANDLE console = open_console("CONOUT$");
        progress.usable = console != INVALID_HANDLE_VALUE &&
                          GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0;
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
    }
    if (!progress.usable || now - progress.begun < progress_after_ms ||
        (progress.line.drawn && now - progress.drawn_at < progress_every_ms))
        return;
    char text[128];
    std::snprintf(text, sizeof text, _("renumber: %d of %d frames"), done, total);
    erase_progress();
    progress.line = draw_wait_line(text);
    progress.drawn_at = now;
}

void erase_progress() {
    erase_wait_line(progress.line);
    progress.line = WaitLine();
}

int read_console_key(const KeyWait &wait, ConsoleFailure *failure) {
    *failure = ConsoleFailure();
    show_errors();
    std::fflush(stdout);
    // Keys typed before the wait do not answer it; those typed once its line
    // shows do.
    const bool first_wait = wait.type_ahead == TypeAhead::dropped;
    if (first_wait) {
        HANDLE keys = open_console("CONIN$");
        if (keys != INVALID_HANDLE_VALUE) {
            FlushConsoleInputBuffer(keys);
            CloseHandle(keys);
        }
    }
    // From here a request to stop ends the wait with a key of its own (see
    // on_console_control); one that came before it (its key would have been
    // dropped above) ends it at once.
    InterlockedExchange(&waiting_for_key, 1);
    // A window of the tool's own has no shell's prompt to follow it, and
    // closes at the end: its prompt stays on a line of its own. A console
    // shared with a shell shows it where the cursor stands, until the key.
    WaitLine line;
    if (console_is_its_own()) {
        start_a_line();
        write_to_console(wait.prompt);
        write_to_console("\r\n");
    } else {
        line = draw_wait_line(wait.prompt);
    }
    // A window that is closing waits for nobody.
    int code = -1;
    if (console_closing || (first_wait && stop_requested)) {
        code = first_wait && !console_closing ? back_out_key : -1;
    } else {
        // The console's own key read: unechoed, without Enter, Ctrl+C an
        // ordinary key, a special key as two codes, and at once when there is
        // no console.
        code = _getch();
        // Ctrl+C, read as a key with processed input off, or taken by the
        // console as a signal (Ctrl+Break always, Ctrl+C pressed as the wait
        // began): both back out.
        if (code == 3 || interrupt_requested())
            code = back_out_key;
    }
    InterlockedExchange(&waiting_for_key, 0);
    erase_wait_line(line);
    return code;
}

void describe_back_out_keys(char *text, int size) {
    std::snprintf(text, static_cast<size_t>(size), "%s", _(back_out_keys));
}

void hand_the_terminal_over() {
    // No other program reads a Windows console's keys from under the tool.
}

bool console_is_its_own() {
    // Started from a command prompt, a batch file or PowerShell, the console
    // also lists the shell.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

bool ask_console_line(const char *question, char *answer, int size) {
    HANDLE keys = open_console("CONIN$");
    if (keys == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode_before = 0;
    GetConsoleMode(keys, &mode_before);
    SetConsoleMode(keys, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    write_to_console(question);
    // Ctrl+C, or the window's closing, ends the line with an Enter of its
    // own (see on_console_control): a request that came as the line ended
    // is not left to meet the next question.
    InterlockedExchange(&waiting_for_key, 1);
    DWORD length = 0;
    const bool read = !interrupt_requested() &&
                      ReadConsoleA(keys, answer, static_cast<DWORD>(size - 1), &length, nullptr);
    InterlockedExchange(&waiting_for_key, 0);
    answer[read ? length : 0] = '\0';
    bool whole = std::strchr(answer, '\n') != nullptr;
    // The rest of a line that did not fit is read and dropped.
    for (char rest[64]; read && !whole;) {
        DWORD more = 0;
        if (!ReadConsoleA(keys, rest, sizeof rest, &more, nullptr) || more == 0)
            break;
        whole = std::memchr(rest, '\n', more) != nullptr;
        bool cut = false;
        for (DWORD i = 0; i < more; ++i)
            cut = cut || (rest[i] != '\r' && rest[i] != '\n');
        if (cut && size > 4)
            std::memcpy(answer + size - 4, "...", 4);
    }
    answer[std::strcspn(answer, "\r\n")] = '\0';
    SetConsoleMode(keys, mode_before);
    CloseHandle(keys);
    return read;
}

void watch_for_interrupts() {
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool interrupt_requested() {
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}

namespace {

// The title of a console the tool shares with another program (a command
// prompt), which keeps the window after the tool ends.
wchar_t title_before[32768]; // in no initialised data: not in the exe

void put_back_the_title() {
    SetConsoleTitleW(title_before);
}

} // namespace

void title_the_console() {
    if (!console_is_its_own() &&
        GetConsoleTitleW(title_before, sizeof title_before / sizeof title_before[0]) > 0)
        std::atexit(put_back_the_title);
    // "renumber - C:\\frames": which window works where, in the taskbar too.
    static wchar_t title[32768 + 16]; // in no initialised data: not in the exe
    const DWORD prefix = 11;
    std::wmemcpy(title, L"renumber - ", prefix);
    const DWORD room = sizeof title / sizeof title[0] - prefix;
    const DWORD length = GetCurrentDirectoryW(room, title + prefix);
    if (length == 0 || length >= room)
        title[prefix - 3] = L'\0';
    SetConsoleTitleW(title);
}
