#include "messages.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

#ifndef RENUMBER_LOCALE_DIR
#define RENUMBER_LOCALE_DIR "/usr/local/share/locale"
#endif

namespace {

const char domain[] = "renumber";
// The catalog's entry for "" is its header, there in every catalog.
const char catalog_header[] = "";

} // namespace

void choose_message_language() {
    // The language, and the character set the terminal shows (which the
    // catalog's text is converted to); LC_NUMERIC and the rest stay "C", so
    // that no number of the transcript changes with the locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    // A build run where it was built has its catalogs there.
    const char *catalogs = std::getenv("RENUMBER_TEXTDOMAINDIR");
    bindtextdomain(domain, catalogs && catalogs[0] ? catalogs : RENUMBER_LOCALE_DIR);
    // Both catalogs, the tool's and the C library's (its error texts), are
    // opened at their first message; opened now, before the working
    // directory and the lock, so that no descriptor those take can leave
    // the run in English. Each is mapped and its descriptor closed.
    static_cast<void>(dgettext(domain, catalog_header));
    static_cast<void>(std::strerror(ENOENT));
}

const char *translated(const char *message) {
    // The catalog's entry for "" is its header.
    return message[0] ? dgettext(domain, message) : message;
}

const char *translated_for_output(const char *message) {
    return translated(message);
}

const char *translated_plural(const char *one, const char *many, unsigned long count) {
    return dngettext(domain, one, many, count);
}

const char help_what_it_does[] =
    N_("Renames the 999 frame files FIRST to FIRST + 998 of the working directory\n"
       "from the four-digit naming (ramka1000.bin) to the three-digit naming\n"
       "(ramka000.bin), never replacing an existing file, and writes a transcript\n"
       "of every frame to standard output. It waits for a key before it touches\n"
       "any file and again at the end.\n");
const char cannot_open_the_folder[] = N_("renumber: cannot open the working directory: %s\n");
const char cannot_open_the_folder_unlocked[] =
    N_("renumber: cannot open the working directory: %s (working without the "
       "lock that keeps a second run out)\n");
const char another_run_in_the_folder[] = N_("renumber: another run is working in this directory\n");
const char another_run_in_the_folder_process[] =
    N_("renumber: another run is working in this directory (process %ld)\n");
const char an_unseen_program_holds_the_lock[] =
    N_("renumber: another program, not visible from here, holds this "
       "directory's lock\n");
const char a_program_holds_the_lock[] =
    N_("renumber: another program holds this directory's lock (%s, process %ld)\n");
const char names_here_may_not_change[] = N_("renumber: this directory's names may not be changed: "
                                            "%s (every rename will fail)\n");
const char names_here_unchecked[] =
    N_("renumber: cannot check whether this directory's names may be changed: %s\n");
const char no_frame_in_the_folder[] =
    N_("renumber: no frame of the range is in this directory, under its old "
       "name or its new one: is it the right directory?\n");
const char other_case_unread[] = N_("renumber: cannot read this directory for frames' names in "
                                    "another letter case: %s\n");
