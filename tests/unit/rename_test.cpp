#include "error_text.h"
#include "in_temporary_directory.h"
#include "permissions-posix.h"
#include "renames-posix.h"

#ifndef RENUMBER_PORTABLE_POSIX
#define RENUMBER_PORTABLE_POSIX 0
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using RenameCall = int (*)(const char *, const char *);

// Each way of renaming, as a call that gives the failure alone.
// Each call is a run of its own, with a fresh choice of the way.
#if !RENUMBER_PORTABLE_POSIX
int native(const char *old_name, const char *new_name) {
    WayChoice fresh;
    return rename_noreplace_native(fresh, old_name, new_name).rename.failure;
}
#endif
int by_link(const char *old_name, const char *new_name) {
    WayChoice fresh;
    return rename_by_link(fresh, old_name, new_name).rename.failure;
}
int after_check(const char *old_name, const char *new_name) {
    WayChoice fresh;
    return rename_after_check(fresh, old_name, new_name).rename.failure;
}
int chosen(const char *old_name, const char *new_name) {
    WayChoice fresh;
    return rename_with_choice(fresh, old_name, new_name).failure;
}

struct NamedWay {
    const char *name;
    RenameCall rename;
};

// A system without Linux's no-replace rename has the other two ways alone.
const NamedWay ways_of_renaming[] = {
#if !RENUMBER_PORTABLE_POSIX
    {"native no-replace", native},
#endif
    {"link and unlink", by_link},
    {"check and rename", after_check},
    {"chosen by the platform", chosen},
};

// The ways that are exact against another process: the last resort's
// check and rename leave a moment between them, which the manual page owns.
const NamedWay exact_ways[] = {
#if !RENUMBER_PORTABLE_POSIX
    {"native no-replace", native},
#endif
    {"link and unlink", by_link},
    {"chosen by the platform", chosen},
};

void write_file(const char *name, const std::string &contents) {
    std::ofstream(name, std::ios::binary) << contents;
}

std::string read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool exists(const char *name) {
    struct stat info;
    return lstat(name, &info) == 0;
}

std::string link_target(const char *name) {
    char target[256];
    ssize_t n = readlink(name, target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

using RenameWays = InTemporaryDirectory;

TEST_F(RenameWays, RenamesAndKeepsTheContents) {
    for (const NamedWay &s : ways_of_renaming) {
        SCOPED_TRACE(s.name);
        write_file("ramka1000.bin", std::string("frame\0 1000", 11));
        ASSERT_EQ(s.rename("ramka1000.bin", "ramka000.bin"), 0);
        EXPECT_FALSE(exists("ramka1000.bin"));
        EXPECT_EQ(read_file("ramka000.bin"), std::string("frame\0 1000", 11));
        ASSERT_EQ(unlink("ramka000.bin"), 0);
    }
}

TEST_F(RenameWays, NeverReplacesAnExistingTarget) {
    // Every kind of thing that can already stand under the new name.
    ASSERT_EQ(mkdir("directory.bin", 0755), 0);
    ASSERT_EQ(symlink("elsewhere.bin", "link.bin"), 0);
    write_file("elsewhere.bin", "not a frame");
    ASSERT_EQ(symlink("nothing-here.bin", "dangling.bin"), 0);
    write_file("file.bin", "kept");
    const char *const targets[] = {"file.bin", "directory.bin", "link.bin", "dangling.bin"};
    for (const NamedWay &s : ways_of_renaming) {
        for (const char *target : targets) {
            SCOPED_TRACE(std::string(s.name) + " onto " + target);
            write_file("ramka1000.bin", "frame 1000");
            EXPECT_EQ(s.rename("ramka1000.bin", target), EEXIST);
            EXPECT_EQ(read_file("ramka1000.bin"), "frame 1000");
        }
        EXPECT_EQ(read_file("file.bin"), "kept");
        EXPECT_EQ(link_target("link.bin"), "elsewhere.bin");
        EXPECT_EQ(read_file("elsewhere.bin"), "not a frame");
        EXPECT_EQ(link_target("dangling.bin"), "nothing-here.bin");
        EXPECT_FALSE(exists("nothing-here.bin"));
        struct stat info;
        ASSERT_EQ(lstat("directory.bin", &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
}

TEST_F(RenameWays, MissingSourceChangesNothing) {
    for (const NamedWay &s : ways_of_renaming) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.rename("ramka1000.bin", "ramka000.bin"), ENOENT);
        EXPECT_FALSE(exists("ramka000.bin"));
    }
}

TEST_F(RenameWays, FailureHasTheSystemsReason) {
    write_file("ramka000.bin", "kept");
    EXPECT_STREQ(describe_error(chosen("ramka1000.bin", "ramka000.bin")), std::strerror(ENOENT));
    write_file("ramka1000.bin", "frame");
    EXPECT_STREQ(describe_error(chosen("ramka1000.bin", "ramka000.bin")), std::strerror(EEXIST));
}

// The frame already under both names, as a run cut between link and unlink
// leaves it: the rename finishes by removing the old name.
TEST_F(RenameWays, ASecondRunFinishesARenameCutInTwo) {
    write_file("ramka1000.bin", "frame 1000");
    ASSERT_EQ(link("ramka1000.bin", "ramka000.bin"), 0);
    EXPECT_TRUE(proven_same_file("ramka1000.bin", "ramka000.bin").proven);
    WayChoice fresh_choice;
    const RenameOutcome outcome = rename_with_choice(fresh_choice, "ramka1000.bin", "ramka000.bin");
    EXPECT_EQ(outcome.failure, 0);
    EXPECT_FALSE(outcome.under_both_names);
    EXPECT_FALSE(exists("ramka1000.bin"));
    EXPECT_EQ(read_file("ramka000.bin"), "frame 1000");
    struct stat info;
    ASSERT_EQ(lstat("ramka000.bin", &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
}

// Whatever merely looks like the frame under its new name is not the frame:
// it stays, and so does the frame under its old name.
TEST_F(RenameWays, ANameThatOnlyLooksLikeTheFrameIsRefused) {
    struct Case {
        const char *what;
        const char *command; // makes ramka000.bin beside ramka1000.bin
    };
    const Case cases[] = {
        {"a copy keeping its times", "cp -p ramka1000.bin ramka000.bin"},
        {"another file with the same bytes", "printf 'frame 1000' > ramka000.bin"},
        {"a symbolic link to the frame", "ln -s ramka1000.bin ramka000.bin"},
        {"a hard link to the frame's other link",
         "ln ramka1000.bin elsewhere.bin && ln -s elsewhere.bin ramka000.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("ramka1000.bin", "frame 1000");
        ASSERT_EQ(std::system(c.command), 0);
        EXPECT_FALSE(proven_same_file("ramka1000.bin", "ramka000.bin").proven);
        WayChoice fresh_choice;
        EXPECT_EQ(rename_with_choice(fresh_choice, "ramka1000.bin", "ramka000.bin").failure,
                  EEXIST);
        EXPECT_EQ(read_file("ramka1000.bin"), "frame 1000");
        ASSERT_EQ(std::system("rm -f ramka000.bin ramka1000.bin elsewhere.bin"), 0);
    }
}

// A file mounted over the new name shows as that file, and a frame with a
// second link elsewhere (as a cp -al backup makes) matches it in device,
// inode and link count: but that name is not the directory's, and the
// frame's old name stays.
TEST_F(RenameWays, ANameWithTheFrameMountedOnItIsNotTheFrame) {
    if (RENUMBER_PORTABLE_POSIX)
        GTEST_SKIP() << "a file bind-mounted from the same filesystem is Linux's, and so is the "
                        "mount id that tells it; another system's stat shows the same device";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to bind-mount a file";
    write_file("ramka1000.bin", "frame 1000");
    ASSERT_EQ(mkdir("backup", 0755), 0);
    ASSERT_EQ(link("ramka1000.bin", "backup/ramka1000.bin"), 0);
    write_file("ramka000.bin", "another file");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string target = std::string(here) + "/ramka000.bin";
    if (mount((std::string(here) + "/backup/ramka1000.bin").c_str(), target.c_str(), nullptr,
              MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    const SameFileProof proof = proven_same_file("ramka1000.bin", "ramka000.bin");
    WayChoice fresh_choice;
    const RenameOutcome outcome = rename_with_choice(fresh_choice, "ramka1000.bin", "ramka000.bin");
    umount2(target.c_str(), MNT_DETACH);
    EXPECT_FALSE(proof.proven);
    EXPECT_EQ(proof.failure, 0);
    EXPECT_EQ(outcome.failure, EEXIST);
    EXPECT_EQ(read_file("ramka1000.bin"), "frame 1000");
    EXPECT_EQ(read_file("ramka000.bin"), "another file");
}

// A link refused because of the frame itself (a directory) hands that
// frame to the next way, and the run keeps its way for the later frames.
TEST_F(RenameWays, AFrameThatMayNotBeLinkedKeepsTheWay) {
    ASSERT_EQ(mkdir("ramka1000.bin", 0755), 0);
    EXPECT_TRUE(frame_refuses_links("ramka1000.bin"));
    WayChoice alone;
    const WayOutcome handed = rename_by_link(alone, "ramka1000.bin", "ramka000.bin");
    EXPECT_EQ(handed.verdict, WayVerdict::next_way_for_this_frame);
    EXPECT_FALSE(exists("ramka000.bin"));
    const int link_way = 1;
    ASSERT_EQ(posix_ways[link_way], rename_by_link);
    WayChoice choice;
    choice.chosen = link_way;
    EXPECT_EQ(rename_by_choice(posix_ways, posix_way_count, choice, "ramka1000.bin", "ramka000.bin")
                  .rename.failure,
              0);
    EXPECT_EQ(choice.chosen, link_way);
    struct stat info;
    ASSERT_EQ(lstat("ramka000.bin", &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    write_file("ramka1001.bin", "frame 1001");
    EXPECT_FALSE(frame_refuses_links("ramka1001.bin"));
    if (RENUMBER_PORTABLE_POSIX)
        GTEST_SKIP() << "a build without Linux's calls reads no inode flags";

    // An immutable frame may be neither linked nor renamed: its own reason.
    int frame = open("ramka1001.bin", O_RDONLY);
    ASSERT_GE(frame, 0);
    int flags = 0;
    if (ioctl(frame, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ioctl(frame, FS_IOC_SETFLAGS, &flags)) != 0) {
        close(frame);
        GTEST_SKIP() << "cannot make a file immutable here: " << std::strerror(errno);
    }
    EXPECT_TRUE(frame_refuses_links("ramka1001.bin"));
    const WayOutcome immutable =
        rename_by_choice(posix_ways, posix_way_count, choice, "ramka1001.bin", "ramka001.bin");
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(frame, FS_IOC_SETFLAGS, &flags);
    close(frame);
    EXPECT_EQ(choice.chosen, link_way);
    EXPECT_EQ(immutable.rename.failure, EPERM);
    EXPECT_EQ(read_file("ramka1001.bin"), "frame 1001");
    EXPECT_FALSE(exists("ramka001.bin"));
}

// In a directory where names may be added but not removed, link + unlink
// fails at the unlink: that is the reason given, not a missing feature.
TEST_F(RenameWays, AFailedUnlinkIsReportedAsItself) {
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int flags = 0;
    if (ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_APPEND_FL, ioctl(directory, FS_IOC_SETFLAGS, &flags)) != 0) {
        close(directory);
        GTEST_SKIP() << "cannot make this directory append-only here: " << std::strerror(errno);
    }
    write_file("ramka1000.bin", "frame 1000");
    WayChoice fresh_choice;
    const WayOutcome outcome = rename_by_link(fresh_choice, "ramka1000.bin", "ramka000.bin");
    flags &= ~FS_APPEND_FL;
    ioctl(directory, FS_IOC_SETFLAGS, &flags);
    close(directory);
    EXPECT_EQ(outcome.rename.failure, EPERM);
    // Neither name can go there: the frame stays under both, says so, and
    // the later frames are renamed without a link.
    EXPECT_TRUE(outcome.rename.under_both_names);
    EXPECT_EQ(outcome.verdict, WayVerdict::settled_next_way_for_later);
    EXPECT_EQ(read_file("ramka1000.bin"), "frame 1000");
    EXPECT_EQ(read_file("ramka000.bin"), "frame 1000");
}

// Another process creating the new name at the very moment of the rename:
// either the rename wins and the other's exclusive create fails, or the
// other's file stands and the rename fails. Never both: that would be a
// replaced file.
TEST_F(RenameWays, ATargetAppearingDuringTheRenameIsNeverReplaced) {
    for (const NamedWay &s : exact_ways) {
        SCOPED_TRACE(s.name);
        int renamed = 0, refused = 0;
        // Which side starts first, and by how many turns of a spin: moved
        // after every race toward the side that lost, so that each side
        // wins some of the races however fast this machine is now.
        int lead = 0;
        const int step = 20;
        for (int attempt = 0;
             attempt < 2000 || ((renamed == 0 || refused == 0) && attempt < 100000); ++attempt) {
            write_file("ramka1000.bin", "frame");
            std::atomic<bool> ready{false}, go{false};
            bool created = false;
            const int other_waits = std::max(lead, 0), rename_waits = std::max(-lead, 0);
            std::thread other([&] {
                ready.store(true);
                while (!go.load())
                    ;
                for (volatile int spin = 0; spin < other_waits; ++spin)
                    ;
                int fd = open("ramka000.bin", O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    created = write(fd, "other", 5) == 5;
                    close(fd);
                }
            });
            while (!ready.load())
                ;
            go.store(true);
            for (volatile int spin = 0; spin < rename_waits; ++spin)
                ;
            int result = s.rename("ramka1000.bin", "ramka000.bin");
            other.join();
            if (result == 0) {
                ++renamed;
                lead -= step;
                ASSERT_FALSE(created) << "attempt " << attempt;
                ASSERT_EQ(read_file("ramka000.bin"), "frame");
                ASSERT_FALSE(exists("ramka1000.bin"));
            } else {
                ++refused;
                lead += step;
                ASSERT_EQ(result, EEXIST);
                ASSERT_TRUE(created);
                ASSERT_EQ(read_file("ramka000.bin"), "other");
                ASSERT_EQ(read_file("ramka1000.bin"), "frame");
            }
            unlink("ramka000.bin");
            unlink("ramka1000.bin");
        }
        std::printf("%s: renamed first %d times, the other process first %d times\n", s.name,
                    renamed, refused);
        // A race that one side always won tested nothing of the other.
        EXPECT_GT(renamed, 0) << "the rename never came first";
        EXPECT_GT(refused, 0) << "the other process never came first";
    }
}

// Two ways that answer with outcomes set by each case, frame after frame, and
// count their calls; nothing on the disk.
WayOutcome first_answer, second_answer;
int first_calls = 0, second_calls = 0;

// The first way's answer to its first call alone, where a case sets it.
WayOutcome first_answer_once;
bool answer_once = false;

WayOutcome by_first_way(WayChoice &, const char *, const char *) {
    ++first_calls;
    if (answer_once && first_calls == 1)
        return first_answer_once;
    return first_answer;
}

WayOutcome by_second_way(WayChoice &, const char *, const char *) {
    ++second_calls;
    return second_answer;
}

WayOutcome answer(int failure, bool untouched = true) {
    WayOutcome outcome;
    outcome.rename.failure = failure;
    outcome.verdict = failure != 0 && untouched ? WayVerdict::untouched : WayVerdict::settled;
    return outcome;
}

// Until a frame is renamed, a way that fails for a reason that is not the
// names' own hands the frame to the next way, and the way that renames it is
// the run's; an answer that may pass (EIO) does so only where it stays when
// asked once more. A failure the names give (which any way meets) or one
// that changed something keeps the way, and so does any failure once a frame
// was renamed.
TEST(WayChoice, TheFirstWayThatRenamesIsTheRuns) {
    struct Case {
        const char *name;
        WayOutcome first_frame_first, first_frame_second; // each way's answer to frame 1
        int first_frame_failure;                          // what frame 1 reports
        int chosen_after;                                 // the way frame 2 starts with
    } cases[] = {
        {"an I/O error that stays, as a FUSE filesystem answers a link", answer(EIO), answer(0), 0,
         1},
        {"a lasting answer that is no names' (EXDEV)", answer(EXDEV), answer(0), 0, 1},
        {"a refusal, which a link could pass and its unlink not", answer(EPERM), answer(0), EPERM,
         0},
        {"the new name taken", answer(EEXIST), answer(0), EEXIST, 0},
        {"the frame missing", answer(ENOENT), answer(0), ENOENT, 0},
        {"no right to write the directory", answer(EACCES), answer(0), EACCES, 0},
        {"a read-only filesystem", answer(EROFS), answer(0), EROFS, 0},
        {"no room", answer(ENOSPC), answer(0), ENOSPC, 0},
        {"both ways fail: the first way's reason", answer(EIO), answer(ENOSYS), EIO, 0},
        {"a failure that changed something", answer(EIO, false), answer(0), EIO, 0},
    };
    const RenameWay ways[] = {by_first_way, by_second_way};
    answer_once = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WayChoice choice;
        first_answer = c.first_frame_first;
        second_answer = c.first_frame_second;
        first_calls = second_calls = 0;
        EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1000.bin", "ramka000.bin").rename.failure,
                  c.first_frame_failure);
        EXPECT_EQ(choice.chosen, c.chosen_after);
        // The second frame goes the chosen way alone.
        first_answer = second_answer = answer(0);
        first_calls = second_calls = 0;
        EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1001.bin", "ramka001.bin").rename.failure,
                  0);
        EXPECT_EQ(first_calls, c.chosen_after == 0 ? 1 : 0);
        EXPECT_EQ(second_calls, c.chosen_after == 1 ? 1 : 0);
    }
}

// An answer that may pass and does, asked once more, teaches nothing: the
// frame is renamed the first way, which the run keeps. Each of them.
TEST(WayChoice, AnAnswerThatPassesKeepsTheWay) {
    const RenameWay ways[] = {by_first_way, by_second_way};
    for (int reason : {EIO, ESTALE, ETIMEDOUT, ENOMEM, EAGAIN, EINTR}) {
        SCOPED_TRACE(std::strerror(reason));
        WayChoice choice;
        answer_once = true;
        first_answer_once = answer(reason);
        first_answer = second_answer = answer(0);
        first_calls = second_calls = 0;
        EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1000.bin", "ramka000.bin").rename.failure,
                  0);
        EXPECT_EQ(choice.chosen, 0);
        EXPECT_EQ(first_calls, 2);
        EXPECT_EQ(second_calls, 0);
    }
    answer_once = false;
}

// A way proven on this filesystem that answers "not supported" for one frame
// fails that frame alone: the run keeps its way.
TEST(WayChoice, AProvenWayThatSaysNotSupportedFailsThatFrameAlone) {
    const RenameWay ways[] = {by_first_way, by_second_way};
    WayChoice choice;
    answer_once = false;
    first_answer = second_answer = answer(0);
    first_calls = second_calls = 0;
    ASSERT_EQ(rename_by_choice(ways, 2, choice, "ramka1000.bin", "ramka000.bin").rename.failure, 0);
    first_answer.rename.failure = EINVAL;
    first_answer.verdict = WayVerdict::not_supported;
    EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1001.bin", "ramka001.bin").rename.failure,
              EINVAL);
    EXPECT_EQ(choice.chosen, 0);
    EXPECT_EQ(second_calls, 0);
}

TEST(WayChoice, AfterTheFirstRenameAFailureKeepsTheWay) {
    const RenameWay ways[] = {by_first_way, by_second_way};
    WayChoice choice;
    first_answer = second_answer = answer(0);
    first_calls = second_calls = 0;
    ASSERT_EQ(rename_by_choice(ways, 2, choice, "ramka1000.bin", "ramka000.bin").rename.failure, 0);
    first_answer = answer(EIO);
    EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1001.bin", "ramka001.bin").rename.failure,
              EIO);
    EXPECT_EQ(choice.chosen, 0);
    EXPECT_EQ(second_calls, 0);
}

// The same against a real directory: a frame that the first way fails with
// EIO, asked once more, is renamed by check + rename, which the run then
// keeps.
TEST_F(RenameWays, AWayThatFailsWithEioGivesTheRunToTheNext) {
    const RenameWay ways[] = {by_first_way, rename_after_check};
    WayChoice choice;
    first_answer = answer(EIO);
    first_calls = 0;
    write_file("ramka1000.bin", "frame");
    write_file("ramka1001.bin", "next");
    EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1000.bin", "ramka000.bin").rename.failure, 0);
    EXPECT_EQ(rename_by_choice(ways, 2, choice, "ramka1001.bin", "ramka001.bin").rename.failure, 0);
    EXPECT_EQ(first_calls, 2);
    EXPECT_EQ(read_file("ramka000.bin"), "frame");
    EXPECT_EQ(read_file("ramka001.bin"), "next");
    EXPECT_FALSE(exists("ramka1000.bin"));
    EXPECT_FALSE(exists("ramka1001.bin"));
}

// The system calls of the ways made to fail on cue, through their table:
// each fault fails calls `from` to `to` (counted from 1) of one call with
// its error, and the real call answers the rest.
enum class Call { rename_noreplace, link, unlink, rename, look_up, identify, count };
struct CallFault {
    Call call;
    int from, to;
    int error;
};
std::vector<CallFault> faults;
int calls_made[static_cast<int>(Call::count)];
RenameSystemCalls real_calls;

bool fails_now(Call call) {
    const int made = ++calls_made[static_cast<int>(call)];
    for (const CallFault &fault : faults)
        if (fault.call == call && made >= fault.from && made <= fault.to) {
            errno = fault.error;
            return true;
        }
    return false;
}

const RenameSystemCalls faulty_calls = {
    [](int a, const char *b, int c, const char *d) {
        return fails_now(Call::rename_noreplace) ? -1 : real_calls.rename_noreplace(a, b, c, d);
    },
    [](int a, const char *b, int c, const char *d, int e) {
        return fails_now(Call::link) ? -1 : real_calls.link(a, b, c, d, e);
    },
    [](int a, const char *b, int c) {
        return fails_now(Call::unlink) ? -1 : real_calls.unlink(a, b, c);
    },
    [](int a, const char *b, int c, const char *d) {
        return fails_now(Call::rename) ? -1 : real_calls.rename(a, b, c, d);
    },
    [](int a, const char *b, struct stat *c, int d) {
        return fails_now(Call::look_up) ? -1 : real_calls.look_up(a, b, c, d);
    },
    [](int a, const char *b, int c, unsigned d, struct statx *e) {
        return fails_now(Call::identify) ? -1 : real_calls.identify(a, b, c, d, e);
    },
    [](int a, unsigned long *b) { return real_calls.filesystem_type(a, b); },
};

// The way choice against the real ways, with one system call or two failing
// as a filesystem or a kernel fails them: what the frame's rename reports,
// which way the run keeps, and what is left on the disk. A second frame,
// without faults, then goes the way kept.
TEST_F(RenameWays, FailingSystemCallsChooseTheWayAsTheyShould) {
    const int native_way = 0, link_way = 1, check_way = 2;
    const CallFault no_flag = {Call::rename_noreplace, 1, 99, EINVAL};
    const CallFault no_links = {Call::link, 1, 99, EOPNOTSUPP};
    struct Case {
        const char *name;
        std::vector<CallFault> faults;
        int failure;     // what the first frame's rename reports
        int way;         // the way the run keeps after it
        bool renamed;    // the first frame under its new name alone
        bool both_names; // the first frame under both names
    } cases[] = {
        {"a kernel without the no-replace flag", {no_flag}, 0, link_way, true, false},
        {"one I/O error for the no-replace rename, which passes",
         {{Call::rename_noreplace, 1, 1, EIO}},
         0,
         native_way,
         true,
         false},
        {"an I/O error for every no-replace rename, as FUSE answers",
         {{Call::rename_noreplace, 1, 99, EIO}},
         0,
         link_way,
         true,
         false},
        {"the no-replace rename cut short by a signal",
         {{Call::rename_noreplace, 1, 1, EINTR}},
         0,
         native_way,
         true,
         false},
        {"the new name taken, as the system says",
         {{Call::rename_noreplace, 1, 1, EEXIST}},
         EEXIST,
         native_way,
         false,
         false},
        {"a filesystem without hard links", {no_flag, no_links}, 0, check_way, true, false},
        {"one I/O error for the first link, which passes",
         {no_flag, {Call::link, 1, 1, EIO}},
         0,
         link_way,
         true,
         false},
        {"an I/O error for every link, as rclone answers",
         {no_flag, {Call::link, 1, 99, EIO}},
         0,
         check_way,
         true,
         false},
        {"the first link cut short by a signal",
         {no_flag, {Call::link, 1, 1, EINTR}},
         0,
         link_way,
         true,
         false},
        {"the first unlink cut short by a signal",
         {no_flag, {Call::unlink, 1, 1, EINTR}},
         0,
         link_way,
         true,
         false},
        {"an old name that cannot go after the link, nor the new one",
         {no_flag, {Call::unlink, 1, 99, EPERM}},
         EPERM,
         check_way,
         false,
         true},
        {"an old name that fails to go once, for a reason that may pass",
         {no_flag, {Call::unlink, 1, 1, EIO}},
         EIO,
         link_way,
         false,
         false},
        {"the first link's proof that cannot be read",
         {no_flag, {Call::identify, 1, 99, EIO}},
         0,
         link_way,
         true,
         false},
        {"the check way's look-up that fails once, which passes",
         {no_flag, no_links, {Call::look_up, 1, 1, EIO}},
         0,
         check_way,
         true,
         false},
        {"the check way's look-up that fails",
         {no_flag, no_links, {Call::look_up, 1, 99, EIO}},
         EIO,
         check_way,
         false,
         false},
        {"the check way's rename that fails",
         {no_flag, no_links, {Call::rename, 1, 99, EIO}},
         EIO,
         check_way,
         false,
         false},
        {"the check way's rename cut short by a signal",
         {no_flag, no_links, {Call::rename, 1, 1, EINTR}},
         0,
         check_way,
         true,
         false},
    };
    real_calls = rename_system_calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (RENUMBER_PORTABLE_POSIX &&
            (c.faults[0].call == Call::rename_noreplace && c.faults[0].error != EINVAL)) {
            std::printf("%s: skipped: a build without the no-replace rename never calls it\n",
                        c.name);
            continue;
        }
        write_file("ramka1000.bin", "frame 1000");
        write_file("ramka1001.bin", "frame 1001");
        faults = c.faults;
        std::fill(std::begin(calls_made), std::end(calls_made), 0);
        rename_system_calls = faulty_calls;
        WayChoice choice;
        const RenameOutcome first = rename_with_choice(choice, "ramka1000.bin", "ramka000.bin");
        faults.clear();
        const RenameOutcome second = rename_with_choice(choice, "ramka1001.bin", "ramka001.bin");
        rename_system_calls = real_calls;
        EXPECT_EQ(first.failure, c.failure) << std::strerror(first.failure);
        EXPECT_EQ(first.under_both_names, c.both_names);
        EXPECT_EQ(choice.chosen, c.way);
        EXPECT_EQ(exists("ramka000.bin"), c.renamed || c.both_names);
        EXPECT_EQ(exists("ramka1000.bin"), !c.renamed);
        EXPECT_EQ(second.failure, 0);
        EXPECT_EQ(read_file("ramka001.bin"), "frame 1001");
        EXPECT_FALSE(exists("ramka1001.bin"));
        for (const char *name : {"ramka000.bin", "ramka001.bin", "ramka1000.bin"})
            unlink(name);
    }
}

// A frame already under its new name alone, on the check way, where the
// old name's look-up fails: once, for a reason that passes, it is asked
// again and the frame is found renamed (ENOENT, which the run counts as
// already renamed); for good, the look-up's own reason is said, never the
// new name taken.
TEST_F(RenameWays, TheCheckWaySaysWhyTheOldNameCannotBeLookedUp) {
    const CallFault no_flag = {Call::rename_noreplace, 1, 99, EINVAL};
    const CallFault no_links = {Call::link, 1, 99, EOPNOTSUPP};
    // The check's first look-up is the new name's, the next ones the old's.
    struct Case {
        const char *name;
        CallFault old_name_fault;
        int failure;
    } cases[] = {
        {"nothing failing", {Call::look_up, 0, 0, 0}, ENOENT},
        {"an I/O error once", {Call::look_up, 2, 2, EIO}, ENOENT},
        {"a stale handle once", {Call::look_up, 2, 2, ESTALE}, ENOENT},
        {"signals", {Call::look_up, 2, 4, EINTR}, ENOENT},
        {"an I/O error every time", {Call::look_up, 2, 99, EIO}, EIO},
        {"no memory every time", {Call::look_up, 2, 99, ENOMEM}, ENOMEM},
        {"a refusal", {Call::look_up, 2, 99, EACCES}, EACCES},
    };
    real_calls = rename_system_calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("ramka000.bin", "frame 1000");
        faults = {no_flag, no_links, c.old_name_fault};
        std::fill(std::begin(calls_made), std::end(calls_made), 0);
        rename_system_calls = faulty_calls;
        WayChoice choice;
        const RenameOutcome outcome = rename_with_choice(choice, "ramka1000.bin", "ramka000.bin");
        rename_system_calls = real_calls;
        faults.clear();
        EXPECT_EQ(outcome.failure, c.failure) << std::strerror(outcome.failure);
        EXPECT_EQ(read_file("ramka000.bin"), "frame 1000");
        EXPECT_FALSE(exists("ramka1000.bin"));
        unlink("ramka000.bin");
    }
}

// A frame found under both names where the filesystem's type says its inode
// numbers are its daemon's (FUSE, told through the calls' table, the real
// files on this filesystem): the same size and bytes finish the frame, and
// anything else is left as it is, the differing bytes said. Where the type
// is the kernel's own, or cannot be read, two inodes are two files, however
// alike.
unsigned long told_type;
int told_filesystem_type(int, unsigned long *type) {
    if (told_type == 0) {
        errno = EIO;
        return -1;
    }
    *type = told_type;
    return 0;
}

TEST_F(RenameWays, ANameOfOtherInodeIsTheFrameWhereOnlyItsBytesCanTell) {
    if (RENUMBER_PORTABLE_POSIX)
        GTEST_SKIP() << "a build without Linux's statfs types cannot tell FUSE, where only the "
                        "bytes can tell";
    const unsigned long fuse = 0x65735546, ext4 = 0xEF53, unreadable = 0;
    struct Case {
        const char *name;
        unsigned long type;
        const char *command; // makes ramka000.bin beside ramka1000.bin
        bool renamed;
        bool other_bytes;
    } cases[] = {
        {"FUSE: a copy", fuse, "cp ramka1000.bin ramka000.bin", true, false},
        {"FUSE: a hard link", fuse, "ln ramka1000.bin ramka000.bin", true, false},
        {"FUSE: a copy of a frame larger than one read", fuse,
         "head -c 100000 /dev/urandom >> ramka1000.bin && cp ramka1000.bin ramka000.bin", true,
         false},
        {"FUSE: one byte other at the end of a large frame", fuse,
         "head -c 100000 /dev/urandom >> ramka1000.bin && cp ramka1000.bin ramka000.bin && "
         "printf 'X' | dd of=ramka000.bin bs=1 seek=100009 conv=notrunc status=none",
         false, true},
        {"FUSE: other bytes of the same size", fuse, "printf 'frame 1001' > ramka000.bin", false,
         true},
        {"FUSE: the same bytes and one more", fuse, "printf 'frame 10000' > ramka000.bin", false,
         true},
        {"FUSE: an empty file", fuse, ": > ramka000.bin", false, true},
        {"FUSE: a symbolic link to the frame", fuse, "ln -s ramka1000.bin ramka000.bin", false,
         false},
        {"FUSE: a directory", fuse, "mkdir ramka000.bin", false, false},
        {"ext4: a copy", ext4, "cp ramka1000.bin ramka000.bin", false, false},
        {"a type that cannot be read: a copy", unreadable, "cp ramka1000.bin ramka000.bin", false,
         false},
    };
    real_calls = rename_system_calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("ramka1000.bin", "frame 1000");
        ASSERT_EQ(std::system(c.command), 0);
        const std::string before = read_file("ramka1000.bin");
        told_type = c.type;
        rename_system_calls = real_calls;
        rename_system_calls.filesystem_type = told_filesystem_type;
        WayChoice choice;
        const RenameOutcome outcome = rename_with_choice(choice, "ramka1000.bin", "ramka000.bin");
        rename_system_calls = real_calls;
        EXPECT_EQ(outcome.failure, c.renamed ? 0 : EEXIST) << std::strerror(outcome.failure);
        EXPECT_EQ(outcome.names_hold_other_bytes, c.other_bytes);
        EXPECT_EQ(exists("ramka1000.bin"), !c.renamed);
        if (c.renamed)
            EXPECT_EQ(read_file("ramka000.bin"), before);
        else
            EXPECT_EQ(read_file("ramka1000.bin"), before);
        ASSERT_EQ(std::system("rm -rf ramka000.bin ramka1000.bin"), 0);
    }
}

} // namespace
