#include "frame_outcomes.h"
#include "in_temporary_directory.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What stands under a frame's new name as its outcome is counted.
// A file where the name's folder would be makes the name one that cannot be
// looked up.
enum Found { nothing, a_frame, an_empty_file, a_directory, a_symbolic_link, a_file_as_its_folder };

void make(const char *name, Found found) {
    if (found == a_frame)
        std::ofstream(name, std::ios::binary) << "frame";
    else if (found == an_empty_file)
        std::ofstream(name, std::ios::binary).flush();
    else if (found == a_directory)
        ASSERT_EQ(mkdir(name, 0755), 0);
    else if (found == a_symbolic_link)
        ASSERT_EQ(symlink("ramka1000.bin", name), 0);
    else if (found == a_file_as_its_folder)
        std::ofstream(std::string(name).substr(0, std::string(name).find('/')), std::ios::binary)
            << "frame";
}

// One frame's outcome, counted: where its new name stands beforehand, what
// the rename came to, and the line that says so (empty for none).
struct Frame {
    const char *to;
    Found found;
    RenameOutcome outcome;
    const char *line;
};

RenameOutcome failed(int failure, bool under_both_names = false, int durability = 0) {
    RenameOutcome outcome;
    outcome.failure = failure;
    outcome.under_both_names = under_both_names;
    outcome.durability_failure = durability;
    return outcome;
}

using CountOutcome = InTemporaryDirectory;

// A frame renamed is counted so, and its new name kept as this run's; a
// frame whose old name is missing and whose new name holds a file with
// bytes that this run did not make is counted as renamed before, in the
// summary alone; every other failure is one line with its reason and what
// more is known.
TEST_F(CountOutcome, EachOutcomeIsCountedAndSaidOnce) {
    struct Case {
        const char *name;
        std::vector<Frame> frames;
        Tally tally;
        const char *last_renamed;
        int durability_failure;
    };
    const RenameOutcome renamed;
    const Case cases[] = {
        {"renamed", {{"ramka000.bin", nothing, renamed, ""}}, {1, 0, 0}, "ramka000.bin", 0},
        {"renamed before, by a run cut short",
         {{"ramka000.bin", a_frame, failed(ENOENT), ""}},
         {0, 1, 0},
         "",
         0},
        {"no frame at all",
         {{"ramka000.bin", nothing, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin: No such file or directory\n"}},
         {0, 0, 1},
         "",
         0},
        {"an empty file under the new name",
         {{"ramka000.bin", an_empty_file, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin: No such file or directory, and the "
           "new name is an empty file (a frame lost by a power cut in an earlier run looks "
           "like this)\n"}},
         {0, 0, 1},
         "",
         0},
        {"a directory under the new name",
         {{"ramka000.bin", a_directory, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin: No such file or directory\n"}},
         {0, 0, 1},
         "",
         0},
        {"a symbolic link under the new name",
         {{"ramka000.bin", a_symbolic_link, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin: No such file or directory\n"}},
         {0, 0, 1},
         "",
         0},
        {"a new name that cannot be looked up",
         {{"ramka000.bin/x", a_file_as_its_folder, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin/x: No such file or directory, and "
           "ramka000.bin/x cannot be looked up: Not a directory\n"}},
         {0, 0, 1},
         "",
         0},
        {"an old name missing where this run made the new name",
         {{"ramka000.bin", nothing, renamed, ""},
          {"ramka000.bin", a_frame, failed(ENOENT),
           "renumber: rename ramka1000.bin to ramka000.bin: No such file or directory\n"}},
         {1, 0, 1},
         "ramka000.bin",
         0},
        {"the new name taken",
         {{"ramka000.bin", a_frame, failed(EEXIST),
           "renumber: rename ramka1000.bin to ramka000.bin: File exists\n"}},
         {0, 0, 1},
         "",
         0},
        {"left under both names",
         {{"ramka000.bin", a_frame, failed(EACCES, true),
           "renumber: rename ramka1000.bin to ramka000.bin: Permission denied (the frame is now "
           "under both names)\n"}},
         {0, 0, 1},
         "",
         0},
        {"the first rename not made durable is the one said",
         {{"ramka000.bin", nothing, failed(0, false, EIO), ""},
          {"ramka001.bin", nothing, failed(0, false, ENOSPC), ""},
          {"ramka002.bin", nothing, renamed, ""}},
         {3, 0, 0},
         "ramka002.bin",
         EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("find . -mindepth 1 -delete"), 0);
        static FrameOutcomes outcomes;
        outcomes = FrameOutcomes();
        for (const Frame &frame : c.frames) {
            make(frame.to, frame.found);
            testing::internal::CaptureStderr();
            count_outcome(outcomes, {"ramka1000.bin", frame.to}, frame.outcome);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), frame.line);
        }
        EXPECT_EQ(outcomes.tally.renamed_now, c.tally.renamed_now);
        EXPECT_EQ(outcomes.tally.already_renamed, c.tally.already_renamed);
        EXPECT_EQ(outcomes.tally.failed_otherwise, c.tally.failed_otherwise);
        EXPECT_STREQ(outcomes.last_renamed, c.last_renamed);
        EXPECT_EQ(outcomes.durability_failure, c.durability_failure);
        for (const Frame &frame : c.frames) {
            bool made = false;
            for (const Frame &other : c.frames)
                made = made || (other.outcome.failure == 0 && std::strcmp(other.to, frame.to) == 0);
            EXPECT_EQ(name_set_contains(outcomes.names_made, frame.to), made) << frame.to;
        }
    }
}

} // namespace
