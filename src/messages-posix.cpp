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
