// A transcript that cannot be written: the renames go on, and the run says
// so at the end and exits with 1.

#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Output = Run;

// What the end of such a run says: that every frame is under its new name,
// then the transcript's failure. A closed pipe and a full disk have the
// same words on Windows; for the rest the Windows runtime words its reasons
// in its own way, so there only the start of the line is compared.
void expect_transcript_failure(const std::string &all_errors, int reason) {
    const std::string all_renamed = error_lines(summary_line(999, 0, 0, ""));
    EXPECT_EQ(all_errors.compare(0, all_renamed.size(), all_renamed), 0) << all_errors;
    const std::string errors = all_errors.substr(std::min(all_errors.size(), all_renamed.size()));
    const std::string line = "renumber: cannot write the transcript: ";
    if (windows_build() && reason != EPIPE && reason != ENOSPC) {
        EXPECT_EQ(errors.compare(0, line.size(), line), 0) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    } else {
        EXPECT_EQ(errors, error_lines(line + std::strerror(reason) + "\n"));
    }
}

TEST_F(Output, AReaderThatGoesAwayStopsNoRename) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.output_reader = {"head", "-c", "100"};
    auto run = start({"1000"}, options);
    EXPECT_EQ(run->press_at_both_waits_unseen(), 1);
    expect_transcript_failure(run->errors(), EPIPE);
    EXPECT_EQ(run->transcript(), expected_transcript(1000).substr(0, 100));
    expect_renamed(1000);
}

TEST_F(Output, AFullDevice) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.standard_output = "/dev/full";
    auto run = start({"1000"}, options);
    EXPECT_EQ(run->press_at_both_waits_unseen(), 1);
    expect_transcript_failure(run->errors(), ENOSPC);
    expect_renamed(1000);
}

// A filesystem that fills up part way through the transcript.
TEST_F(Output, AFilesystemThatFillsUp) {
    const std::string mount_point = path("small");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.standard_output = mount_point + "/transcript";
    auto run = start({"1000"}, options);
    const int status = run->press_at_both_waits_unseen();
    const std::string written = read_file(options.standard_output);
    umount2(mount_point.c_str(), MNT_DETACH);
    rmdir(mount_point.c_str());
    EXPECT_EQ(status, 1);
    expect_transcript_failure(run->errors(), ENOSPC);
    const std::string whole = expected_transcript(1000);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LT(written.size(), whole.size());
    EXPECT_EQ(written, whole.substr(0, written.size()));
    expect_renamed(1000);
}

// A file-size limit (ulimit -f) that the transcript reaches part way.
TEST_F(Output, AFileSizeLimit) {
    if (windows_build())
        GTEST_SKIP() << "a file-size limit is a POSIX resource limit, with no signal on Windows";
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.standard_output = path("transcript");
    options.file_size_limit = 4096;
    auto run = start({"1000"}, options);
    EXPECT_EQ(run->press_at_both_waits_unseen(), 1);
    expect_transcript_failure(run->errors(), EFBIG);
    const std::string written = read_file(options.standard_output);
    EXPECT_EQ(written, expected_transcript(1000).substr(0, 4096));
    expect_renamed(1000);
}

TEST_F(Output, StandardOutputClosed) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.close_standard_output = true;
    auto run = start({"1000"}, options);
    EXPECT_EQ(run->press_at_both_waits_unseen(), 1);
    expect_transcript_failure(run->errors(), EBADF);
    expect_renamed(1000);
}

} // namespace
