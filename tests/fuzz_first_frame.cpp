// libFuzzer target: arbitrary bytes as the first argument, checked against a
// plain model of how the first frame number is read and when it is refused.

#include "first_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The model: 64-bit accumulation that stops growing once it is far past any
// frame number, so that it never overflows itself.
bool model(const char *p, std::int32_t *first) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude < (std::int64_t{1} << 40))
            magnitude = magnitude * 10 + (*p - '0');
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX || value > 2147482647)
        return false;
    *first = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An argument ends at its first zero byte, as on a command line.
    const std::string argument(reinterpret_cast<const char *>(data), size);
    const char *text = argument.c_str();
    std::int32_t parsed = 7, modelled = 7;
    const bool accepted = parse_first_frame(text, &parsed);
    const bool model_accepted = model(text, &modelled);
    if (accepted != model_accepted || parsed != modelled)
        std::abort();
    return 0;
}
