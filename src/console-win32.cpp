#include "console.h"

#include <conio.h>
#include <cstdio>

// Standard output is a text stream here: it turns "\n" into CR LF itself.
const char transcript_line_end[] = "\n";

void prepare_output() {
    // Nothing to do: a Windows process is not ended by a reader that goes
    // away, and a write to a missing standard output fails.
}

int read_console_key(int *failure) {
    *failure = 0;
    std::fflush(stdout);
    // The console's own key read: unechoed, without Enter, Ctrl+C an ordinary
    // key, a special key as two codes, and at once when there is no console.
    return _getch();
}
