// A Windows program that starts a command in a console of its own, as a
// double-click does, and plays its operator:
//
//   own_console OUTPUT ERRORS STEP... -- PROGRAM [ARGUMENT...]
//
// The command's standard output and standard error go to the files OUTPUT
// and ERRORS; what it writes on the console itself comes out on standard
// output here. Each STEP is "show:TEXT", which waits (a minute at most) until
// the console has shown TEXT since the last step that waited, or "type:TEXT",
// which types TEXT at the console, with \r for Enter, or "break", which
// sends the console Ctrl+Break. The exit status is the command's; 124 when
// the system could not send Ctrl+Break, 125 when a step waited in vain, 126
// when the command did not start.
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

std::string unescaped(const char *text) {
    std::string keys;
    for (const char *c = text; *c; ++c) {
        if (c[0] == '\\' && c[1] == 'r') {
            keys += '\r';
            ++c;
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

} // namespace

int main(int argc, char **argv) {
    int command_at = 3;
    while (command_at < argc && std::strcmp(argv[command_at], "--") != 0)
        ++command_at;
    if (argc < 4 || command_at + 1 >= argc)
        return 2;
    std::string command_line;
    for (int i = command_at + 1; i < argc; ++i)
        command_line += std::string(i > command_at + 1 ? " \"" : "\"") + argv[i] + "\"";

    InitializeCriticalSection(&shown_lock);
    HANDLE keys_read, keys_written, output_written;
    if (!CreatePipe(&keys_read, &keys_written, nullptr, 0) ||
        !CreatePipe(&console_output, &output_written, nullptr, 0))
        return 126;
    HPCON console;
    if (CreatePseudoConsole(COORD{120, 40}, keys_read, output_written, 0, &console) != S_OK)
        return 126;
    CreateThread(nullptr, 0, read_console_output, nullptr, 0, nullptr);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto *attributes =
        static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                              sizeof console, nullptr, nullptr);
    STARTUPINFOEXA start{};
    start.StartupInfo.cb = sizeof start;
    start.lpAttributeList = attributes;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = INVALID_HANDLE_VALUE;
    start.StartupInfo.hStdOutput = output_file(argv[1]);
    start.StartupInfo.hStdError = output_file(argv[2]);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &start.StartupInfo,
                        &process))
        return 126;

    size_t matched_up_to = 0;
    for (int i = 3; i < command_at; ++i) {
        const char *step = argv[i];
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
        } else if (std::strncmp(step, "show:", 5) == 0) {
            bool found = false;
            for (int tries = 0; tries < 6000 && !found; ++tries) {
                const std::string text = text_shown();
                const size_t at = text.find(step + 5, matched_up_to);
                found = at != std::string::npos;
                if (found)
                    matched_up_to = at + std::strlen(step + 5);
                else
                    Sleep(10);
            }
            if (!found) {
                std::fprintf(stderr, "own_console: the console did not show \"%s\"\n", step + 5);
                std::fwrite(text_shown().data(), 1, text_shown().size(), stdout);
                TerminateProcess(process.hProcess, 125);
                return 125;
            }
        }
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    Sleep(200); // the console's last output
    const std::string text = text_shown();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    ExitProcess(status == STILL_ACTIVE ? 125 : status);
}
