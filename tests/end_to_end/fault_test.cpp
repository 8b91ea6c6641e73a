// End-to-end runs with one system call of the tool failing: what it says, and
// that no failure passes for success.

#include "fixture.h"
#include "system_call_faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Faulted : public Run {
  protected:
    void SetUp() override {
        const std::string why = why_calls_cannot_fail_here();
        if (!why.empty())
            GTEST_SKIP() << why;
        Run::SetUp();
    }

    std::string log() const {
        return directory_ + ".strace";
    }
};

std::string without_koniec(std::string transcript) {
    return transcript.substr(0, transcript.size() - std::string("koniec").size());
}

// "koniec" and exit 0 come only after a sync that held; a sync that the
// filesystem says it cannot do is no failure.
TEST_F(Faulted, KoniecOnlyOnceTheRenamesAreOnTheDisk) {
    struct Case {
        const char *name;
        std::string injection;
        int status;
        std::string errors;
    };
    const Case cases[] = {
        {"the directory's sync fails", "inject=fsync:error=EIO:when=1", 1,
         "renumber: cannot make the renames durable: " + std::string(std::strerror(EIO)) + "\n"},
        {"the transcript file's sync fails", "inject=fsync:error=ENOSPC:when=2", 1,
         "renumber: cannot make the renames durable: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"the filesystem cannot sync", "inject=fsync:error=EINVAL", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        ToolRun::Options options;
        options.with_terminal = false;
        options.wrapper = under_strace({"trace=fsync,syncfs", c.injection});
        auto run = start({"1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), c.status);
        const std::string expected = expected_transcript(1000);
        EXPECT_TRUE(
            same_bytes(run->transcript(), c.status == 0 ? expected : without_koniec(expected)));
        EXPECT_EQ(run->errors(), c.errors);
        expect_renamed(1000);
        remove_files();
    }
}

// A rerun counts a frame as already renamed only where a file of some bytes
// stands under its new name; an empty file (what a power cut in an earlier
// run leaves on some filesystems) and a name that cannot be looked up are
// said, each with its own reason.
TEST_F(Faulted, ARerunNamesWhatItCannotCount) {
    make_frames(1000, 1998);
    for (int frame : {1000, 1001, 1002})
        ASSERT_EQ(unlink(path(four_digit_name(frame)).c_str()), 0);
    write_file(path("ramka000.bin"), "");
    write_file(path("ramka001.bin"), frame_contents(1001));
    write_file(path("ramka002.bin"), frame_contents(1002));
    ToolRun::Options options;
    options.wrapper = under_strace({"trace=newfstatat", "inject=newfstatat:error=EIO"}, "/dev/null",
                                   "ramka002.bin");
    auto run = start({"1000"}, options);
    EXPECT_EQ(run->press_at_both_waits("x"), 1);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    const std::string missing = std::strerror(ENOENT);
    EXPECT_EQ(run->errors(),
              "renumber: rename ramka1000.bin to ramka000.bin: " + missing +
                  ", and the new name is an empty file (a frame lost by a power cut in an "
                  "earlier run looks like this)\n"
                  "renumber: rename ramka1002.bin to ramka002.bin: " +
                  missing + ", and ramka002.bin cannot be looked up: " + std::strerror(EIO) + "\n" +
                  summary_line(996, 1, 2));
}

// The way for filesystems without hard links checks that the new name is
// free: only "no such file" says so. Played here by making the other two
// ways fail as such a filesystem does, and the check of a taken name fail.
TEST_F(Faulted, ATakenNameThatCannotBeLookedUpIsNeverReplaced) {
    make_frames(1000, 1998);
    write_file(path("ramka002.bin"), "another file");
    const std::vector<std::string> without_hard_links = {"trace=renameat2,linkat,newfstatat",
                                                         "inject=renameat2:error=EINVAL",
                                                         "inject=linkat:error=EOPNOTSUPP"};
    ToolRun::Options traced;
    traced.with_terminal = false;
    traced.wrapper = under_strace(without_hard_links, log());
    // The run as it goes without the fault, to find the check of that name.
    auto counted = start({"1000"}, traced);
    ASSERT_EQ(exited_with(counted->wait_for_end()), 1);
    const int check = occurrence_in_log(log(), "newfstatat", "\"ramka002.bin\"");
    ASSERT_GT(check, 0);
    ASSERT_NE(counted->errors().find("ramka002.bin: " + std::string(std::strerror(EEXIST))),
              std::string::npos)
        << counted->errors();
    remove_files();

    make_frames(1000, 1998);
    write_file(path("ramka002.bin"), "another file");
    std::vector<std::string> faulted = without_hard_links;
    faulted.push_back("inject=newfstatat:error=ETIMEDOUT:when=" + std::to_string(check));
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace(faulted);
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(), "renumber: rename ramka1002.bin to ramka002.bin: " +
                                 std::string(std::strerror(ETIMEDOUT)) + "\n" +
                                 summary_line(998, 0, 1));
    EXPECT_EQ(read_file(path("ramka002.bin")), "another file");
    EXPECT_EQ(read_file(path("ramka1002.bin")), frame_contents(1002));
    expect_renamed(1000, {1002});
}

// A frame under both names as one file whose proof cannot be made stays under
// both, and the reason is the lookup's own.
TEST_F(Faulted, AProofThatCannotBeMadeSaysWhy) {
    make_frames(1000, 1998);
    ASSERT_EQ(link(path("ramka1000.bin").c_str(), path("ramka000.bin").c_str()), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper =
        under_strace({"trace=statx", "inject=statx:error=EIO"}, "/dev/null", "ramka000.bin");
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(), "renumber: rename ramka1000.bin to ramka000.bin: " +
                                 std::string(std::strerror(EIO)) + "\n" + summary_line(998, 0, 1));
    EXPECT_EQ(read_file(path("ramka1000.bin")), frame_contents(1000));
    EXPECT_EQ(read_file(path("ramka000.bin")), frame_contents(1000));
}

// A directory the user may write and search but not read: no lock, which the
// run says once, and the renames made durable by the whole system's sync.
TEST_F(Faulted, ADirectoryItMayNotReadIsStillSynced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user than the directory's owner";
    make_frames(1000, 1998);
    ASSERT_EQ(chmod(directory_.c_str(), 0333), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    options.as_nobody = true;
    ToolCopy tool(options);
    const std::string trace = "/tmp/renumber-sync-" + std::to_string(getpid()) + ".strace";
    options.wrapper = under_strace({"trace=sync,syncfs,fsync"}, trace);
    auto run = start({"1000"}, options);
    const int status = exited_with(run->wait_for_end());
    chmod(directory_.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run->errors(),
              "renumber: cannot open the working directory: " + std::string(std::strerror(EACCES)) +
                  " (working without the lock that keeps a second run out)\n");
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    EXPECT_EQ(calls_in_log(trace, "sync"), 1) << read_file(trace);
    unlink(trace.c_str());
    expect_renamed(1000);
}

// The terminal's settings put back after the final wait: a call cut short by
// a signal is made again, settings that cannot be read are put back all the
// same, and settings that cannot be put back are said, with the way out.
TEST_F(Run, TerminalSettingsThatCannotBePutBackAreSaid) {
    if (windows_build())
        GTEST_SKIP() << "wine's console keeps the terminal's settings its own way";
    struct Case {
        const char *name;
        const char *failing; // the call of the final wait's end that fails
        bool restored;
    };
    // Each wait reads the settings, sets key mode, reads them again and puts
    // them back: the 4th call of each is the final wait's end.
    const Case cases[] = {
        {"reading them is interrupted", "tcgetattr 4 4", true},
        // A terminal that hung up says EIO, and has nothing to put back.
        {"reading them fails otherwise", "tcgetattr 4 22", true},
        {"putting them back is interrupted", "tcsetattr 4 4", true},
        {"putting them back fails", "tcsetattr 4 5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        ToolRun::Options options;
        // The sanitizers' runtime would refuse a library loaded before it.
        const char *sanitizer = std::getenv("ASAN_OPTIONS");
        options.wrapper = {"env", "LD_PRELOAD=" FAILING_TERMINAL,
                           "RENUMBER_FAIL_TERMINAL=" + std::string(c.failing),
                           "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                               ":verify_asan_link_order=0"};
        auto run = start({"1000"}, options);
        EXPECT_EQ(run->press_at_both_waits("x"), 0);
        EXPECT_EQ(run->settings_restored(), c.restored);
        EXPECT_EQ(run->errors(), c.restored
                                     ? ""
                                     : "renumber: cannot put the terminal's settings back: " +
                                           std::string(std::strerror(EIO)) +
                                           " (stty sane puts them back)\n");
        expect_renamed(1000);
        remove_files();
    }
}

// The dry run reads the flags of plain files and directories alone: opening
// a FIFO would end its writer's pipe, and a device node is not the tool's.
TEST_F(Faulted, TheDryRunOpensNoFrameThatIsNotAFile) {
    make_frames(1000, 1998);
    ASSERT_EQ(unlink(path("ramka1000.bin").c_str()), 0);
    ASSERT_EQ(mkfifo(path("ramka1000.bin").c_str(), 0644), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace({"trace=open,openat"}, log());
    auto run = start({"--dry-run", "1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_EQ(occurrence_in_log(log(), "openat", "ramka1000.bin"), 0) << read_file(log());
    // A plain frame's flags are read, so the log does show what it is asked.
    EXPECT_GT(occurrence_in_log(log(), "openat", "ramka1001.bin"), 0);
}

} // namespace
