// Prints the words renumber gives for each Windows error (a GetLastError
// code) named on its command line, one line each:
//   windows_error_words ERROR...
#include "error_text.h"
#include "windows_error-win32.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n",
                    describe_error(reason_of_windows_error(std::strtoul(argv[i], nullptr, 10))));
    return 0;
}
