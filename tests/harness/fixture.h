// The end-to-end harness's fixture: each test in a directory of its own,
// with frames made on demand, and the checks of what a run left there.
#ifndef RENUMBER_TESTS_FIXTURE_H
#define RENUMBER_TESTS_FIXTURE_H

#include "oracle.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Each test in a fresh temporary directory, with frames made on demand.
class Run : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void make_frames(int first, int last);
    std::string path(const std::string &name) const;
    void remove_files();

    // Every frame of first..first + 998 is under its new name, or under its
    // old one for the frames listed as left behind.
    void expect_renamed(int first, const std::vector<int> &left_behind = {});
    // A whole run from frame 1000 that went as it should: its transcript
    // whole, nothing on standard error, every frame under its new name.
    void expect_clean_end(const ToolRun &run);

    std::unique_ptr<ToolRun> start(const std::vector<std::string> &arguments,
                                   const ToolRun::Options &options = {});

    std::string directory_;
};

#endif
