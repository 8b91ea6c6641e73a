#ifndef RENUMBER_TESTS_IN_TEMPORARY_DIRECTORY_H
#define RENUMBER_TESTS_IN_TEMPORARY_DIRECTORY_H

#include "directory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// Each test works in a fresh directory of its own as the working directory,
// the way the tool renames.
class InTemporaryDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/renumber-rename-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(pattern), 0);
        ASSERT_NE(open_working_directory().opened, DirectoryOpened::not_at_all);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(previous_), 0);
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

  private:
    std::string directory_;
    char previous_[4096];
};

#endif
