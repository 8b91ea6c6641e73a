#include "key_sequences.h"

const char bracketed_paste_on[] = "\x1b[?2004h";
const char bracketed_paste_off[] = "\x1b[?2004l";

namespace {

int next_byte(const FollowingBytes &following) {
    return following.next(following.source);
}

// Reads the continuation bytes of a character the terminal sent as UTF-8.
void skip_utf8_continuation(const FollowingBytes &following, int lead) {
    int count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    for (int i = 0; i < count; ++i)
        if (next_byte(following) < 0)
            return;
}

// What a sequence that began with ESC was: a key, with the code that names
// it; the Escape key alone; a report that the terminal sent by itself, which
// no key press made; or a bracketed paste.
struct EscapeSequence {
    enum { key, escape_alone, report, paste } kind;
    int code;
};

// Reads up to the end of a string the terminal sends (OSC, DCS, APC, PM,
// SOS: a colour, a setting or a graphics answer it was asked for): BEL, or
// ESC backslash.
void skip_string(const FollowingBytes &following) {
    for (int byte = next_byte(following); byte >= 0; byte = next_byte(following))
        if (byte == 0x07 || (byte == 0x1b && next_byte(following) == '\\'))
            return;
}

// Reads a bracketed paste up to its closing ESC [ 2 0 1 ~, or until the
// bytes stop coming.
void skip_paste(const FollowingBytes &following) {
    const char closing[] = "\x1b[201~";
    int matched = 0;
    for (int byte = next_byte(following); byte >= 0; byte = next_byte(following)) {
        if (byte == closing[matched])
            ++matched;
        else
            matched = byte == closing[0] ? 1 : 0;
        if (closing[matched] == '\0')
            return;
    }
}

// The mouse's report in its first forms: ESC [ M and three characters, each
// a byte (X10) or, in the UTF-8 form, a character of up to two bytes.
void skip_mouse_characters(const FollowingBytes &following) {
    for (int i = 0; i < 3; ++i) {
        const int byte = next_byte(following);
        if (byte < 0)
            return;
        if (byte >= 0xC2 && byte <= 0xDF)
            next_byte(following);
    }
}

// The final bytes of the control sequences that keys send (cursor, keypad,
// editing and function keys, with or without modifiers, in the xterm,
// rxvt, Linux console and kitty forms); every other final byte is a report.
bool final_byte_of_a_key(int byte) {
    switch (byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'P':
    case 'Q':
    case 'S':
    case 'Z':
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'u':
    case 'z':
    case '~':
    case '^':
    case '@':
        return true;
    default:
        return false;
    }
}

// A control sequence (ESC [ ...) after its "[", read to its final byte
// whatever its parameters and intermediates: a key, a paste, or a report.
// Reports: focus in and out (ESC [ I, ESC [ O), mouse reports (ESC [ M and
// three characters; ESC [ < ... M or m; ESC [ b ; x ; y M), a cursor
// position (ESC [ row ; column R), status and attribute answers, the kitty
// keyboard's answer (ESC [ ? flags u): anything that starts with a private
// marker (< = > ?) or has an intermediate byte, or ends in a final byte
// that no key sends.
EscapeSequence read_control_sequence(const FollowingBytes &following) {
    int byte = next_byte(following);
    // The Linux console sends its F1 to F5 as ESC [ [ letter.
    if (byte == '[')
        return {EscapeSequence::key, next_byte(following)};
    if (byte == 'M') {
        skip_mouse_characters(following);
        return {EscapeSequence::report, 0};
    }
    const bool private_marker = byte >= '<' && byte <= '?';
    bool intermediate = false;
    int number = 0;
    bool only_digits = true;
    while (byte >= 0x20 && byte < 0x40) {
        if (byte < 0x30)
            intermediate = true;
        if (byte >= '0' && byte <= '9')
            number = number < 1000 ? number * 10 + (byte - '0') : number;
        else
            only_digits = false;
        byte = next_byte(following);
    }
    // Cut short: what came was a key's start (rxvt ends some keys with an
    // intermediate "$"), or the Escape key and "[".
    if (byte < 0)
        return {EscapeSequence::key, '['};
    if (!private_marker && !intermediate && only_digits && number == 200 && byte == '~') {
        skip_paste(following);
        return {EscapeSequence::paste, 0};
    }
    if (private_marker || intermediate || !final_byte_of_a_key(byte))
        return {EscapeSequence::report, 0};
    return {EscapeSequence::key, byte};
}

// Reads the rest of a sequence that began with ESC.
EscapeSequence read_escape_sequence(const FollowingBytes &following) {
    int next = next_byte(following);
    if (next < 0)
        return {EscapeSequence::escape_alone, 0};
    // Alt with a special key: ESC and the key's own sequence.
    if (next == 0x1b) {
        next = next_byte(following);
        if (next < 0)
            return {EscapeSequence::key, 0x1b};
    }
    if (next == '[')
        return read_control_sequence(following);
    if (next == ']' || next == 'P' || next == '_' || next == '^' || next == 'X') {
        skip_string(following);
        return {EscapeSequence::report, 0};
    }
    if (next == 'O') {
        int byte = next_byte(following);
        while ((byte >= '0' && byte <= '9') || byte == ';')
            byte = next_byte(following);
        return {EscapeSequence::key, byte < 0 ? next : byte};
    }
    // Alt with a key: ESC and the key's own character.
    skip_utf8_continuation(following, next);
    return {EscapeSequence::key, next};
}

} // namespace

TerminalKey decode_terminal_key(int first_byte, const FollowingBytes &following) {
    if (first_byte == 0x1b) {
        const EscapeSequence sequence = read_escape_sequence(following);
        if (sequence.kind == EscapeSequence::report)
            return {true, false, false, 0, -1};
        if (sequence.kind == EscapeSequence::paste)
            return {false, true, false, 0, -1};
        // A key whose last code did not come reads as the Escape key.
        if (sequence.kind == EscapeSequence::key && sequence.code >= 0)
            return {false, false, false, 0, sequence.code};
        return {false, false, false, first_byte, -1};
    }
    if (first_byte >= 0xC0) {
        skip_utf8_continuation(following, first_byte);
        return {false, false, false, first_byte, -1};
    }
    return {false, false, true, first_byte, -1};
}
