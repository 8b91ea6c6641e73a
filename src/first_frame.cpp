#include "first_frame.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

FirstFrameText parse_first_frame(const char *text, std::int32_t *first) {
    const char *p = text;
    // As the operator's scripts have always been able to give it.
    while (blank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return FirstFrameText::not_a_number;
    // 2^31 is the largest magnitude any frame number can have; past it the
    // remaining digits can only make the number larger.
    const std::int64_t magnitude_limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    bool too_large = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!too_large)
            magnitude = magnitude * 10 + (*p - '0');
        too_large = too_large || magnitude > magnitude_limit;
    }
    // A blank typed or pasted after the number, invisible on the screen.
    while (blank(*p))
        ++p;
    if (*p != '\0')
        return FirstFrameText::not_a_number;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (too_large || value > largest_first_frame)
        return FirstFrameText::out_of_range;
    *first = static_cast<std::int32_t>(value);
    return FirstFrameText::number;
}
