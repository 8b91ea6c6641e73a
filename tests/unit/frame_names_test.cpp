/*
 * Checks how a frame number becomes text and how that text becomes the frame's old and new file
 * names. format_frame_number makes the text first, and make_frame_names then writes both names
 * into a record copied from frame_name_templates; names_of_frame must give the same names in one
 * call. The tests cover chosen edge values, the four-digit range in one reused record, and numbers
 * too long for the name.
 */
#include "frame_names.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct NamesCase {
    std::int32_t frame;
    const char *text;
    const char *old_name;
    const char *new_name;
};

// The old name has room for four characters of the text and the new name keeps the last three of
// those: 12345 gives "1234" and then "234", and 123456, written "1.2346e+05", gives "1.23" and
// then ".23". Shorter numbers are padded with zeros, and a negative one keeps only its minus sign.
const NamesCase names_cases[] = {
    {0, "0", "ramka0000.bin", "ramka000.bin"},
    {7, "7", "ramka0007.bin", "ramka007.bin"},
    {42, "42", "ramka0042.bin", "ramka042.bin"},
    {999, "999", "ramka0999.bin", "ramka999.bin"},
    {1000, "1000", "ramka1000.bin", "ramka000.bin"},
    {4321, "4321", "ramka4321.bin", "ramka321.bin"},
    {9999, "9999", "ramka9999.bin", "ramka999.bin"},
    {10000, "10000", "ramka1000.bin", "ramka000.bin"},
    {12345, "12345", "ramka1234.bin", "ramka234.bin"},
    {99999, "99999", "ramka9999.bin", "ramka999.bin"},
    {100000, "1e+05", "ramka1e+0.bin", "ramkae+0.bin"},
    {123456, "1.2346e+05", "ramka1.23.bin", "ramka.23.bin"},
    // An exact tie at the fifth digit goes to the even digit.
    {123465, "1.2346e+05", "ramka1.23.bin", "ramka.23.bin"},
    {123475, "1.2348e+05", "ramka1.23.bin", "ramka.23.bin"},
    {999995, "1e+06", "ramka1e+0.bin", "ramkae+0.bin"},
    {2147483647, "2.1475e+09", "ramka2.14.bin", "ramka.14.bin"},
    {-5, "-5", "ramka000-.bin", "ramka00-.bin"},
    {-42, "-42", "ramka000-.bin", "ramka00-.bin"},
    {-99999, "-99999", "ramka000-.bin", "ramka00-.bin"},
    {-2147483647 - 1, "-2.1475e+09", "ramka000-.bin", "ramka00-.bin"},
};

TEST(FrameNames, TextAndNamesOfEachCase) {
    for (const NamesCase &c : names_cases) {
        SCOPED_TRACE(c.frame);
        const NumberText text = format_frame_number(c.frame);
        EXPECT_STREQ(text.chars, c.text);
        // Works on a copy, so the shared templates stay unchanged for the next case.
        FrameNames names = frame_name_templates;
        make_frame_names(c.frame, text, names);
        EXPECT_STREQ(names.old_name, c.old_name);
        EXPECT_STREQ(names.new_name, c.new_name);
        const FrameNames made_whole = names_of_frame(c.frame);
        EXPECT_STREQ(made_whole.old_name, c.old_name);
        EXPECT_STREQ(made_whole.new_name, c.new_name);
    }
}

TEST(FrameNames, BytesAfterTheTextAreZero) {
    const NumberText long_text = format_frame_number(-2147483647 - 1);
    // The text is "-2.1475e+09", sign and exponent included.
    EXPECT_EQ(std::strlen(long_text.chars), 11u);
    const NumberText short_text = format_frame_number(7);
    // Starts at 1 because "7" fills position 0, and runs to the end of the array, well past the
    // terminator.
    for (size_t i = 1; i < sizeof short_text.chars; ++i)
        EXPECT_EQ(short_text.chars[i], '\0') << "position " << i;
}

// Names are rewritten in one record frame after frame, as the run does: no
// digit of an earlier frame may survive into a later one.
TEST(FrameNames, EveryFourDigitFrameNamesItsOwnNumber) {
    FrameNames names = frame_name_templates;
    // Counting down makes the numbers shorter as the record is reused: when 999 follows 1000, the
    // leading "1" has to be overwritten with "0".
    for (std::int32_t frame = 9999; frame >= 0; --frame) {
        make_frame_names(frame, format_frame_number(frame), names);
        char old_expected[32], new_expected[32];
        std::snprintf(old_expected, sizeof old_expected, "ramka%04d.bin", frame);
        // The remainder drops the thousands digit, so 4321 expects "ramka321.bin" and 1000 expects
        // "ramka000.bin".
        std::snprintf(new_expected, sizeof new_expected, "ramka%03d.bin", frame % 1000);
        ASSERT_STREQ(names.old_name, old_expected);
        ASSERT_STREQ(names.new_name, new_expected);
    }
}

// The fifth digit is cut off, so different frames can get the same pair of names; a name alone
// doesn't identify its frame from 10000 upwards.
TEST(FrameNames, TenFiveDigitFramesShareOneName) {
    for (std::int32_t frame = 12340; frame <= 12349; ++frame) {
        FrameNames names = frame_name_templates;
        make_frame_names(frame, format_frame_number(frame), names);
        EXPECT_STREQ(names.old_name, "ramka1234.bin");
        EXPECT_STREQ(names.new_name, "ramka234.bin");
    }
}

} // namespace
