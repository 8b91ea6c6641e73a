/*
 * Checks parse_first_frame from both sides: texts that must give a number, and texts that must be
 * refused with a particular reason. Each table has its own test, which looks at the returned
 * reading and at the number behind the pointer. That number is set to 12345 before each call, so
 * the tests can tell whether the parser wrote to it.
 */
#include "first_frame.h"

#include <gtest/gtest.h>

namespace {

// The largest first frame accepted is 2147482647, which is 1000 below the 32-bit maximum; the
// smallest is the 32-bit minimum, spelled -2147483647 - 1 because 2147483648 doesn't fit an int.
struct ParseCase {
    const char *text;
    std::int32_t first;
};

// Every text that is a number keeps its meaning.
const ParseCase accepted[] = {
    {"1000", 1000},
    {"1", 1},
    {"+1500", 1500},
    {" 1500", 1500},
    {"\t\n\v\f\r 1500", 1500},
    {"1000 ", 1000},
    {" 1000\t\r\n", 1000},
    {"-3 \v\f", -3},
    {"-3", -3},
    {"-0", 0},
    {"0", 0},
    {"0001000", 1000},
    {"2147482647", 2147482647},
    {"-2147483648", -2147483647 - 1},
    {"-000000000002147483648", -2147483647 - 1},
};

// A malformed text is not_a_number however large its digits are: twenty-six nines followed by "x"
// is refused for the "x", while the same digits alone are out_of_range. Trailing white space
// doesn't change the reason.
struct RefusedCase {
    const char *text;
    FirstFrameText reading;
};

// A typo or another word is refused rather than read as some other frame.
const RefusedCase refused[] = {
    {"abc", FirstFrameText::not_a_number},
    {"", FirstFrameText::not_a_number},
    {"-", FirstFrameText::not_a_number},
    {"+", FirstFrameText::not_a_number},
    {"+-5", FirstFrameText::not_a_number},
    {"- 5", FirstFrameText::not_a_number},
    {"/?", FirstFrameText::not_a_number},
    {"1O00", FirstFrameText::not_a_number},
    {"1000x", FirstFrameText::not_a_number},
    {"1500abc", FirstFrameText::not_a_number},
    {"12e3", FirstFrameText::not_a_number},
    {"1500 2000", FirstFrameText::not_a_number},
    {"1000 x", FirstFrameText::not_a_number},
    {"1000 -", FirstFrameText::not_a_number},
    {" ", FirstFrameText::not_a_number},
    {"2147482648 ", FirstFrameText::out_of_range},
    {"1,000", FirstFrameText::not_a_number},
    {"99999999999999999999999999x", FirstFrameText::not_a_number},
    {"2147482648", FirstFrameText::out_of_range}, // the shown range end would not fit
    {"2147483647", FirstFrameText::out_of_range},
    {"2147483648", FirstFrameText::out_of_range},
    {"-2147483649", FirstFrameText::out_of_range},
    {"4294968296", FirstFrameText::out_of_range}, // wraps to 1000 in 32 bits
    {"99999999999999999999999999", FirstFrameText::out_of_range},
    {"-99999999999999999999999999", FirstFrameText::out_of_range},
};

TEST(FirstFrame, AcceptedTexts) {
    for (const ParseCase &c : accepted) {
        SCOPED_TRACE(c.text);
        // No row expects 12345, so a parser that reported a number without storing it would fail
        // the second check.
        std::int32_t first = 12345;
        ASSERT_EQ(parse_first_frame(c.text, &first), FirstFrameText::number);
        EXPECT_EQ(first, c.first);
    }
}

TEST(FirstFrame, RefusedTexts) {
    for (const RefusedCase &c : refused) {
        SCOPED_TRACE(c.text);
        std::int32_t first = 12345;
        EXPECT_EQ(parse_first_frame(c.text, &first), c.reading);
        // A refusal must leave the caller's number as it was, even when the digits overflow.
        EXPECT_EQ(first, 12345);
    }
}

} // namespace
