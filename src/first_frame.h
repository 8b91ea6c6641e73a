#ifndef RENUMBER_FIRST_FRAME_H
#define RENUMBER_FIRST_FRAME_H

#include <cstdint>

// The largest first frame whose shown range end, first + 1000, still fits.
constexpr std::int32_t largest_first_frame = 2147482647;

enum class FirstFrameText {
    number,
    // Not a whole decimal number: a typo would otherwise pick other frames
    // ("1O00" would be frame 1, "12e3" frame 12).
    not_a_number,
    // A number that does not fit a frame number, or is above
    // largest_first_frame: such a run would rename frames nobody asked for.
    out_of_range,
};

// Reads the first frame number: leading white space, one optional sign,
// decimal digits, then trailing white space and nothing else. Sets *first only for a number.
FirstFrameText parse_first_frame(const char *text, std::int32_t *first);

#endif
