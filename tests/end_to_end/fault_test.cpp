// End-to-end runs that meet a fault: one system call of the tool failing,
// or one from outside (the run killed, a directory it may not write): what
// it says, and that no failure passes for success.

#include "fixture.h"
#include "system_call_faults.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The words that run the tool with the library that makes its calls on the
// frames report failure, or hold one, on cue: `settings` are its variables.
std::vector<std::string> with_calls_on_cue(const std::vector<std::string> &settings,
                                           bool under_a_tracer = false) {
    // The sanitizers' runtime would refuse a library loaded before it, and
    // its leak checker cannot work under a tracer.
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> words = {"env", "LD_PRELOAD=" CALLS_ON_CUE,
                                      "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                          ":verify_asan_link_order=0" +
                                          (under_a_tracer ? ":detect_leaks=0" : "")};
    words.insert(words.end(), settings.begin(), settings.end());
    return words;
}

std::string first_line_of(const std::string &command) {
    FILE *out = popen(command.c_str(), "r");
    char line[4096] = "";
    if (out) {
        if (!std::fgets(line, sizeof line, out))
            line[0] = '\0';
        pclose(out);
    }
    return std::string(line, std::strcspn(line, "\n"));
}

// An ext4 image on a loop device, mounted with errors=remount-ro as a
// folder of its own for as long as it lives; why_not says why it could not
// be, and trigger is the kernel's switch that makes the filesystem meet an
// error, as a failing disk makes it.
struct Ext4Image {
    std::string scratch, at, trigger, why_not;
    bool mounted = false;
    Ext4Image() {
        char pattern[] = "/tmp/renumber-ext4-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_not = std::strerror(errno);
            return;
        }
        scratch = pattern;
        at = scratch + "/mount";
        mkdir(at.c_str(), 0755);
        const std::string image = scratch + "/image";
        if (std::system(("truncate -s 64M '" + image + "' && mkfs.ext4 -q -F '" + image +
                         "' >/dev/null 2>&1 && mount -o loop,errors=remount-ro '" + image + "' '" +
                         at + "'")
                            .c_str()) != 0) {
            why_not = "cannot make and loop-mount an ext4 image here";
            return;
        }
        mounted = true;
        const std::string device = first_line_of("findmnt -n -o SOURCE '" + at + "'");
        trigger = "/sys/fs/ext4/" + device.substr(device.rfind('/') + 1) + "/trigger_fs_error";
        if (access(trigger.c_str(), W_OK) != 0)
            why_not = "this kernel's ext4 has no " + trigger;
    }
    ~Ext4Image() {
        if (mounted && umount(at.c_str()) != 0)
            umount2(at.c_str(), MNT_DETACH);
        if (!scratch.empty())
            std::system(("rm -rf '" + scratch + "'").c_str());
    }
};

// "koniec" and exit 0 come only after a sync that held. Once a frame was
// renamed no sync's failure is taken for nothing to sync: a filesystem gone
// read-only (EROFS) has lost the renames. A directory that cannot be synced
// as such (EINVAL) is synced with its whole filesystem instead. Each fault
// is made in the syncs of one file, the directory's or the transcript's
// (in the frames' directory), whichever order they come in.
TEST_F(Faulted, KoniecOnlyOnceTheRenamesAreOnTheDisk) {
    const std::string renames = "renumber: cannot make the renames durable: ";
    const std::string transcript = "renumber: cannot make the transcript durable: ";
    enum class Target { any, directory, transcript };
    struct Case {
        const char *name;
        Target target;
        std::vector<std::string> injections;
        int status;
        std::string errors;
        int filesystem_syncs; // syncfs calls (of the target)
    };
    const Case cases[] = {
        {"the directory's sync fails",
         Target::directory,
         {"inject=fsync:error=EIO"},
         1,
         renames + std::strerror(EIO) + "\n",
         0},
        {"the filesystem went read-only",
         Target::directory,
         {"inject=fsync:error=EROFS"},
         1,
         renames + std::strerror(EROFS) + "\n",
         0},
        {"the transcript file's sync fails alone",
         Target::transcript,
         {"inject=fsync:error=ENOSPC"},
         1,
         transcript + std::strerror(ENOSPC) + "\n",
         0},
        {"the transcript's filesystem went read-only",
         Target::transcript,
         {"inject=fsync:error=EROFS"},
         1,
         transcript + std::strerror(EROFS) + "\n",
         0},
        {"no sync of a file or directory: the filesystem's instead",
         Target::any,
         {"inject=fsync:error=EINVAL"},
         0,
         "",
         2},
        {"no sync of any kind",
         Target::any,
         {"inject=fsync:error=EINVAL", "inject=syncfs:error=EINVAL"},
         1,
         renames + std::strerror(EINVAL) + "\n" + transcript + std::strerror(EINVAL) + "\n",
         2},
        {"the filesystem's sync instead finds it read-only",
         Target::directory,
         {"inject=fsync:error=EINVAL", "inject=syncfs:error=EROFS"},
         1,
         renames + std::strerror(EROFS) + "\n",
         1},
    };
    const std::string directory = path("");
    const std::string transcript_file = path("transcript.out");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.filesystem_syncs > 0 && portable_posix_build()) {
            std::printf("%s: skipped: the filesystem's sync is Linux's syncfs, which this build "
                        "does without\n",
                        c.name);
            continue;
        }
        make_frames(1000, 1998);
        ToolRun::Options options;
        options.with_terminal = false;
        options.standard_output = transcript_file;
        std::vector<std::string> expressions = {"trace=fsync,syncfs"};
        expressions.insert(expressions.end(), c.injections.begin(), c.injections.end());
        options.wrapper =
            under_strace(expressions, log(),
                         c.target == Target::directory ? directory.substr(0, directory.size() - 1)
                         : c.target == Target::transcript ? transcript_file
                                                          : "");
        auto run = start({"1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), c.status);
        const std::string expected = expected_transcript(1000);
        EXPECT_TRUE(same_bytes(read_file(transcript_file),
                               c.status == 0 ? expected : without_koniec(expected)));
        // Not made durable, but under their new names now: the end says both.
        EXPECT_EQ(run->errors(), c.errors + summary_line(999, 0, 0, ""));
        EXPECT_EQ(calls_in_log(log(), "syncfs"), c.filesystem_syncs) << read_file(log());
        expect_renamed(1000);
        remove_files();
    }
}

// A transcript on the frames' own filesystem, where the directory's sync is
// what commits the renames, is synced first, so that one commit holds both;
// the directory is synced all the same, after it.
TEST_F(Faulted, TheTranscriptBesideTheFramesIsSyncedFirst) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's statfs types cannot tell the filesystems whose "
                        "renames the directory's sync commits";
    struct statfs filesystem;
    ASSERT_EQ(statfs(path("").c_str(), &filesystem), 0);
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    if (type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != BTRFS_SUPER_MAGIC &&
        type != TMPFS_MAGIC && type != F2FS_SUPER_MAGIC)
        GTEST_SKIP() << "the test's directory is on a filesystem (type 0x" << std::hex << type
                     << ") whose renames the directory's sync alone does not commit";
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.with_terminal = false;
    options.standard_output = path("transcript.out");
    options.wrapper = under_strace({"trace=fsync,syncfs"}, log());
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0) << run->errors();
    std::vector<std::string> syncs;
    std::istringstream lines(read_file(log()));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find("sync");
        if (call != std::string::npos)
            syncs.push_back(
                line.substr(line.rfind(' ', call) + 1, line.find(')') - line.rfind(' ', call)));
    }
    ASSERT_EQ(syncs.size(), 2u) << read_file(log());
    EXPECT_EQ(syncs[0], "fsync(1)");
    EXPECT_NE(syncs[1].find("fsync("), std::string::npos);
    EXPECT_NE(syncs[1], "fsync(1)");
    EXPECT_TRUE(same_bytes(read_file(path("transcript.out")), expected_transcript(1000)));
    expect_renamed(1000);
}

// A run that renamed nothing has nothing of its own to make durable: a
// filesystem that says it cannot sync is no failure there.
TEST_F(Faulted, ARunThatRenamedNothingHasNothingToSync) {
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(path(three_digit_name(frame)), frame_contents(frame));
    const std::string directory = path("");
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace({"trace=fsync", "inject=fsync:error=EROFS"}, "/dev/null",
                                   directory.substr(0, directory.size() - 1));
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(),
              "renumber: all 999 frames are already under their new names: nothing to rename\n" +
                  summary_line(0, 999, 0, ""));
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
}

// A real ext4 mounted errors=remount-ro that meets an error after the
// renames and before their sync: the kernel remounts it read-only, and the
// renames never reach the disk. The run is no success: no "koniec", exit 1,
// and the reason said.
TEST(ReadOnlyRemount, AFilesystemGoneReadOnlyBeforeTheSyncIsNoSuccess) {
    if (windows_build())
        GTEST_SKIP() << "a Windows build under wine syncs no Linux filesystem itself";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to loop-mount an ext4 image";
    if (std::system("command -v mkfs.ext4 >/dev/null && command -v findmnt >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.ext4 or findmnt is not installed (Debian packages e2fsprogs "
                        "util-linux)";
    Ext4Image ext4;
    if (!ext4.why_not.empty())
        GTEST_SKIP() << ext4.why_not;
    // The frames at the filesystem's root, so that the harness's files
    // beside their folder stay on a filesystem that keeps working.
    const std::string frames = ext4.at;
    ASSERT_EQ(rmdir((frames + "/lost+found").c_str()), 0);
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(frames + "/" + four_digit_name(frame), frame_contents(frame));
    sync();
    const std::string hold = ext4.scratch + "/hold";
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    // The run's first sync, the directory's, waits until the test lets it go.
    options.wrapper = with_calls_on_cue({"RENUMBER_HOLD=fsync 1 " + hold});
    ToolRun run(frames, {"1000"}, options);
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(60));
    int release = -1;
    while ((release = open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline && !run.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(release, 0) << "the run never reached its sync: " << run.errors();
    write_file(ext4.trigger, "a failing disk");
    EXPECT_EQ(write(release, "x", 1), 1);
    close(release);
    EXPECT_EQ(exited_with(run.wait_for_end()), 1) << run.errors();
    EXPECT_EQ(run.errors(),
              "renumber: cannot make the renames durable: " + std::string(std::strerror(EROFS)) +
                  "\n" + summary_line(999, 0, 0, ""));
    EXPECT_TRUE(same_bytes(run.transcript(), without_koniec(expected_transcript(1000))));
}

// A filesystem whose type cannot be read, or is none the tool knows, gets
// the safest of the rules: a sync of the filesystem after every rename (and
// at the end), said once.
TEST_F(Faulted, AFilesystemItCannotTellGetsASyncAfterEveryRename) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's statfs types asks no filesystem its type";
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper =
        under_strace({"trace=fstatfs,statfs,syncfs", "inject=fstatfs,statfs:error=EIO"}, log());
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_EQ(run->errors(), "renumber: cannot tell the working directory's filesystem: " +
                                 std::string(std::strerror(EIO)) +
                                 " (each rename is synced before the next)\n" +
                                 summary_line(999, 0, 0, ""));
    EXPECT_EQ(calls_in_log(log(), "syncfs"), 1000) << read_file(log());
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

TEST_F(Faulted, AFilesystemOfATypeItDoesNotKnowGetsASyncAfterEveryRename) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's statfs types asks no filesystem its type";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a ramfs";
    // ramfs: a filesystem of the kernel's that the tool's table leaves out.
    const std::string at = directory_ + "/ramfs";
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
    if (mount("ramfs", at.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(at + "/" + four_digit_name(frame), frame_contents(frame));
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace({"trace=syncfs"}, log());
    int status, syncs;
    std::string errors;
    {
        ToolRun run(at, {"1000"}, options);
        status = exited_with(run.wait_for_end());
        errors = run.errors();
        syncs = calls_in_log(log(), "syncfs");
    }
    const bool renamed = read_file(at + "/ramka998.bin") == frame_contents(1998);
    umount2(at.c_str(), MNT_DETACH);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "renumber: the working directory's filesystem (type 0x858458f6) is not one "
                      "the tool knows: each rename is synced before the next\n" +
                          summary_line(999, 0, 0, ""));
    EXPECT_EQ(syncs, 1000);
    EXPECT_TRUE(renamed);
}

// A call that did its work but reported a failure, as when a network
// filesystem loses the reply: the tool looks at both names before it
// decides, so the frame counts as what it is, nothing is said of a frame
// that was renamed, and the run keeps its way. The kernel's no-replace
// rename is made to fail as a filesystem without it does, and the links
// too where the case is about the check way.
TEST_F(Faulted, ACallThatDidItsWorkButReportedFailureCountsAsDone) {
    struct Case {
        const char *name;
        bool without_links;
        const char *reported; // RENUMBER_REPORT_FAILURE
        int check_renames;    // renameat calls, the check way's
    };
    const Case cases[] = {
        {"a link made, reported as an I/O error", false, "linkat 1 5", 0},
        {"a link made, reported as a missing frame", false, "linkat 1 2", 0},
        {"a link made, reported as a timeout", false, "linkat 3 110", 0},
        {"an old name removed, reported as an I/O error", false, "unlinkat 1 5", 0},
        {"an old name removed, reported as a stale handle", false, "unlinkat 2 116", 0},
        {"a checked rename made, reported as an I/O error", true, "renameat 1 5", 999},
        {"a checked rename made, reported as a timeout", true, "renameat 500 110", 999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        std::vector<std::string> expressions = {"trace=renameat2,linkat,renameat",
                                                "inject=renameat2:error=EINVAL"};
        if (c.without_links)
            expressions.push_back("inject=linkat:error=EOPNOTSUPP");
        ToolRun::Options options;
        options.with_terminal = false;
        options.wrapper = under_strace(expressions, log());
        for (const std::string &word :
             with_calls_on_cue({"RENUMBER_REPORT_FAILURE=" + std::string(c.reported)}, true))
            options.wrapper.push_back(word);
        auto run = start({"1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->errors(), error_lines(summary_line(999, 0, 0, "")));
        EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
        EXPECT_EQ(calls_in_log(log(), "renameat"), c.check_renames) << c.reported;
        expect_renamed(1000);
        remove_files();
    }
}

// The check of the directory's rights that fails for a reason that is no
// refusal says so as what it is, before the key, and neither the real run
// nor the dry run takes it for a refusal; one cut short by a signal is made
// again.
TEST_F(Faulted, ARightsCheckThatFailsIsNoRefusal) {
    struct Case {
        const char *name;
        const char *injection;
        bool dry_run;
        std::string said;
    };
    const std::string unchecked = "renumber: cannot check whether this directory's names may be "
                                  "changed: ";
    const std::string dry = "renumber: dry run: nothing will be renamed\n";
    const Case cases[] = {
        {"an I/O error", "inject=faccessat,faccessat2:error=EIO", false,
         unchecked + std::strerror(EIO) + "\n"},
        {"no memory, in a dry run", "inject=faccessat,faccessat2:error=ENOMEM", true,
         dry + unchecked + std::strerror(ENOMEM) + "\n"},
        {"a stale handle, in a dry run", "inject=faccessat,faccessat2:error=ESTALE", true,
         dry + unchecked + std::strerror(ESTALE) + "\n"},
        {"a signal", "inject=faccessat,faccessat2:error=EINTR:when=1", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        ToolRun::Options options;
        options.with_terminal = false;
        options.wrapper = under_strace({"trace=faccessat,faccessat2", c.injection});
        std::vector<std::string> arguments = {"1000"};
        if (c.dry_run)
            arguments.insert(arguments.begin(), "--dry-run");
        auto run = start(arguments, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->errors(),
                  c.said + (c.dry_run ? "renumber: all 999 frames would be under their new names\n"
                                      : summary_line(999, 0, 0, "")));
        if (c.dry_run) {
            EXPECT_EQ(read_file(path("ramka1000.bin")), frame_contents(1000));
        } else {
            expect_renamed(1000);
        }
        remove_files();
    }
}

// The dry run asks the directory's rights, its filesystem and the user once
// for the whole run, and each frame only what is the frame's own: its flags,
// one ioctl a frame.
TEST_F(Faulted, TheDryRunAsksTheDirectoryOnce) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper =
        under_strace({"trace=faccessat,faccessat2,fstatfs,statfs,geteuid,ioctl"}, log());
    auto run = start({"--dry-run", "1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0) << run->errors();
    EXPECT_LE(calls_in_log(log(), "faccessat") + calls_in_log(log(), "faccessat2"), 4);
    EXPECT_LE(calls_in_log(log(), "fstatfs") + calls_in_log(log(), "statfs"), 4);
    EXPECT_LE(calls_in_log(log(), "geteuid"), 2);
    EXPECT_LT(calls_in_log(log(), "ioctl"), 2 * 999);
    EXPECT_EQ(read_file(path("ramka1000.bin")), frame_contents(1000));
}

// The survey before the key reads the directory of an ordinary size once
// rather than looking each frame's names up: a rerun of a finished folder
// makes no lookup a frame before its renames. A transcript sent to a file
// has a name looked up, to tell whether it is that file, only where the read
// could not tell: where the filesystem does not keep its files' numbers in
// its directories, each name that is there.
TEST_F(Faulted, TheSurveyReadsAnOrdinaryDirectoryOnce) {
    if (portable_posix_build())
        GTEST_SKIP() << "its count is of the no-replace rename's run, which a build without "
                        "Linux's calls does not make";
    struct statfs filesystem;
    ASSERT_EQ(statfs(path("").c_str(), &filesystem), 0);
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    const bool numbers_kept = type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC ||
                              type == BTRFS_SUPER_MAGIC || type == TMPFS_MAGIC;
    struct Case {
        const char *title;
        std::string output;
        int lookups_before_the_key; // a frame
    };
    const Case cases[] = {
        {"transcript to /dev/null", "/dev/null", 0},
        {"transcript to a file beside the frames", path("transcript.out"), numbers_kept ? 0 : 1},
    };
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(path(three_digit_name(frame)), frame_contents(frame));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ToolRun::Options options;
        options.with_terminal = false;
        options.standard_output = c.output;
        options.wrapper = under_strace({"trace=newfstatat,statx,renameat2"}, log());
        auto run = start({"1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), 1);
        EXPECT_EQ(run->errors(),
                  "renumber: all 999 frames are already under their new names: nothing to "
                  "rename\n" +
                      summary_line(0, 999, 0, ""));
        // Each failed rename looks its new name up, to count the frame: one
        // lookup a frame after the key.
        EXPECT_EQ(calls_in_log(log(), "renameat2"), 999);
        const int lookups = calls_in_log(log(), "newfstatat") + calls_in_log(log(), "statx");
        EXPECT_GE(lookups, (1 + c.lookups_before_the_key) * 999);
        EXPECT_LT(lookups, (1 + c.lookups_before_the_key) * 999 + 20);
    }
}

// In a directory of more names than a read of it pays for, the checks
// before the key look each name up once, shared by the survey and the check
// that the transcript's file is no frame: a rerun of a finished folder makes
// two lookups a frame before the key (its old name missing, its new one
// there) and one after its failed rename, to count it; fresh frames two
// before the key and none after.
TEST_F(Faulted, TheChecksBeforeTheKeyLookEachNameUpOnce) {
    if (portable_posix_build())
        GTEST_SKIP() << "its count is of the no-replace rename's run, which a build without "
                        "Linux's calls does not make";
    struct Case {
        const char *title;
        bool finished;
        int lookups_a_frame;
    };
    const Case cases[] = {{"a finished folder", true, 3}, {"fresh frames", false, 2}};
    for (int i = 0; i < 5000; ++i)
        write_file(path("other" + std::to_string(i) + ".dat"), "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        if (c.finished) {
            for (int frame = 1000; frame <= 1998; ++frame)
                write_file(path(three_digit_name(frame)), frame_contents(frame));
        } else {
            make_frames(1000, 1998);
        }
        ToolRun::Options options;
        options.with_terminal = false;
        options.wrapper = under_strace({"trace=newfstatat,statx,renameat2"}, log());
        auto run = start({"1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), c.finished ? 1 : 0) << run->errors();
        EXPECT_EQ(calls_in_log(log(), "renameat2"), 999);
        const int lookups = calls_in_log(log(), "newfstatat") + calls_in_log(log(), "statx");
        EXPECT_GE(lookups, c.lookups_a_frame * 999);
        EXPECT_LT(lookups, c.lookups_a_frame * 999 + 20);
        expect_renamed(1000);
        for (int frame = 1000; frame <= 1998; ++frame)
            ASSERT_EQ(unlink(path(three_digit_name(frame)).c_str()), 0);
    }
}

// A frame the survey before the key cannot look up is said, with the
// reason, rather than left out of what it warns of. The survey looks names
// up one by one in a directory of more names than a read of it pays for.
TEST_F(Faulted, TheSurveysOwnFailuresAreSaid) {
    make_frames(1000, 1998);
    for (int i = 0; i < 5000; ++i)
        write_file(path("other" + std::to_string(i) + ".dat"), "");
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace({"trace=newfstatat", "inject=newfstatat:error=EIO"}, "/dev/null",
                                   "ramka1500.bin");
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_EQ(run->errors(), "renumber: 1 frame of the range cannot be looked up before the key "
                             "(ramka1500.bin: " +
                                 std::string(std::strerror(EIO)) + ")\n" +
                                 summary_line(999, 0, 0, ""));
    expect_renamed(1000);
}

// The search for a missing frame's name in another letter case reads the
// directory; where that read fails, the failure is said with its reason,
// not taken for "no such name".
TEST_F(Faulted, TheLetterCaseSearchsOwnFailuresAreSaid) {
    make_frames(1000, 1998);
    ASSERT_EQ(unlink(path("ramka1500.bin").c_str()), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper = under_strace({"trace=getdents64", "inject=getdents64:error=EIO"});
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(),
              "renumber: cannot read this directory for frames' names in another letter case: " +
                  std::string(std::strerror(EIO)) +
                  "\nrenumber: rename ramka1500.bin to ramka500.bin: " + std::strerror(ENOENT) +
                  "\n" + summary_line(998, 0, 1, "ramka1500.bin"));
    expect_renamed(1000, {1500});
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
                  summary_line(996, 1, 2, "ramka1000.bin"));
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
    // The check is the last look-up of that name: the ones before the key
    // (whether the transcript goes there, what will fail) come first.
    int check = 0;
    for (int nth = 1; occurrence_in_log(log(), "newfstatat", "\"ramka002.bin\"", nth) > 0; ++nth)
        check = occurrence_in_log(log(), "newfstatat", "\"ramka002.bin\"", nth);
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
                                 summary_line(998, 0, 1, "ramka1002.bin"));
    EXPECT_EQ(read_file(path("ramka002.bin")), "another file");
    EXPECT_EQ(read_file(path("ramka1002.bin")), frame_contents(1002));
    expect_renamed(1000, {1002});
}

// A frame under both names as one file whose proof cannot be made stays under
// both, and the reason is the lookup's own.
TEST_F(Faulted, AProofThatCannotBeMadeSaysWhy) {
    if (portable_posix_build())
        GTEST_SKIP() << "the proof made to fail here is statx's, which this build does without";
    make_frames(1000, 1998);
    ASSERT_EQ(link(path("ramka1000.bin").c_str(), path("ramka000.bin").c_str()), 0);
    ToolRun::Options options;
    options.with_terminal = false;
    options.wrapper =
        under_strace({"trace=statx", "inject=statx:error=EIO"}, "/dev/null", "ramka000.bin");
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(),
              "renumber: rename ramka1000.bin to ramka000.bin: " + std::string(std::strerror(EIO)) +
                  "\n" + summary_line(998, 0, 1, "ramka1000.bin"));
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
                  " (working without the lock that keeps a second run out)\n" +
                  summary_line(999, 0, 0, ""));
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    EXPECT_EQ(calls_in_log(trace, "sync"), 1) << read_file(trace);
    unlink(trace.c_str());
    expect_renamed(1000);
}

// The dry run reads the flags of plain files and directories alone: opening
// a FIFO would end its writer's pipe, and a device node is not the tool's.
TEST_F(Faulted, TheDryRunOpensNoFrameThatIsNotAFile) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's inode flags opens no frame to read them";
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

// Faults from outside in the middle of a run: whatever happens, every frame
// is still there exactly once, under its old or its new name, intact.
using Faults = Run;

TEST_F(Faults, KilledMidRunLosesNoFrame) {
    if (windows_build())
        GTEST_SKIP() << "killing wine's process kills wine, not a Windows program's rename";
    // Ten of the delays drawn anew each run; RENUMBER_KILL_SEED=N draws a
    // failed run's again.
    const char *const given = std::getenv("RENUMBER_KILL_SEED");
    const unsigned long seed = given ? std::strtoul(given, nullptr, 10)
                                     : static_cast<unsigned long>(std::random_device()());
    std::printf("the delays' seed: RENUMBER_KILL_SEED=%lu\n", seed);
    SCOPED_TRACE("RENUMBER_KILL_SEED=" + std::to_string(seed));
    std::mt19937 draw(static_cast<std::mt19937::result_type>(seed));
    std::vector<int> delays_us = {0, 0, 100, 300, 1000, 3000};
    for (int i = 0; i < 10; ++i)
        delays_us.push_back(std::uniform_int_distribution<int>(0, 29999)(draw));
    // The kills that came after the first rename and before the last.
    int mid_run = 0;
    for (int delay : delays_us) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us after the first rename");
        make_frames(1000, 1998);
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        run->type("x");
        // The delay counts from the first rename, whenever the run comes to
        // it, so that the kills fall among the renames.
        const std::string first_new_name = path(three_digit_name(1000));
        const auto deadline =
            std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(10));
        struct stat info;
        while (lstat(first_new_name.c_str(), &info) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(lstat(first_new_name.c_str(), &info), 0) << "no rename began";
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        run->send_signal(SIGKILL);
        EXPECT_EQ(exited_with(run->wait_for_end()), -1000 - SIGKILL);
        std::map<std::string, std::string> files = snapshot(directory_);
        // Renamed by a link and an unlink, the frame in flight may be under
        // both names as one file; a rerun finishes it.
        int under_both = 0;
        for (int frame = 1000; frame <= 1998; ++frame) {
            struct stat old_info, new_info;
            if (portable_posix_build() &&
                lstat(path(four_digit_name(frame)).c_str(), &old_info) == 0 &&
                lstat(path(three_digit_name(frame)).c_str(), &new_info) == 0 &&
                old_info.st_ino == new_info.st_ino) {
                ++under_both;
                files.erase(three_digit_name(frame));
            }
        }
        EXPECT_LE(under_both, 1);
        EXPECT_EQ(files.size(), 999u);
        int renamed = 0;
        for (int frame = 1000; frame <= 1998; ++frame) {
            const size_t under_old = files.count(four_digit_name(frame));
            const size_t under_new = files.count(three_digit_name(frame));
            ASSERT_EQ(under_old + under_new, 1u) << frame;
            renamed += static_cast<int>(under_new);
            EXPECT_EQ(files[under_old ? four_digit_name(frame) : three_digit_name(frame)],
                      frame_contents(frame));
        }
        std::printf("killed %d us after the first rename: %d of 999 frames renamed\n", delay,
                    renamed);
        mid_run += renamed > 0 && renamed < 999 ? 1 : 0;
        remove_files();
    }
    EXPECT_GT(mid_run, 0) << "no kill fell among the renames";
}

TEST_F(Faults, ADirectoryItMayNotWriteChangesNothing) {
    if (windows_build())
        GTEST_SKIP() << "wine maps a Unix directory's permissions to no Windows access right";
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    ASSERT_EQ(chmod(directory_.c_str(), 0555), 0);
    ToolRun::Options options;
    // Root may write anywhere: the run drops to nobody, and nobody cannot
    // open root's terminal, so it runs without one.
    options.with_terminal = geteuid() != 0;
    options.as_nobody = geteuid() == 0;
    ToolCopy copy(options);
    auto run = start({"1000"}, options);
    if (options.with_terminal) {
        ASSERT_TRUE(run->waits_at_first_key());
        run->type("x");
        ASSERT_TRUE(run->waits_at_last_key());
        run->type("x");
    }
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    // Said once before the key, and then frame by frame.
    std::string failures = "renumber: this directory's names may not be changed: " +
                           std::string(std::strerror(EACCES)) + " (every rename will fail)\n";
    for (int frame = 1000; frame <= 1004; ++frame)
        failures += "renumber: rename " + four_digit_name(frame) + " to " +
                    three_digit_name(frame) + ": " + std::strerror(EACCES) + "\n";
    failures += "renumber: ... and 994 more frames: " + std::string(std::strerror(EACCES)) + "\n";
    EXPECT_TRUE(same_bytes(run->errors(), failures + summary_line(0, 0, 999, "ramka1000.bin")));
    EXPECT_EQ(snapshot(directory_), before);
}

} // namespace
