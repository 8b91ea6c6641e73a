/*
 * Runs parse_first_frame over a table of texts it must accept, with the number expected for each,
 * and a table it must refuse. Both tests preset the result to 12345, so an accepted text that
 * stores nothing, or a refused one that stores something, shows up.
 */
#include "first_frame.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char *text;
    std::int32_t first;
};

// Text without a leading number gives 0 and is still accepted. The largest accepted value is
// 2147482647, as adding 1000 gives exactly 2147483647.
const ParseCase accepted[] = {
    {"1000", 1000},
    {"1", 1},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"+", 0},
    {"+1500", 1500},
    {" 1500", 1500},
    {"\t\n\v\f\r 1500", 1500},
    {"1500abc", 1500},
    {"1500 2000", 1500},
    {"-3", -3},
    {"-0", 0},
    {"0001000", 1000},
    {"+-5", 0},
    {"- 5", 0},
    {"2147482647", 2147482647},
    {"-2147483648", -2147483647 - 1},
    {"-000000000002147483648", -2147483647 - 1},
};

const char *const refused[] = {
    "2147482648", // the shown range end first + 1000 would not fit
    "2147483647",
    "2147483648",
    "-2147483649",
    "4294968296", // wraps to 1000 in 32 bits: another run's frames
    "99999999999999999999999999",
    "-99999999999999999999999999",
};

TEST(FirstFrame, AcceptedTexts) {
    for (const ParseCase &c : accepted) {
        SCOPED_TRACE(c.text);
        std::int32_t first = 12345;
        ASSERT_TRUE(parse_first_frame(c.text, &first));
        EXPECT_EQ(first, c.first);
    }
}

TEST(FirstFrame, RefusedTexts) {
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        std::int32_t first = 12345;
        EXPECT_FALSE(parse_first_frame(text, &first));
        EXPECT_EQ(first, 12345);
    }
}

} // namespace
