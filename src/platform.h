#ifndef RENUMBER_PLATFORM_H
#define RENUMBER_PLATFORM_H

// What the run needs from the operating system; one source file per platform.

// The bytes that end a transcript line in the file or on the console: where
// standard output is a text stream that expands "\n" itself this is "\n".
extern const char transcript_line_end[];

// Waits for one key press on the console itself, whatever standard input is,
// without echo and without Enter, and returns its code. A special key yields
// two codes, 0 and then the key's own; the second is held and returned by the
// next call at once. Returns at once, with -1, when there is no console.
// Flushes standard output first, so the operator sees what the wait is for.
int read_console_key();

// Renames a file of the working directory, never replacing an existing one.
// Returns 0, or the errno-style code of the reason it failed; on failure
// nothing was changed.
int rename_without_replacing(const char *old_name, const char *new_name);

// Whether the working directory holds anything under this name (a symbolic
// link counts as itself, dangling or not).
bool name_exists(const char *name);

// The system's description of an errno-style code.
const char *describe_error(int code);

#endif
