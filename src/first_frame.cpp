#include "first_frame.h"

bool parse_first_frame(const char *text, std::int32_t *first) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // 2^31 is the largest magnitude any frame number can have; past it the
    // remaining digits can only make the number larger, so stop there.
    const std::int64_t magnitude_limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > magnitude_limit)
            return false;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > largest_first_frame)
        return false;
    *first = static_cast<std::int32_t>(value);
    return true;
}
