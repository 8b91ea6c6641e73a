// End-to-end dry runs of the built tool: what a real run would do, said in
// its words, with nothing renamed.

#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A dry run prints what the real run prints, on both streams, and ends with
// its exit status, but renames nothing.
using DryRun = Run;

struct RunResult {
    int status = did_not_wait;
    std::string transcript, errors;
};

// Sets or clears an inode flag (chattr +i, +a); false where the filesystem
// takes none.
bool set_flag(const std::string &name, int flag, bool on) {
    const int file = open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (file < 0)
        return false;
    int flags = 0;
    bool done = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    close(file);
    return done;
}

RunResult run_through(std::unique_ptr<ToolRun> run) {
    RunResult result;
    result.status = run->press_at_both_waits("x");
    result.transcript = run->transcript();
    result.errors = run->errors();
    return result;
}

TEST_F(DryRun, ReportsWhatTheRealRunWouldDo) {
    struct Case {
        const char *first;
        std::vector<std::string> frames, targets_taken;
    };
    std::vector<std::string> run_from_12340;
    // Frames 12340 to 13338 have the 100 old names ramka1234.bin to
    // ramka1333.bin, each shared by ten frames: the first of the ten is
    // renamed, the nine after it find the old name gone.
    for (int shared = 1234; shared <= 1333; ++shared)
        if (shared != 1300)
            run_from_12340.push_back(four_digit_name(shared));
    std::vector<std::string> run_from_1000;
    for (int frame = 1000; frame <= 1998; ++frame)
        if (frame != 1500)
            run_from_1000.push_back(four_digit_name(frame));
    const Case cases[] = {
        {"12340", run_from_12340, {"ramka250.bin", "ramka251.bin"}},
        {"1000", run_from_1000, {"ramka000.bin", "ramka998.bin"}},
        {"1000", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string preview_copy = directory_ + "/preview", real_copy = directory_ + "/real";
        for (const std::string &copy : {preview_copy, real_copy}) {
            ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
            for (const std::string &frame : c.frames)
                write_file(copy + "/" + frame, "frame " + frame);
            if (!c.targets_taken.empty()) {
                write_file(copy + "/" + c.targets_taken.at(0), "taken");
                ASSERT_EQ(mkdir((copy + "/" + c.targets_taken.at(1)).c_str(), 0755), 0);
            }
        }
        const std::map<std::string, std::string> before = snapshot(preview_copy);
        RunResult preview = run_through(std::make_unique<ToolRun>(
            preview_copy, std::vector<std::string>{"--dry-run", c.first}, ToolRun::Options{}));
        RunResult real = run_through(std::make_unique<ToolRun>(
            real_copy, std::vector<std::string>{c.first}, ToolRun::Options{}));
        EXPECT_EQ(real.status, 1);
        EXPECT_EQ(preview.status, real.status);
        EXPECT_FALSE(real.transcript.empty());
        EXPECT_TRUE(same_bytes(preview.transcript, real.transcript));
        EXPECT_TRUE(same_bytes(errors_after_dry_run_notice(preview.errors), real.errors));
        EXPECT_EQ(snapshot(preview_copy), before);
        if (!c.frames.empty()) {
            EXPECT_NE(snapshot(real_copy), before);
        }
        std::system(("rm -rf '" + preview_copy + "' '" + real_copy + "'").c_str());
    }
}

// On a FUSE filesystem that does not pass the flags on, the dry run cannot
// see an immutable frame or an append-only folder underneath: it says so
// once, rather than promise what it cannot see. Where it can see them, it
// says nothing of them.
TEST_F(DryRun, SaysWhereItCannotSeeTheFlags) {
    if (windows_build())
        GTEST_SKIP() << "a Windows build sees no FUSE filesystem";
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's calls reads no inode flags and no filesystem type";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount bindfs";
    if (std::system("command -v bindfs >/dev/null") != 0)
        GTEST_SKIP() << "bindfs is not installed (Debian package bindfs)";
    const std::string under = directory_ + "/under", at = directory_ + "/bindfs";
    ASSERT_EQ(mkdir(under.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(under + "/" + four_digit_name(frame), frame_contents(frame));
    ASSERT_EQ(std::system(("bindfs '" + under + "' '" + at + "'").c_str()), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    std::string on_fuse, beneath;
    int fuse_status, beneath_status;
    {
        ToolRun run(at, {"--dry-run", "1000"}, options);
        fuse_status = exited_with(run.wait_for_end());
        on_fuse = run.errors();
    }
    {
        ToolRun run(under, {"--dry-run", "1000"}, options);
        beneath_status = exited_with(run.wait_for_end());
        beneath = run.errors();
    }
    if (umount(at.c_str()) != 0)
        umount2(at.c_str(), MNT_DETACH);
    const std::string dry = "renumber: dry run: nothing will be renamed\n";
    const std::string all_renamed = "renumber: all 999 frames would be under their new names\n";
    EXPECT_EQ(fuse_status, 0);
    EXPECT_EQ(on_fuse, dry +
                           "renumber: dry run: cannot see the folder's or frames' flags here "
                           "(immutable, append-only, on the filesystem underneath): a frame "
                           "they refuse is shown as renamed\n" +
                           all_renamed);
    EXPECT_EQ(beneath_status, 0);
    EXPECT_EQ(beneath, dry + all_renamed);
}

// Directories that refuse the renames: the dry run says what the real run
// says, frame by frame.
TEST_F(DryRun, PredictsWhatTheDirectoryRefuses) {
    if (windows_build())
        GTEST_SKIP() << "wine maps no Unix permission or read-only mount to a Windows refusal";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount and to make another user's frames";
    struct Case {
        const char *name;
        mode_t directory_mode;
        bool read_only_mount;
        bool as_nobody;
        int lines; // on standard error, the summary's among them
    };
    // Each run also says once, before the key, that the directory's names
    // may not change; where it cannot open the directory, it says that, and
    // so works without the lock. Of each row of frames refused for one
    // reason five are named and the rest counted in one line: one row of
    // 999 where the refusal comes first, else rows broken by the missing
    // frame 1500 and the taken name of 1998.
    const Case cases[] = {
        {"read-only filesystem", 0755, true, false, 1 + 6 + 1},
        {"directory the user may not write", 0555, false, true, 1 + 6 + 1 + 6 + 1 + 1},
        {"directory the user may not search", 0766, false, true, 2 + 6 + 1},
        {"sticky directory of another user's frames", 01777, false, true, 6 + 1 + 6 + 1 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read_only_mount && portable_posix_build()) {
            // Renamed by link, a missing frame and a taken name say so before
            // the read-only filesystem does, as no-replace renames do not.
            std::printf("%s: skipped: the dry run foresees the order of the no-replace rename's "
                        "checks, which a build without it does not make\n",
                        c.name);
            continue;
        }
        RunResult results[2];
        for (int dry = 0; dry < 2; ++dry) {
            const std::string copy = path(dry ? "preview" : "real");
            ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
            if (c.read_only_mount && mount("tmpfs", copy.c_str(), "tmpfs", 0, "size=1m") != 0) {
                GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
            }
            for (int frame = 1000; frame <= 1998; ++frame)
                if (frame != 1500)
                    write_file(copy + "/" + four_digit_name(frame), frame_contents(frame));
            write_file(copy + "/ramka998.bin", "taken");
            ASSERT_EQ(chmod(copy.c_str(), c.directory_mode), 0);
            if (c.read_only_mount) {
                ASSERT_EQ(mount(nullptr, copy.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                          0);
            }
            const std::map<std::string, std::string> before = snapshot(copy);
            ToolRun::Options options;
            options.with_terminal = !c.as_nobody;
            options.as_nobody = c.as_nobody;
            ToolCopy tool(options);
            std::vector<std::string> arguments = {"1000"};
            if (dry)
                arguments.insert(arguments.begin(), "--dry-run");
            auto run = std::make_unique<ToolRun>(copy, arguments, options);
            results[dry].status =
                c.as_nobody ? exited_with(run->wait_for_end()) : run->press_at_both_waits("x");
            results[dry].transcript = run->transcript();
            results[dry].errors = run->errors();
            chmod(copy.c_str(), 0755);
            EXPECT_EQ(snapshot(copy), before);
            if (c.read_only_mount)
                umount2(copy.c_str(), MNT_DETACH);
            std::system(("rm -rf '" + copy + "'").c_str());
        }
        const RunResult &real = results[0], &preview = results[1];
        EXPECT_EQ(real.status, 1);
        EXPECT_EQ(preview.status, real.status);
        EXPECT_TRUE(same_bytes(preview.transcript, real.transcript));
        EXPECT_TRUE(same_bytes(errors_after_dry_run_notice(preview.errors), real.errors));
        EXPECT_EQ(std::count(real.errors.begin(), real.errors.end(), '\n'), c.lines);
    }
}

// What the dry run could not see before: a frame already under both names as
// one file (the real run completes it), and immutable and append-only flags
// on a frame and on the directory (the real run is refused).
TEST_F(DryRun, PredictsPairsAndFlags) {
    if (windows_build())
        GTEST_SKIP()
            << "wine shows a Windows program no hard-link counts of its own nor chattr flags";
    struct Case {
        const char *name;
        const char *frame; // the file that gets the flag, or "" for the directory
        int flag;          // 0: ramka1500.bin and ramka500.bin made one file instead
    };
    const Case cases[] = {
        {"frames under both names", "ramka1500.bin", 0},
        {"immutable frame", "ramka1500.bin", FS_IMMUTABLE_FL},
        {"append-only frame", "ramka1500.bin", FS_APPEND_FL},
        {"immutable directory", "", FS_IMMUTABLE_FL},
        {"append-only directory", "", FS_APPEND_FL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult results[2];
        bool skipped = false;
        for (int dry = 0; dry < 2 && !skipped; ++dry) {
            const std::string copy = path(dry ? "preview" : "real");
            ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
            for (int frame = 1000; frame <= 1998; ++frame)
                write_file(copy + "/" + four_digit_name(frame), frame_contents(frame));
            const std::string flagged = copy + "/" + c.frame;
            if (c.flag != 0 && portable_posix_build()) {
                std::printf("%s: skipped: a build without Linux's calls reads no inode flags\n",
                            c.name);
                skipped = true;
            } else if (c.flag == 0) {
                ASSERT_EQ(link(flagged.c_str(), (copy + "/ramka500.bin").c_str()), 0);
            } else if (!set_flag(flagged, c.flag, true)) {
                std::printf("%s: skipped: this filesystem takes no such flag\n", c.name);
                skipped = true;
            }
            if (!skipped) {
                ToolRun::Options options;
                options.with_terminal = false;
                std::vector<std::string> arguments = {"1000"};
                if (dry)
                    arguments.insert(arguments.begin(), "--dry-run");
                auto run = std::make_unique<ToolRun>(copy, arguments, options);
                results[dry].status = exited_with(run->wait_for_end());
                results[dry].transcript = run->transcript();
                results[dry].errors = run->errors();
                if (c.flag != 0)
                    set_flag(flagged, c.flag, false);
            }
            std::system(("rm -rf '" + copy + "'").c_str());
        }
        if (skipped)
            continue;
        const RunResult &real = results[0], &preview = results[1];
        EXPECT_EQ(real.status, c.flag == 0 ? 0 : 1);
        EXPECT_EQ(preview.status, real.status);
        EXPECT_TRUE(same_bytes(preview.transcript, real.transcript));
        EXPECT_TRUE(same_bytes(errors_after_dry_run_notice(preview.errors), real.errors));
        if (c.flag != 0 && *c.frame) {
            EXPECT_EQ(real.errors, "renumber: rename ramka1500.bin to ramka500.bin: " +
                                       std::string(std::strerror(EPERM)) + "\n" +
                                       summary_line(998, 0, 1, "ramka1500.bin"));
        }
    }
}

// On Windows a frame that another program holds open without letting it go
// (an acquisition program still writing, a viewer) cannot be renamed: the
// dry run says so as the real run does, and neither calls it a matter of
// rights.
TEST_F(DryRun, PredictsAFrameHeldOpenByAnotherProgram) {
    if (!windows_build())
        GTEST_SKIP() << "a Windows sharing mode; a POSIX system renames a file open elsewhere";
    std::string why;
    const std::string helper = helper_beside_tool("hold_open.exe", &why);
    if (helper.empty())
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const std::string held = path("held");
    const pid_t holder = fork();
    if (holder == 0) {
        const int out = open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || chdir(directory_.c_str()) != 0)
            _exit(126);
        std::vector<std::string> words = runner_command();
        words.insert(words.end(), {helper, "ramka1500.bin"});
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(60));
    while (read_file(held).find("held") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unlink(held.c_str());
    ToolRun::Options no_terminal;
    no_terminal.with_terminal = false;
    RunResult preview, real;
    for (RunResult *result : {&preview, &real}) {
        std::vector<std::string> arguments = {"1000"};
        if (result == &preview)
            arguments.insert(arguments.begin(), "--dry-run");
        auto run = start(arguments, no_terminal);
        result->status = exited_with(run->wait_for_end());
        result->errors = run->errors();
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const std::string expected =
        error_lines("renumber: rename ramka1500.bin to ramka500.bin: in use by another program\n" +
                    summary_line(998, 0, 1, "ramka1500.bin"));
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(real.errors, expected);
    EXPECT_EQ(errors_after_dry_run_notice(preview.errors), expected);
}

// Nothing but that all would be renamed.
TEST_F(DryRun, OfACompleteRunReportsNoFailure) {
    const std::vector<std::string> orders[] = {{"--dry-run", "1000"}, {"1000", "--dry-run"}};
    for (const std::vector<std::string> &arguments : orders) {
        SCOPED_TRACE(arguments[0]);
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        RunResult preview = run_through(start(arguments));
        EXPECT_EQ(preview.status, 0);
        EXPECT_TRUE(same_bytes(preview.transcript, expected_transcript(1000)));
        EXPECT_EQ(errors_after_dry_run_notice(preview.errors),
                  error_lines(summary_line(999, 0, 0, "")));
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

} // namespace
