#include "frame_names.h"

#include <charconv>

namespace {

const int significant_digits = 5;
const int old_digits_at = 5;
const int new_digits_at = 5;

} // namespace

NumberText format_frame_number(std::int32_t frame) {
    NumberText text{};
    // to_chars never looks at the locale, so the decimal point is always ".".
    // The last byte stays free for the terminating zero.
    std::to_chars(text.chars, text.chars + sizeof text.chars - 1, static_cast<double>(frame),
                  std::chars_format::general, significant_digits);
    return text;
}

void make_frame_names(std::int32_t frame, const NumberText &text, FrameNames &names) {
    const char *t = text.chars;
    char *old_digits = names.old_name + old_digits_at;
    char *new_digits = names.new_name + new_digits_at;
    char four[4];
    if (frame < 10) {
        four[0] = '0', four[1] = '0', four[2] = '0', four[3] = t[0];
    } else if (frame < 100) {
        four[0] = '0', four[1] = '0', four[2] = t[0], four[3] = t[1];
    } else if (frame < 1000) {
        four[0] = '0', four[1] = t[0], four[2] = t[1], four[3] = t[2];
    } else {
        four[0] = t[0], four[1] = t[1], four[2] = t[2], four[3] = t[3];
    }
    // The new name drops the first of the old name's four positions.
    for (int i = 0; i < 4; ++i)
        old_digits[i] = four[i];
    for (int i = 0; i < 3; ++i)
        new_digits[i] = four[i + 1];
}
