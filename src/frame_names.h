#ifndef RENUMBER_FRAME_NAMES_H
#define RENUMBER_FRAME_NAMES_H

#include <cstdint>

// A frame number's text in the general format with 5 significant digits and
// its terminating zero byte. The longest text of a 32-bit value is
// "-2.1475e+09", 11 characters. Bytes past the terminator are always zero.
struct NumberText {
    char chars[12];
};

// The name a frame's file has now (four digit positions) and the name it is
// to get (three digit positions).
struct FrameNames {
    char old_name[14];
    char new_name[13];
};

// The frames of a run, 999 of them.
const int frame_count = 999;

// Both names as they are before any frame: only their digit positions are
// rewritten afterwards.
constexpr FrameNames frame_name_templates = {"ramka0000.bin", "ramka000.bin"};

NumberText format_frame_number(std::int32_t frame);

// Rewrites every digit position of both names from the frame's text; the
// copy rule is chosen by the frame number, not by the text's length.
void make_frame_names(std::int32_t frame, const NumberText &text, FrameNames &names);

// A frame's two names, from its number's text, or from the number alone.
FrameNames names_of_frame(std::int32_t frame, const NumberText &text);
FrameNames names_of_frame(std::int32_t frame);

// Which way a run renames: the four-digit names to the three-digit ones,
// or back (--undo).
enum class Direction { forward, undo };

// The two names of a frame in the order of its rename.
struct RenamePair {
    const char *from;
    const char *to;
};
RenamePair rename_pair(const FrameNames &names, Direction direction);

#endif
