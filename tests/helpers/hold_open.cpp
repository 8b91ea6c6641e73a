// A Windows program that holds a file open as an acquisition program or a
// viewer may: others may read and write it, but not rename or delete it.
// It says "held" once it has the file, and lets go after a minute at most
// (the test ends it sooner).
#include <cstdio>
#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    Sleep(60000);
    CloseHandle(file);
    return 0;
}
