/*
 * Prints the two texts that answer for the program itself, the usage and the version, to standard
 * output through stdio. The long texts are constants marked with N_ where they stand and looked up
 * with translated_for_output only when one is printed, so the language has to be settled before
 * either function is called. Neither function returns a status or checks whether its output was
 * written.
 */
#include "help.h"

#include "console.h"
#include "messages.h"

#include <cstdio>

#ifndef RENUMBER_VERSION
// Used when the build defines no version. A definition from the build must be a quoted string
// literal too, since show_version joins it to "renumber " at compile time.
#define RENUMBER_VERSION "unknown"
#endif

namespace {

// A printf format, not plain text: a literal percent sign is doubled, so "%%.5g" prints as "%.5g".
// A translation has to keep the four %s, in an order that fits show_help's arguments.
const char usage_text[] =
    N_("usage: renumber [-n|--dry-run] [--no-wait] [--undo] [--] FIRST\n"
       "       renumber --help | --version\n"
       "\n"
       "%s"
       "\n"
       "  FIRST          the number of the first frame, in decimal digits (with a\n"
       "                 sign if need be)\n"
       "  -n, --dry-run  the same transcript and the same failure reports, but\n"
       "                 nothing is renamed\n"
       "  --no-wait      wait for no key, for scripts and scheduled tasks\n"
       "  --undo         put the run FIRST back: ramka000.bin ... to ramka1000.bin ...\n"
       "                 (FIRST to FIRST + 998 within 0 to 9999)\n"
       "  --             the options end here\n"
       "  -h, --help     show this help and exit\n"
       "%s"
       "  --version      show the version and exit\n"
       "\n"
       "The names come from the number's text with five significant digits (%%.5g):\n"
       "from 1000 up the old name takes its first four characters and the new name\n"
       "its second to fourth, so frames 1000 to 1998 become 000 to 998; below 1000 a\n"
       "frame keeps its number with one leading zero fewer (ramka0042.bin becomes\n"
       "ramka042.bin). Beyond 9999 frames share names (10000 to 10009 all take\n"
       "ramka1000.bin), and the run says so before its first wait.\n"
       "\n"
       "At the first wait any key starts the renames but these, which back out and\n"
       "rename nothing: %s.\n"
       "At the end any key ends the wait; a cursor, function or Alt key pressed at\n"
       "the first wait ends both.\n"
       "%s\n"
       "\n"
       "Exit status:\n"
       "  0  all 999 renamed, and the renames are on the disk\n"
       "  1  one of these, which standard error names:\n"
       "       a frame's rename failed\n"
       "       a frame was already under its new name (its old name missing)\n"
       "       the renames could not be made durable on the disk\n"
       "       the transcript could not be written whole\n"
       "  2  refused before anything was touched\n"
       "\n"
       "Example: renumber 1000   renames ramka1000.bin ... ramka1998.bin\n"
       "                         to ramka000.bin ... ramka998.bin\n");

const char copyright[] = N_("Copyright (c) 2026 The renumber authors. License: MIT "
                            "<https://opensource.org/license/mit>.");

} // namespace

void show_help() {
    // The arguments fill the %s slots in order: the description under the usage lines, the extra
    // options before --version, the keys that back out, and the closing words about keys. A slot
    // added to or taken from usage_text needs the same change here.
    std::printf(translated_for_output(usage_text), translated_for_output(help_what_it_does),
                translated_for_output(more_help_options), translated_for_output(back_out_keys),
                translated_for_output(more_about_keys));
}

void show_version() {
    std::puts("renumber " RENUMBER_VERSION);
    // Goes through puts, not printf, so a percent sign in the text or its translation prints as it
    // stands, and the line's end is added here.
    std::puts(translated_for_output(copyright));
}
