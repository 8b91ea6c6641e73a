#include "key_sequences.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The bytes a terminal sent, handed out one by one as a terminal does; the
// end of them is a byte that does not arrive in time.
struct Bytes {
    std::string sent;
    size_t at = 0;
};

int next_sent_byte(void *source) {
    Bytes &bytes = *static_cast<Bytes *>(source);
    return bytes.at < bytes.sent.size() ? static_cast<unsigned char>(bytes.sent[bytes.at++]) : -1;
}

enum What { a_key, a_report, a_paste };

// What a terminal sends, whole, is one key, one report or one paste: every
// byte of it is read, and none after it.
TEST(KeySequences, EachSequenceIsReadWholeAndNamed) {
    struct Case {
        const char *name;
        std::string bytes;
        What what;
        int code, second_code;
    };
    const Case cases[] = {
        {"a letter", "x", a_key, 'x', -1},
        {"Ctrl+C", "\x03", a_key, 0x03, -1},
        {"a Polish letter in UTF-8", "\xc5\x82", a_key, 0xc5, -1},
        {"the Escape key", "\x1b", a_key, 0x1b, -1},
        {"cursor up", "\x1b[A", a_key, 0, 'A'},
        {"cursor up in application mode", "\x1bOA", a_key, 0, 'A'},
        {"Ctrl+cursor right", "\x1b[1;5C", a_key, 0, 'C'},
        {"F1", "\x1bOP", a_key, 0, 'P'},
        {"F5 on the Linux console", "\x1b[[E", a_key, 0, 'E'},
        {"Delete", "\x1b[3~", a_key, 0, '~'},
        {"Shift+Tab", "\x1b[Z", a_key, 0, 'Z'},
        {"rxvt's Shift+cursor up", "\x1b[a", a_key, 0, 'a'},
        {"a kitty key event", "\x1b[97;5u", a_key, 0, 'u'},
        {"Alt+x", "\x1bx", a_key, 0, 'x'},
        {"Alt+cursor up", "\x1b\x1b[A", a_key, 0, 'A'},
        {"Alt+cursor up in application mode", "\x1b\x1bOA", a_key, 0, 'A'},
        {"Escape twice, or Alt+Escape", "\x1b\x1b", a_key, 0, 0x1b},
        {"a focus report after Escape", "\x1b\x1b[I", a_report, 0, -1},
        {"focus in", "\x1b[I", a_report, 0, -1},
        {"focus out", "\x1b[O", a_report, 0, -1},
        {"an X10 mouse report", "\x1b[M !!", a_report, 0, -1},
        {"a UTF-8 mouse report", "\x1b[M \xc3\x80\xc2\xa0", a_report, 0, -1},
        {"a UTF-8 mouse report, one coordinate of two bytes", "\x1b[M#\xc4\x80!", a_report, 0, -1},
        {"an SGR mouse report", "\x1b[<0;10;5M", a_report, 0, -1},
        {"an SGR mouse release", "\x1b[<0;10;5m", a_report, 0, -1},
        {"an SGR mouse motion far out", "\x1b[<35;1200;400M", a_report, 0, -1},
        {"an urxvt mouse report", "\x1b[32;10;5M", a_report, 0, -1},
        {"a cursor position", "\x1b[12;40R", a_report, 0, -1},
        {"a cursor position on a large screen", "\x1b[1000;10000R", a_report, 0, -1},
        {"a status answer", "\x1b[0n", a_report, 0, -1},
        {"an attributes answer", "\x1b[?62;22c", a_report, 0, -1},
        {"a secondary attributes answer", "\x1b[>0;276;0c", a_report, 0, -1},
        {"a mode answer", "\x1b[?2004;2$y", a_report, 0, -1},
        {"kitty's keyboard answer", "\x1b[?0u", a_report, 0, -1},
        {"a window size answer", "\x1b[8;24;80t", a_report, 0, -1},
        {"a colour answer", "\x1b]11;rgb:0000/0000/0000\x07", a_report, 0, -1},
        {"a colour answer ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", a_report, 0, -1},
        {"a setting's answer", "\x1bP1$r0m\x1b\\", a_report, 0, -1},
        {"a graphics answer", "\x1b_Gi=1;OK\x1b\\", a_report, 0, -1},
        {"an unknown private sequence", "\x1b[?1;2;3;4;5;6;7;8x", a_report, 0, -1},
        {"a sequence with an intermediate", "\x1b[1 q", a_report, 0, -1},
        {"a bracketed paste", "\x1b[200~echo PASTED\r\x1b[201~", a_paste, 0, -1},
        {"a bracketed paste of escape sequences", "\x1b[200~\x1b[A\x1b[2\x1b[201~", a_paste, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes{c.bytes};
        const int first = next_sent_byte(&bytes);
        const TerminalKey key = decode_terminal_key(first, {next_sent_byte, &bytes});
        EXPECT_EQ(bytes.at, c.bytes.size()) << "not read whole";
        EXPECT_EQ(key.report, c.what == a_report);
        EXPECT_EQ(key.paste, c.what == a_paste);
        // Only one plain byte may be one of the terminal's own keys (Ctrl+C).
        const bool plain_byte = c.bytes.size() == 1 && c.bytes[0] != '\x1b' &&
                                static_cast<unsigned char>(c.bytes[0]) < 0x80;
        EXPECT_EQ(key.lone_byte, plain_byte);
        if (c.what == a_key) {
            EXPECT_EQ(key.code, c.code);
            EXPECT_EQ(key.second_code, c.second_code);
        }
        // What comes next is the next key's, unread: only an Escape waits
        // for a pause to tell it from the start of a sequence.
        if (c.bytes != "\x1b" && c.bytes != "\x1b\x1b") {
            Bytes followed{c.bytes + "z"};
            const int first_again = next_sent_byte(&followed);
            const TerminalKey again = decode_terminal_key(first_again, {next_sent_byte, &followed});
            EXPECT_EQ(followed.at, c.bytes.size()) << "read past its end";
            EXPECT_EQ(again.report, key.report);
            EXPECT_EQ(again.code, key.code);
            EXPECT_EQ(again.second_code, key.second_code);
        }
    }
}

// A sequence whose bytes stop coming is what came: the start of a key, never
// a report taken apart into keys.
TEST(KeySequences, ASequenceCutShortIsOneKey) {
    for (const std::string sent : {"\x1b[", "\x1b[1;5", "\x1b[7$"}) {
        SCOPED_TRACE(sent.substr(1));
        Bytes bytes{sent};
        const int first = next_sent_byte(&bytes);
        const TerminalKey key = decode_terminal_key(first, {next_sent_byte, &bytes});
        EXPECT_FALSE(key.report);
        EXPECT_FALSE(key.lone_byte);
        EXPECT_EQ(bytes.at, sent.size());
    }
}

} // namespace
