#ifndef RENUMBER_ARGUMENTS_H
#define RENUMBER_ARGUMENTS_H

#include "frame_names.h"

// What the command line asks for. An argument that begins with "-" and a
// letter, or with "--", is an option wherever it stands, until "--", which
// ends the options; the first other argument is the first frame number, and
// any after it are ignored.
struct Arguments {
    bool dry_run = false;                     // --dry-run or -n
    bool no_wait = false;                     // --no-wait: no key is waited for
    Direction direction = Direction::forward; // --undo: the names of a run put back
    bool help = false;                        // --help, -h, /? or -?: set as soon as it is met
    bool version = false;                     // --version: set as soon as it is met
    const char *first_frame = nullptr;        // null when none was given
    const char *unknown_option = nullptr;     // the first option not known
};

Arguments read_arguments(int argc, const char *const *argv);

#endif
