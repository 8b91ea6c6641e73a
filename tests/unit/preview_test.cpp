/*
 * Checks the dry run's verdicts without a real rename. Each case empties the working directory,
 * builds its entries on the disk, then passes its steps in order to preview_rename with one shared
 * record of the renames already previewed. That record is what can make a later step's answer
 * differ from what the disk alone would say. After the steps, the test looks at the disk itself:
 * the starting entries must still be there, and a new name may exist only if it was among them.
 */
#include "in_temporary_directory.h"
#include "preview.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What stands in the directory before the dry run: a frame, a second name
// of the file before it (a rename cut between its link and its unlink), a
// symbolic link to it, or a directory.
enum Kind { frame, hard_link_to_previous, symbolic_link_to_previous, directory };
struct Entry {
    const char *name;
    Kind kind;
};

void make_entries(const std::vector<Entry> &entries) {
    // Null until one entry is made, so a link entry cannot come first in a list. Each link refers
    // to the entry directly before it, which makes the order of a case's entries matter.
    const char *previous = nullptr;
    for (const Entry &entry : entries) {
        int made = 0;
        if (entry.kind == frame) {
            // O_EXCL makes a name listed twice in a case fail here instead of reusing the first
            // file.
            const int file = open(entry.name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            made = file < 0 ? -1 : static_cast<int>(write(file, "frame", 5)) - 5 + close(file);
        } else if (entry.kind == hard_link_to_previous) {
            made = link(previous, entry.name);
        } else if (entry.kind == symbolic_link_to_previous) {
            made = symlink(previous, entry.name);
        } else {
            made = mkdir(entry.name, 0755);
        }
        ASSERT_EQ(made, 0) << entry.name << ": " << std::strerror(errno);
        previous = entry.name;
    }
}

// One rename previewed, and how the real rename would end.
struct Step {
    const char *from, *to;
    // An errno value, or 0 where the rename would succeed.
    int failure;
    // False in each case here, even where the frame starts under both names, since that rename is
    // expected to complete.
    bool under_both_names;
};

using PreviewRename = InTemporaryDirectory;

// Each rename is judged as the real run would find the directory by then:
// with the names that the renames before it took away free, and the names
// they made taken; nothing on the disk changes.
TEST_F(PreviewRename, EachRenameSeesTheDirectoryAsTheRunWouldLeaveIt) {
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        std::vector<Step> steps;
    };
    // In the last case, ramka1001.bin to ramka001.bin takes ramka001.bin only in the record, so
    // ramka1000.bin to ramka001.bin must give EEXIST although the disk has no such file.
    // ramka1000.bin to ramka000.bin then succeeds, because those two are hard links to one file on
    // the disk.
    const Case cases[] = {
        {"a frame and a free new name",
         {{"ramka1000.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", 0, false}}},
        {"no frame", {}, {{"ramka1000.bin", "ramka000.bin", ENOENT, false}}},
        {"the new name taken by another file",
         {{"ramka1000.bin", frame}, {"ramka000.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", EEXIST, false}}},
        {"the new name taken by a directory",
         {{"ramka1000.bin", frame}, {"ramka000.bin", directory}},
         {{"ramka1000.bin", "ramka000.bin", EEXIST, false}}},
        {"the new name a symbolic link to the frame",
         {{"ramka1000.bin", frame}, {"ramka000.bin", symbolic_link_to_previous}},
         {{"ramka1000.bin", "ramka000.bin", EEXIST, false}}},
        {"a frame under both names is completed",
         {{"ramka1000.bin", frame}, {"ramka000.bin", hard_link_to_previous}},
         {{"ramka1000.bin", "ramka000.bin", 0, false}}},
        {"an old name already renamed is gone",
         {{"ramka1000.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", 0, false},
          {"ramka1000.bin", "ramka001.bin", ENOENT, false}}},
        {"a new name already made is taken",
         {{"ramka1000.bin", frame}, {"ramka1001.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", 0, false},
          {"ramka1001.bin", "ramka000.bin", EEXIST, false}}},
        {"a new name made is a frame to rename on",
         {{"ramka1000.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", 0, false},
          {"ramka000.bin", "ramka100.bin", 0, false},
          {"ramka000.bin", "ramka200.bin", ENOENT, false}}},
        {"a name freed by a rename takes another",
         {{"ramka1000.bin", frame}, {"ramka1001.bin", frame}},
         {{"ramka1000.bin", "ramka000.bin", 0, false},
          {"ramka1001.bin", "ramka1000.bin", 0, false},
          {"ramka000.bin", "ramka1001.bin", 0, false}}},
        {"a name the run made is never proven to be another frame's",
         {{"ramka1000.bin", frame},
          {"ramka000.bin", hard_link_to_previous},
          {"ramka1001.bin", frame}},
         {{"ramka1001.bin", "ramka001.bin", 0, false},
          {"ramka1000.bin", "ramka001.bin", EEXIST, false},
          {"ramka1000.bin", "ramka000.bin", 0, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The minimum depth of 1 spares the directory itself, which is the working directory that
        // SetUp opened.
        ASSERT_EQ(std::system("find . -mindepth 1 -delete"), 0);
        make_entries(c.entries);
        // Being static, the record outlives each case, so it must be reset or one case's renames
        // would change the next one's answers.
        static PreviewedRenames done;
        done = PreviewedRenames();
        for (const Step &step : c.steps) {
            SCOPED_TRACE(std::string(step.from) + " to " + step.to);
            const RenameOutcome outcome = preview_rename(done, step.from, step.to);
            EXPECT_EQ(outcome.failure, step.failure) << std::strerror(outcome.failure);
            EXPECT_EQ(outcome.under_both_names, step.under_both_names);
        }
        for (const Entry &entry : c.entries) {
            struct stat info;
            // lstat looks at the name itself, so a symbolic link counts as present whatever its
            // target.
            EXPECT_EQ(lstat(entry.name, &info), 0) << entry.name << " is gone";
        }
        struct stat info;
        for (const Step &step : c.steps)
            if (lstat(step.to, &info) == 0) {
                // True when the case set this name up itself, as with ramka000.bin in the cases
                // that expect EEXIST from a name already taken on the disk.
                bool made = false;
                for (const Entry &entry : c.entries)
                    made = made || std::strcmp(entry.name, step.to) == 0;
                EXPECT_TRUE(made) << step.to << " was made";
            }
    }
}

} // namespace
