#ifndef RENUMBER_MESSAGES_H
#define RENUMBER_MESSAGES_H

// What the tool says to the operator, in the operator's language: the
// English is in the code, the translations in the catalogs (po/). The
// transcript is no message: it is the same in every language. One source
// file per platform.

#include <cstdio>
#include <cstring>

// Chooses the messages' language from the environment as programs do
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; on Windows, where none is set, the
// user's display language), and the character set they are written in.
// Numbers and all else stay as in the "C" locale.
void choose_message_language();

// `message` in the chosen language, or `message` itself where the catalog
// has none; it lives as long as the process.
const char *translated(const char *message);

// The same, for standard output (the help), whose character set on Windows
// may be another than standard error's: a file's beside a console.
const char *translated_for_output(const char *message);

// The form of a message that says a count: `one` or `many` in English, and
// as many forms as the language has in its catalog (three in Polish: 1
// ramka, 2 ramki, 5 ramek).
const char *translated_plural(const char *one, const char *many, unsigned long count);

// Marks a message for the catalog: _ where it is said, N_ where it is
// defined to be said later through translated(); gettext's own convention,
// which xgettext knows.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _(message) translated(message)
#define N_(message) message

// The messages that name the folder the run works in, in the platform's own
// word for it: "directory" on a POSIX system, "folder" on Windows. Whole
// sentences, each a message for translated(), since a language inflects
// the word with the sentence around it. One source file per platform.

// The help's first paragraph.
extern const char help_what_it_does[];
// The working folder could not be opened (%s the reason), and so the run
// goes on without the lock.
extern const char cannot_open_the_folder[];
extern const char cannot_open_the_folder_unlocked[];
// A second run's refusal: by the other run (%ld its process), or by a
// program that holds the lock (%s its name).
extern const char another_run_in_the_folder[];
extern const char another_run_in_the_folder_process[];
extern const char an_unseen_program_holds_the_lock[];
extern const char a_program_holds_the_lock[];
// Said before the first wait: what the folder lets change (%s the reason),
// that it holds no frame, and that its names could not be listed.
extern const char names_here_may_not_change[];
extern const char names_here_unchecked[];
extern const char no_frame_in_the_folder[];
extern const char other_case_unread[];

// A line said in parts, each of which a language may word as it needs:
// `text`, or what `format` (a message that says one count) makes of
// `count`, appended to the text in `line` (of `size` bytes), cut where it
// does not fit.
inline void append_text(char *line, std::size_t size, const char *text) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, "%s", text);
}

inline void append_count(char *line, std::size_t size, const char *format, int count) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, format, count);
}

#endif
