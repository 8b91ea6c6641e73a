#include "frame_names.h"

namespace {

const int significant_digits = 5;
const int old_digits_at = 5;
const int new_digits_at = 5;

// Writes the decimal digits of a value.
void write_decimal(char *at, std::uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
}

} // namespace

NumberText format_frame_number(std::int32_t frame) {
    // The general format with 5 significant digits, as printf's %.5g writes
    // it for the exact value, made with integers: a 32-bit frame number has
    // at most 10 digits, so rounding it is a decimal operation on the
    // integer, and the tool needs no floating point (nor its tables).
    NumberText text{};
    char *at = text.chars;
    std::uint32_t magnitude = static_cast<std::uint32_t>(frame);
    if (frame < 0) {
        *at++ = '-';
        magnitude = 0u - magnitude;
    }
    int digits = 1;
    for (std::uint32_t rest = magnitude; rest >= 10; rest /= 10)
        ++digits;
    if (digits <= significant_digits) {
        // Up to 99999 in magnitude the text is the plain number.
        write_decimal(at, magnitude);
        return text;
    }
    // Rounded to 5 significant digits, to nearest with ties to the even
    // digit; 99999.5 and the like carry into one more digit.
    std::uint32_t scale = 1;
    for (int i = significant_digits; i < digits; ++i)
        scale *= 10;
    std::uint32_t kept = magnitude / scale;
    const std::uint32_t dropped = magnitude % scale, half = scale / 2;
    if (dropped > half || (dropped == half && kept % 2 == 1))
        ++kept;
    int exponent = digits - 1;
    if (kept == 100000) {
        kept = 10000;
        ++exponent;
    }
    // d.dddd without its trailing zeros (and without the point when none
    // is left), then e+XX.
    char mantissa[5];
    for (int i = 4; i >= 0; --i, kept /= 10)
        mantissa[i] = static_cast<char>('0' + kept % 10);
    int last = 4;
    while (last > 0 && mantissa[last] == '0')
        --last;
    *at++ = mantissa[0];
    if (last > 0) {
        *at++ = '.';
        for (int i = 1; i <= last; ++i)
            *at++ = mantissa[i];
    }
    // A 32-bit value has an exponent of 5 to 10: always two digits.
    *at++ = 'e';
    *at++ = '+';
    *at++ = static_cast<char>('0' + exponent / 10);
    *at = static_cast<char>('0' + exponent % 10);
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

FrameNames names_of_frame(std::int32_t frame, const NumberText &text) {
    FrameNames names = frame_name_templates;
    make_frame_names(frame, text, names);
    return names;
}

FrameNames names_of_frame(std::int32_t frame) {
    return names_of_frame(frame, format_frame_number(frame));
}

RenamePair rename_pair(const FrameNames &names, Direction direction) {
    return direction == Direction::undo ? RenamePair{names.new_name, names.old_name}
                                        : RenamePair{names.old_name, names.new_name};
}
