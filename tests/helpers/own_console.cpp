// A Windows program that starts a command in a console of its own, as a
// double-click does, and plays its operator:
//
//   own_console [--shared] OUTPUT ERRORS STEP... -- PROGRAM [ARGUMENT...]
//
// With --shared the console is not the command's alone: a program of its
// own stays in it until the command ends, as a command prompt does.
// The command's standard output and standard error go to the files OUTPUT
// and ERRORS, or, when both are "-", to the console itself, as after a
// double-click; what it writes on the console comes out on standard output
// here. Each STEP (in UTF-8, as the console draws) is "show:TEXT", which waits until the console
// has shown TEXT since the last step that waited, or "title:TEXT", which waits until the console's
// title has held TEXT, or "screen:TEXT" or "gone:TEXT", which wait until
// the console's screen holds TEXT, or no longer holds it, or "ended", which waits until the
// command has ended, or "title-now:TEXT", which waits until the console's title is TEXT (with
// --shared, whose command prompt's part titles the console "Command Prompt" as it starts, and
// stays after the command), or "type:TEXT", which types TEXT at the
// console, with \r for Enter and \x03 for Ctrl+C, or "break", which sends the console Ctrl+Break. A
// step waits a minute at most, or the milliseconds in OWN_CONSOLE_LIMIT_MS. The command line goes
// to the command as it came, in its wide form. The exit status is the command's; 124 when the
// system could not send Ctrl+Break, 125 when a step waited in vain, 126 when the command did not
// start.
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006 // pseudo consoles: Windows 10 1809
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

HANDLE console_output;
CRITICAL_SECTION shown_lock;
std::string shown; // everything the console showed

DWORD WINAPI read_console_output(void *) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(console_output, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        EnterCriticalSection(&shown_lock);
        shown.append(chunk, got);
        LeaveCriticalSection(&shown_lock);
    }
    return 0;
}

// The console draws with escape sequences: the text alone, for matching.
std::string text_shown() {
    EnterCriticalSection(&shown_lock);
    const std::string raw = shown;
    LeaveCriticalSection(&shown_lock);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            const size_t parameters = i;
            while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~'))
                ++i;
            // A cursor moved forward over blanks draws them.
            if (i < raw.size() && raw[i] == 'C')
                text.append(static_cast<size_t>(std::max(1, std::atoi(&raw[parameters]))), ' ');
        } else if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == ']') {
            while (i < raw.size() && raw[i] != '\a')
                ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

HANDLE output_file(const char *path) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
}

// Every title the console was given (OSC 0 or 2), one per line.
std::string titles_shown() {
    EnterCriticalSection(&shown_lock);
    const std::string raw = shown;
    LeaveCriticalSection(&shown_lock);
    std::string titles;
    for (size_t at = raw.find("\x1b]"); at != std::string::npos; at = raw.find("\x1b]", at + 1)) {
        const size_t end = raw.find('\a', at);
        if (end == std::string::npos)
            break;
        if (raw.compare(at + 2, 2, "0;") == 0 || raw.compare(at + 2, 2, "2;") == 0)
            titles += raw.substr(at + 4, end - at - 4) + "\n";
    }
    return titles;
}

std::string in_utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &converted[0], size, nullptr, nullptr);
    converted.resize(std::strlen(converted.c_str()));
    return converted;
}

std::string unescaped(const char *text) {
    std::string keys;
    for (const char *c = text; *c; ++c) {
        if (c[0] == '\\' && c[1] == 'r') {
            keys += '\r';
            ++c;
        } else if (std::strncmp(c, "\\x03", 4) == 0) {
            keys += '\x03';
            c += 3;
        } else {
            keys += *c;
        }
    }
    return keys;
}

BOOL WINAPI pass_over(DWORD) {
    return TRUE;
}

// Ctrl+Break reaches every program of a console, and only from within it.
bool send_break(DWORD process) {
    FreeConsole();
    SetConsoleCtrlHandler(pass_over, TRUE);
    const bool sent = AttachConsole(process) && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    const DWORD reason = GetLastError();
    FreeConsole();
    if (!sent)
        std::fprintf(stderr, "own_console: cannot send Ctrl+Break: error %lu\n", reason);
    return sent;
}

// As a double-click starts a program, its standard handles are its
// console's. Wine gives a child of a pseudo console its parent's instead, so
// a first child inside the console starts the command with the console's
// handles, suspended, names it in `file`, and ends, leaving the command
// alone in its console by the time it runs:
//   own_console --inner FILE COMMAND_LINE
int start_inside(const wchar_t *file, const wchar_t *command, bool stay) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = output;
    start.hStdError = output;
    // A command prompt's command may send its output to files.
    const char *out = std::getenv("OWN_CONSOLE_OUTPUT");
    const char *errors = std::getenv("OWN_CONSOLE_ERRORS");
    if (stay && out && errors) {
        start.hStdOutput = output_file(out);
        start.hStdError = output_file(errors);
    }
    if (stay)
        SetConsoleTitleW(L"Command Prompt");
    std::wstring line = command;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &start, &process))
        return 126;
    FILE *named = _wfopen(file, L"w");
    if (!named)
        return 126;
    std::fprintf(named, "%lu %lu\n", process.dwProcessId, process.dwThreadId);
    std::fclose(named);
    // A command prompt's part: in the console until the command ends, and
    // until the screen has been read (the file is gone).
    if (stay) {
        WaitForSingleObject(process.hProcess, INFINITE);
        while (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES)
            Sleep(10);
    }
    return 0;
}

// The text on the console's screen, read from within the console; false
// where it could not be read.
bool read_screen(DWORD process, std::string *shown) {
    bool read_it = false;
    std::string &text = *shown;
    text.clear();
    FreeConsole();
    if (AttachConsole(process)) {
        HANDLE screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
            const DWORD cells = static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y;
            std::wstring wide(cells, L' ');
            DWORD read = 0;
            if (ReadConsoleOutputCharacterW(screen, &wide[0], cells, COORD{0, 0}, &read)) {
                wide.resize(read);
                text = in_utf8(wide.c_str());
                read_it = true;
            }
        }
        if (screen != INVALID_HANDLE_VALUE)
            CloseHandle(screen);
    }
    FreeConsole();
    return read_it;
}

// The console's title, read from within the console; false where it could
// not be read.
bool read_title(DWORD process, std::string *title) {
    bool read_it = false;
    FreeConsole();
    if (AttachConsole(process)) {
        wchar_t wide[4096] = L"";
        read_it = GetConsoleTitleW(wide, sizeof wide / sizeof wide[0]) > 0 || GetLastError() == 0;
        *title = in_utf8(wide);
    }
    FreeConsole();
    return read_it;
}

// The command that start_inside started: resumed, once that first child
// has ended.
bool take_over_from_inside(HANDLE inner, const wchar_t *file, DWORD limit_ms, bool shared,
                           PROCESS_INFORMATION *process) {
    DWORD status = 1;
    if (shared) {
        // The first child stays: the command is named once the file holds it.
        for (const DWORD started = GetTickCount(); GetTickCount() - started < limit_ms; Sleep(10)) {
            WIN32_FILE_ATTRIBUTE_DATA about{};
            if (GetFileAttributesExW(file, GetFileExInfoStandard, &about) && about.nFileSizeLow > 0)
                break;
        }
    } else if (WaitForSingleObject(inner, limit_ms) != WAIT_OBJECT_0 ||
               !GetExitCodeProcess(inner, &status) || status != 0) {
        return false;
    }
    FILE *named = _wfopen(file, L"r");
    unsigned long id = 0, thread_id = 0;
    const bool read = named && std::fscanf(named, "%lu %lu", &id, &thread_id) == 2;
    if (named)
        std::fclose(named);
    if (!shared)
        DeleteFileW(file);
    if (!read)
        return false;
    process->hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
    process->hThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread_id);
    process->dwProcessId = id;
    return process->hProcess && process->hThread && ResumeThread(process->hThread) != DWORD(-1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 &&
        (std::strcmp(argv[1], "--inner") == 0 || std::strcmp(argv[1], "--inner-stays") == 0)) {
        int count = 0;
        LPWSTR *words = CommandLineToArgvW(GetCommandLineW(), &count);
        return words && count == 4 ? start_inside(words[2], words[3], argv[1][7] == '-') : 2;
    }
    const bool shared = argc > 1 && std::strcmp(argv[1], "--shared") == 0;
    // The command's words as they came, letters outside the ANSI code page
    // and all.
    int wide_count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (!wide || wide_count != argc)
        return 2;
    if (shared) {
        ++argv;
        --argc;
        ++wide;
    }
    int command_at = 3;
    while (command_at < argc && std::strcmp(argv[command_at], "--") != 0)
        ++command_at;
    if (argc < 4 || command_at + 1 >= argc)
        return 2;
    std::wstring command_line;
    for (int i = command_at + 1; i < argc; ++i)
        command_line += std::wstring(i > command_at + 1 ? L" \"" : L"\"") + wide[i] + L"\"";
    const char *limit = std::getenv("OWN_CONSOLE_LIMIT_MS");
    const DWORD step_limit_ms = limit && std::atol(limit) > 0 ? std::atol(limit) : 60000;

    InitializeCriticalSection(&shown_lock);
    HANDLE keys_read, keys_written, output_written;
    if (!CreatePipe(&keys_read, &keys_written, nullptr, 0) ||
        !CreatePipe(&console_output, &output_written, nullptr, 0))
        return 126;
    // Wide enough that no line the tests look for wraps (a folder's name).
    HPCON console;
    if (CreatePseudoConsole(COORD{400, 40}, keys_read, output_written, 0, &console) != S_OK)
        return 126;
    HANDLE reader = CreateThread(nullptr, 0, read_console_output, nullptr, 0, nullptr);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto *attributes =
        static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                              sizeof console, nullptr, nullptr);
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.lpAttributeList = attributes;
    const bool to_files = std::strcmp(argv[1], "-") != 0 || std::strcmp(argv[2], "-") != 0;
    const bool on_console = shared || !to_files;
    if (shared && to_files) {
        SetEnvironmentVariableA("OWN_CONSOLE_OUTPUT", argv[1]);
        SetEnvironmentVariableA("OWN_CONSOLE_ERRORS", argv[2]);
    }
    wchar_t handover[MAX_PATH] = L"";
    if (on_console) {
        wchar_t self[MAX_PATH], folder[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"own", 0, handover);
        std::wstring quoted;
        for (wchar_t c : command_line)
            quoted += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
        command_line = std::wstring(L"\"") + self +
                       (shared ? L"\" --inner-stays \"" : L"\" --inner \"") + handover + L"\" \"" +
                       quoted + L"\"";
    } else {
        start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        start.StartupInfo.hStdInput = INVALID_HANDLE_VALUE;
        start.StartupInfo.hStdOutput = output_file(argv[1]);
        start.StartupInfo.hStdError = output_file(argv[2]);
    }
    // A child of a console of its own takes that console's handles only
    // where its parent has none to pass on (as wine has it).
    const HANDLE own_output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE own_errors = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE own_input = GetStdHandle(STD_INPUT_HANDLE);
    if (on_console) {
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        SetStdHandle(STD_ERROR_HANDLE, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, nullptr);
    }
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, !on_console,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &start.StartupInfo, &process);
    SetStdHandle(STD_OUTPUT_HANDLE, own_output);
    SetStdHandle(STD_ERROR_HANDLE, own_errors);
    SetStdHandle(STD_INPUT_HANDLE, own_input);
    if (!started)
        return 126;
    // The screen is read from within the console: where the command prompt's
    // part stays, through it, so that the command's last screen can be read too.
    const DWORD inner = process.dwProcessId;
    if (on_console &&
        !take_over_from_inside(process.hProcess, handover, step_limit_ms, shared, &process))
        return 126;

    size_t matched_up_to = 0;
    for (int i = 3; i < command_at; ++i) {
        // In UTF-8, as the console draws: a step may show Polish letters.
        const std::string step_text = in_utf8(wide[i]);
        const char *step = step_text.c_str();
        if (std::strncmp(step, "type:", 5) == 0) {
            const std::string typed = unescaped(step + 5);
            DWORD written = 0;
            WriteFile(keys_written, typed.data(), static_cast<DWORD>(typed.size()), &written,
                      nullptr);
        } else if (std::strcmp(step, "break") == 0) {
            if (!send_break(process.dwProcessId)) {
                TerminateProcess(process.hProcess, 124);
                return 124;
            }
        } else if (std::strcmp(step, "ended") == 0) {
            if (WaitForSingleObject(process.hProcess, step_limit_ms) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "own_console: the command did not end\n");
                TerminateProcess(process.hProcess, 125);
                return 125;
            }
        } else if (std::strncmp(step, "title-now:", 10) == 0) {
            std::string title;
            bool as_wanted = false;
            for (const DWORD started = GetTickCount();
                 !as_wanted && GetTickCount() - started <= step_limit_ms; Sleep(10))
                as_wanted =
                    read_title(shared ? inner : process.dwProcessId, &title) && title == step + 10;
            if (!as_wanted) {
                std::fprintf(stderr, "own_console: the title did not come to \"%s\": \"%s\"\n",
                             step + 10, title.c_str());
                TerminateProcess(process.hProcess, 125);
                return 125;
            }
        } else if (std::strncmp(step, "screen:", 7) == 0 || std::strncmp(step, "gone:", 5) == 0) {
            const bool gone = step[0] == 'g';
            const char *wanted = step + (gone ? 5 : 7);
            bool as_wanted = false;
            std::string screen;
            for (const DWORD started = GetTickCount();
                 !as_wanted && GetTickCount() - started <= step_limit_ms; Sleep(10))
                as_wanted = read_screen(shared ? inner : process.dwProcessId, &screen) &&
                            (screen.find(wanted) != std::string::npos) != gone;
            if (!as_wanted) {
                std::fprintf(stderr, "own_console: the screen did not come to \"%s\":\n%s\n", step,
                             screen.c_str());
                TerminateProcess(process.hProcess, 125);
                return 125;
            }
        } else if (std::strncmp(step, "show:", 5) == 0 || std::strncmp(step, "title:", 6) == 0) {
            const bool title = step[0] == 't';
            const char *wanted = step + (title ? 6 : 5);
            bool found = false;
            for (const DWORD started = GetTickCount(); !found;) {
                const std::string text = title ? titles_shown() : text_shown();
                const size_t at = text.find(wanted, title ? 0 : matched_up_to);
                found = at != std::string::npos;
                if (found && !title)
                    matched_up_to = at + std::strlen(wanted);
                if (found || GetTickCount() - started > step_limit_ms)
                    break;
                Sleep(10);
            }
            if (!found) {
                std::fprintf(stderr, "own_console: the console did not show \"%s\"\n", step);
                const std::string text = text_shown() + "\ntitles:\n" + titles_shown();
                std::fwrite(text.data(), 1, text.size(), stdout);
                TerminateProcess(process.hProcess, 125);
                return 125;
            }
        }
    }
    WaitForSingleObject(process.hProcess, step_limit_ms);
    if (shared)
        DeleteFileW(handover);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    // The console's last output, all of it: closing the pseudo console ends
    // its output pipe once everything is drawn.
    ClosePseudoConsole(console);
    CloseHandle(output_written);
    // Wine keeps a console that was attached to from outside until its own
    // time runs out: a shared console's screen was read in its steps, so its
    // last output is not waited for long.
    WaitForSingleObject(reader, shared ? 1000 : step_limit_ms);
    const std::string text = text_shown();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    ExitProcess(status == STILL_ACTIVE ? 125 : status);
}
