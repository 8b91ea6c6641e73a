/*
 * Runs read_arguments over a table of command lines and compares the returned record field by
 * field. Each row pairs the words after the program name with the expected flags and texts; the
 * loop builds an argument vector shaped like main's, reads it once and checks it. The vector and
 * the result are made anew for each row, so rows don't depend on their order.
 */
#include "arguments.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What one command line asks for; "-" for none of the two texts.
struct Asked {
    // Rows fill these fields by position, so a field added or moved here changes what the rows
    // mean. The flags describe only what was read before the reading ended: "1000 -x --undo"
    // expects first_frame "1000" and unknown_option "-x", with undo still false.
    bool dry_run, no_wait, undo, help, version;
    const char *first_frame;
    const char *unknown_option;
};

// Gives EXPECT_EQ two strings to compare by their characters; two const char pointers would be
// compared by address. The null test comes first because std::string can't be built from a null
// pointer.
std::string text(const char *s) {
    return s ? s : "-";
}

// Options count wherever they stand, until "--"; the first other argument is
// the first frame, a number that starts with "-" among them; help and
// version end the reading where they stand, and so does the first unknown
// option.
TEST(Arguments, EachCommandLineReadsAsAsked) {
    struct Case {
        std::vector<const char *> line;
        Asked asked;
    };
    const Case cases[] = {
        {{}, {false, false, false, false, false, nullptr, nullptr}},
        {{"1000"}, {false, false, false, false, false, "1000", nullptr}},
        {{"1000", "2000"}, {false, false, false, false, false, "1000", nullptr}},
        {{"-5"}, {false, false, false, false, false, "-5", nullptr}},
        {{"-"}, {false, false, false, false, false, "-", nullptr}},
        {{"+7"}, {false, false, false, false, false, "+7", nullptr}},
        {{"--dry-run", "1000"}, {true, false, false, false, false, "1000", nullptr}},
        {{"1000", "-n"}, {true, false, false, false, false, "1000", nullptr}},
        {{"--no-wait", "1000"}, {false, true, false, false, false, "1000", nullptr}},
        {{"--undo", "1000"}, {false, false, true, false, false, "1000", nullptr}},
        {{"-n", "--undo", "--no-wait", "0"}, {true, true, true, false, false, "0", nullptr}},
        {{"--", "-n"}, {false, false, false, false, false, "-n", nullptr}},
        {{"--", "--", "1000"}, {false, false, false, false, false, "--", nullptr}},
        {{"1000", "--", "--undo"}, {false, false, false, false, false, "1000", nullptr}},
        {{"--", "/?"}, {false, false, false, false, false, "/?", nullptr}},
        {{"--help"}, {false, false, false, true, false, nullptr, nullptr}},
        {{"-h", "--bogus"}, {false, false, false, true, false, nullptr, nullptr}},
        {{"1000", "/?"}, {false, false, false, true, false, "1000", nullptr}},
        {{"-?", "1000"}, {false, false, false, true, false, nullptr, nullptr}},
        {{"--version", "--help"}, {false, false, false, false, true, nullptr, nullptr}},
        {{"--help", "--version"}, {false, false, false, true, false, nullptr, nullptr}},
        {{"--bogus", "--help"}, {false, false, false, false, false, nullptr, "--bogus"}},
        {{"1000", "-x", "--undo"}, {false, false, false, false, false, "1000", "-x"}},
        {{"-N", "1000"}, {false, false, false, false, false, nullptr, "-N"}},
        {{"--dry-run=yes"}, {false, false, false, false, false, nullptr, "--dry-run=yes"}},
        {{"-nn"}, {false, false, false, false, false, nullptr, "-nn"}},
        {{"---"}, {false, false, false, false, false, nullptr, "---"}},
        {{"-\xc5\x82"}, {false, false, false, false, false, "-\xc5\x82", nullptr}},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv{"renumber"};
        std::string shown;
        for (const char *argument : c.line) {
            argv.push_back(argument);
            shown += std::string(" ") + argument;
        }
        // Lasts until the end of this pass of the loop, so a failed check below is reported with
        // its command line, such as "renumber 1000 -n".
        SCOPED_TRACE("renumber" + shown);
        // As in main, a null follows the last argument and isn't counted: for "1000 -n" the vector
        // holds four entries and the count passed is 3.
        argv.push_back(nullptr);
        const Arguments read = read_arguments(static_cast<int>(argv.size() - 1), argv.data());
        EXPECT_EQ(read.dry_run, c.asked.dry_run);
        EXPECT_EQ(read.no_wait, c.asked.no_wait);
        // A row with undo false asks only that the direction be something other than undo.
        EXPECT_EQ(read.direction == Direction::undo, c.asked.undo);
        EXPECT_EQ(read.help, c.asked.help);
        EXPECT_EQ(read.version, c.asked.version);
        EXPECT_EQ(text(read.first_frame), text(c.asked.first_frame));
        EXPECT_EQ(text(read.unknown_option), text(c.asked.unknown_option));
    }
}

} // namespace
