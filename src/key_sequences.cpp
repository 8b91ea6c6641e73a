#include "key_sequences.h"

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
// it; the Escape key alone; or a report that the terminal sent by itself,
// which no key press made.
struct EscapeSequence {
    enum { key, escape_alone, report } kind;
    int code;
};

// Reads up to the end of a string the terminal sends (OSC, DCS: a colour or
// a setting it was asked for): BEL, or ESC backslash.
void skip_string(const FollowingBytes &following) {
    for (int byte = next_byte(following); byte >= 0; byte = next_byte(following))
        if (byte == 0x07 || (byte == 0x1b && next_byte(following) == '\\'))
            return;
}

// A control sequence (ESC [ ...) after its "[": a key, or a report. Reports:
// focus in and out (ESC [ I, ESC [ O), mouse reports (ESC [ M and three
// bytes; ESC [ < ... M or m), a cursor position (ESC [ row ; column R),
// status and attribute answers (ESC [ ... n; ESC [ ? ... c or ESC [ > ... c;
// ESC [ ... t; ESC [ ? ... $ y).
EscapeSequence read_control_sequence(const FollowingBytes &following) {
    int byte = next_byte(following);
    // The Linux console sends its F1 to F5 as ESC [ [ letter.
    if (byte == '[')
        return {EscapeSequence::key, next_byte(following)};
    if (byte == 'M') {
        for (int i = 0; i < 3; ++i)
            next_byte(following);
        return {EscapeSequence::report, 0};
    }
    const int marker = byte;
    bool parameters = false, dollar = false;
    while (byte >= 0x20 && byte < 0x40) {
        parameters = true;
        dollar = dollar || byte == '$';
        byte = next_byte(following);
    }
    if (byte < 0)
        return {EscapeSequence::key, '['};
    const bool answer = marker == '?' || marker == '>';
    if ((!parameters && (byte == 'I' || byte == 'O')) ||
        (marker == '<' && (byte == 'M' || byte == 'm')) || byte == 'R' || byte == 'n' ||
        byte == 't' || (answer && byte == 'c') || (dollar && byte == 'y'))
        return {EscapeSequence::report, 0};
    return {EscapeSequence::key, byte};
}

// Reads the rest of a sequence that began with ESC.
EscapeSequence read_escape_sequence(const FollowingBytes &following) {
    int next = next_byte(following);
    if (next < 0)
        return {EscapeSequence::escape_alone, 0};
    if (next == '[')
        return read_control_sequence(following);
    if (next == ']' || next == 'P') {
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
            return {true, false, 0, -1};
        // A key whose last code did not come reads as the Escape key.
        if (sequence.kind == EscapeSequence::key && sequence.code >= 0)
            return {false, false, 0, sequence.code};
        return {false, false, first_byte, -1};
    }
    if (first_byte >= 0xC0) {
        skip_utf8_continuation(following, first_byte);
        return {false, false, first_byte, -1};
    }
    return {false, true, first_byte, -1};
}
