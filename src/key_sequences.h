#ifndef RENUMBER_KEY_SEQUENCES_H
#define RENUMBER_KEY_SEQUENCES_H

// What the bytes a terminal sends for one key press mean: a plain byte, a
// character in UTF-8, a special key as an escape sequence, a report that the
// terminal sent by itself (focus, mouse, cursor position, answers), which no
// key press made, or a paste that the terminal brackets.

// Where the bytes after a key's first one come from: the next byte, or a
// negative value when none arrives within the time a terminal (over a slow
// link too) takes to send the rest of one key.
struct FollowingBytes {
    int (*next)(void *source);
    void *source;
};

struct TerminalKey {
    // A report the terminal sent by itself, read whole: no key at all.
    bool report;
    // A pasted text that the terminal bracketed, read whole: no key either.
    bool paste;
    // One plain byte, which may be one of the terminal's own keys.
    bool lone_byte;
    // The key's code: the byte itself, the first byte of a character, the
    // Escape key's 0x1b, or 0 for a special key.
    int code;
    // A special key's own code, after its first code 0; -1 for none.
    int second_code;
};

// The sequence that turns the terminal's bracketing of pastes on and off.
extern const char bracketed_paste_on[];
extern const char bracketed_paste_off[];

// Reads the rest of the key whose first byte is `first_byte`.
TerminalKey decode_terminal_key(int first_byte, const FollowingBytes &following);

#endif
