#ifndef RENUMBER_FIRST_FRAME_H
#define RENUMBER_FIRST_FRAME_H

#include <cstdint>

// The largest first frame whose shown range end, first + 1000, still fits.
constexpr std::int32_t largest_first_frame = 2147482647;

// Reads the first frame number the way the operator's scripts have always
// given it: leading white space, one optional sign, then decimal digits up to
// the first other character; no digits read as 0 and trailing text is ignored.
// Returns false, leaving *first alone, when the number does not fit a frame
// number or is above largest_first_frame: such a run would rename frames
// nobody asked for.
bool parse_first_frame(const char *text, std::int32_t *first);

#endif
