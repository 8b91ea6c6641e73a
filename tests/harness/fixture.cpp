/*
 * Gives each test a temporary directory, fills it with numbered frames, starts the tool on it and
 * compares the files and output left behind with what the oracle expects. SetUp has to come first,
 * because every path is built on directory_. TearDown removes the whole tree.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>

void Run::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/renumber-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
}

void Run::TearDown() {
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

void Run::make_frames(int first, int last) {
    for (int frame = first; frame <= last; ++frame)
        write_file(path(four_digit_name(frame)), frame_contents(frame));
}

void Run::expect_clean_end(const ToolRun &run) {
    EXPECT_TRUE(same_bytes(run.transcript(), expected_transcript(1000)));
    EXPECT_EQ(run.errors(), error_lines(summary_line(999, 0, 0, "")));
    expect_renamed(1000);
}

std::string Run::path(const std::string &name) const {
    return directory_ + "/" + name;
}

void Run::remove_files() {
    // The star stands outside the quotes so that the shell expands it; the directory itself stays.
    std::system(("rm -rf '" + directory_ + "'/*").c_str());
}

void Run::expect_renamed(int first, const std::vector<int> &left_behind) {
    std::map<std::string, std::string> files = snapshot(directory_);
    for (int frame = first; frame <= first + 998; ++frame) {
        bool stays = std::find(left_behind.begin(), left_behind.end(), frame) != left_behind.end();
        if (stays)
            continue;
        EXPECT_EQ(files.count(four_digit_name(frame)), 0u) << frame;
        // Indexing adds an empty entry for a missing file, so its absence is compared as empty
        // contents.
        EXPECT_EQ(files[three_digit_name(frame)], frame_contents(frame)) << frame;
    }
}

std::unique_ptr<ToolRun> Run::start(const std::vector<std::string> &arguments,
                                    const ToolRun::Options &options) {
    return std::make_unique<ToolRun>(directory_, arguments, options);
}
