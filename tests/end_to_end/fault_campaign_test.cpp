// Every system call the tool makes on the frames, the directory and its
// output, made to fail in turn (strace's fault injection): at its first,
// second, middle and last call, and at every call on the first five frames,
// with the errors real systems give, on tmpfs (the atomic rename), bindfs
// (link and unlink), exfat-fuse (a check, then a rename) and sshfs to a
// local sshd (a link whose two names show other inode numbers, then a check
// and a rename), with taken names among the frames; and an --undo and a --dry-run of all frames,
// every sync failing also with EROFS and EINVAL, the two-step ways' calls
// doing their work and reporting a failure (a preloaded library, as a lost
// reply), and two faults in one run. After each fault: no frame lost or
// doubled, nothing else changed (by a dry run nothing at all), exit status 0
// and "koniec" only for all frames renamed and synced, every frame left
// behind named or counted, the transcript exact for what was written, and a
// rerun that finishes the job.
//
// RENUMBER_FAULTS=all tries every error at every point (hours); otherwise
// each point gets one error, in turn, so that all of them are tried on each
// filesystem. sshfs, whose calls are round trips, takes its fewer points
// only with RENUMBER_FAULTS=sshfs (or all).

#include "fixture.h"
#include "system_call_faults.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char *const errors[] = {
    "EIO",    "ENOSPC",    "EDQUOT", "EPERM",        "EACCES",     "EROFS",  "EBUSY",
    "EXDEV",  "EINTR",     "ENOMEM", "ENOLCK",       "EOPNOTSUPP", "ENOSYS", "EINVAL",
    "ESTALE", "ETIMEDOUT", "EMLINK", "ENAMETOOLONG", "EAGAIN",
};

// The calls the tool makes on files, its directory and its output; the
// loader's and the C library's own start-up calls come before the first
// thing the tool does (ignoring SIGPIPE) and are not counted.
const std::set<std::string> file_calls = {
    "openat", "close",     "flock",      "fstatfs", "statfs", "statx", "newfstatat",
    "fstat",  "renameat2", "renameat",   "rename",  "linkat", "link",  "unlinkat",
    "unlink", "fsync",     "fdatasync",  "syncfs",  "sync",   "write", "fcntl",
    "ioctl",  "faccessat", "faccessat2", "read",    "lseek",
};
const char start_of_the_tool[] = "rt_sigaction(SIGPIPE";

// A failed sync that another can stand for: a file or directory that the
// filesystem cannot sync as such is synced with the whole filesystem. Any
// other failing sync of a run that renamed frames (EROFS from a filesystem
// gone read-only among them) has lost the renames.
// The whole system's sync() answers its caller nothing, so its failure is
// none that the tool could see or say.
bool another_sync_stands_for(const std::string &call, const std::string &error) {
    return (call == "fsync" && (error == "EINVAL" || error == "EOPNOTSUPP" || error == "ENOSYS")) ||
           call == "sync";
}

bool said_not_durable(const std::string &errors) {
    return errors.find("cannot make the renames durable") != std::string::npos ||
           errors.find("cannot make the transcript durable") != std::string::npos;
}

bool is_sync(const std::string &call) {
    return call == "fsync" || call == "fdatasync" || call == "syncfs" || call == "sync";
}

// The frames of the fixture, and the run made there. With taken names:
// another file at the new name of 1002, frame 1003 already under both names
// (where there are hard links), frame 1004 already under its new name alone.
// An undo starts from all frames under their three-digit names and puts them
// back; a dry run starts from all frames under their old names and must
// leave them so.
struct Fixture {
    const char *name;
    bool taken_names;
    bool undo = false;
    bool dry_run = false;
};

const Fixture clean = {"all frames", false};
const Fixture taken = {"taken names", true};
const Fixture undo = {"an undo of all frames", false, true};
const Fixture dry_run = {"a dry run of all frames", false, false, true};

std::vector<std::string> arguments_of(const Fixture &fixture) {
    if (fixture.undo)
        return {"--undo", "1000"};
    if (fixture.dry_run)
        return {"--dry-run", "1000"};
    return {"1000"};
}

// A frame's name before the run and the one it is to get.
std::string name_before(const Fixture &fixture, int frame) {
    return fixture.undo ? three_digit_name(frame) : four_digit_name(frame);
}
std::string name_after(const Fixture &fixture, int frame) {
    return fixture.undo ? four_digit_name(frame) : three_digit_name(frame);
}

// The frames that standard error says were not renamed: each one its
// "rename OLD to NEW:" line names, and those that follow the last one named
// in a row of one reason, which its "... and N more frames" line counts.
std::set<int> frames_said_not_renamed(const Fixture &fixture, const std::string &errors) {
    std::map<std::string, int> frame_named;
    for (int frame = 1000; frame <= 1998; ++frame)
        frame_named[name_before(fixture, frame)] = frame;
    std::set<int> said;
    int last_named = 0;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        const std::string rename = "renumber: rename ", more = "renumber: ... and ";
        if (line.compare(0, rename.size(), rename) == 0) {
            const size_t to = line.find(" to ", rename.size());
            const auto named = frame_named.find(line.substr(rename.size(), to - rename.size()));
            if (to != std::string::npos && named != frame_named.end()) {
                last_named = named->second;
                said.insert(last_named);
            }
        } else if (line.compare(0, more.size(), more) == 0 && last_named > 0) {
            const int counted = std::atoi(line.c_str() + more.size());
            for (int frame = last_named + 1; frame <= last_named + counted; ++frame)
                said.insert(frame);
            last_named += counted;
        }
    }
    return said;
}

// The errors the preloaded library reports for a call that did its work.
const std::map<std::string, int> reported_errors = {
    {"EIO", EIO}, {"ETIMEDOUT", ETIMEDOUT}, {"ESTALE", ESTALE}, {"EINTR", EINTR}};
const std::string another_file = "another file\n";

struct Filesystem {
    const char *name;
    bool hard_links;
    // Mounts it on `at`, with files of its own in `scratch` and the loop
    // device it takes (if any) in `loop`: "" or why it cannot be mounted here.
    std::string (*mount)(const std::string &at, const std::string &scratch, std::string &loop);
    // Where, under `scratch`, the files lie as another filesystem shows them,
    // when the mounted one gives two names of one file other inode numbers;
    // two names are one file there. Empty where it shows them as they are.
    const char *beneath = "";
    // Each run takes seconds (sshfs, a round trip a call), so that even a
    // few points take minutes: it is tried only with RENUMBER_FAULTS=sshfs
    // (as CI does) or all. With sshfs, only a run of all frames is faulted,
    // at its calls on the first two frames (the first linked, the second
    // checked and renamed) and at the end's syncs, and at the first call of
    // each that does its work and reports a failure; with all, everything.
    bool slow = false;
};

std::string run(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? "" : command + " failed";
}

std::string mount_tmpfs(const std::string &at, const std::string &, std::string &) {
    return mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m") == 0
               ? ""
               : std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

std::string mount_bindfs(const std::string &at, const std::string &scratch, std::string &) {
    if (std::system("command -v bindfs >/dev/null") != 0)
        return "bindfs is not installed (Debian package bindfs)";
    const std::string under = scratch + "/under";
    mkdir(under.c_str(), 0755);
    return run("bindfs '" + under + "' '" + at + "'");
}

// exfat-fuse wants a block device: the image through a loop device.
std::string mount_exfat_fuse(const std::string &at, const std::string &scratch, std::string &loop) {
    if (std::system("command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat "
                    ">/dev/null") != 0)
        return "exfat-fuse or mkfs.exfat is not installed (Debian packages exfat-fuse "
               "exfatprogs)";
    const std::string image = scratch + "/exfat.img";
    std::string failed = run("truncate -s 64M '" + image + "' && mkfs.exfat '" + image + "'");
    if (!failed.empty())
        return failed;
    FILE *attach = popen(("losetup -f --show '" + image + "'").c_str(), "r");
    char device[64] = "";
    if (!attach || !std::fgets(device, sizeof device, attach))
        failed = "no loop device for the image";
    if (attach)
        pclose(attach);
    if (!failed.empty())
        return failed;
    loop.assign(device, std::strcspn(device, "\n"));
    return run("mount.exfat-fuse '" + loop + "' '" + at + "'");
}

// A local sshd on 127.0.0.1, for sshfs: its keys, configuration, process
// id and log in `scratch`/ssh, on a port that was free a moment before.
// "" once it answers, or why it does not.
std::string start_sshd(const std::string &scratch, int *port) {
    if (std::system("command -v sshfs >/dev/null && test -x /usr/sbin/sshd && command -v "
                    "ssh-keygen >/dev/null") != 0)
        return "sshfs or sshd is not installed (Debian packages sshfs openssh-server)";
    const std::string ssh = scratch + "/ssh";
    mkdir(ssh.c_str(), 0700);
    mkdir("/run/sshd", 0755);
    std::string failed =
        run("ssh-keygen -q -t ed25519 -N '' -f '" + ssh + "/host_key' && ssh-keygen -q -t " +
            "ed25519 -N '' -f '" + ssh + "/client_key' && cp '" + ssh + "/client_key.pub' '" + ssh +
            "/authorized_keys'");
    if (!failed.empty())
        return failed;
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return std::string("no free port on 127.0.0.1: ") + std::strerror(errno);
    close(probe);
    *port = ntohs(address.sin_port);
    write_file(ssh + "/sshd_config",
               "Port " + std::to_string(*port) + "\nListenAddress 127.0.0.1\nHostKey " + ssh +
                   "/host_key\nAuthorizedKeysFile " + ssh +
                   "/authorized_keys\nPermitRootLogin prohibit-password\n"
                   "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                   "StrictModes no\nSubsystem sftp internal-sftp\nPidFile " +
                   ssh + "/sshd.pid\n");
    failed = run("/usr/sbin/sshd -f '" + ssh + "/sshd_config' -E '" + ssh + "/log'");
    if (!failed.empty())
        return failed;
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(10));
    for (;;) {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        const bool answers = client >= 0 && connect(client, reinterpret_cast<sockaddr *>(&address),
                                                    sizeof address) == 0;
        if (client >= 0)
            close(client);
        if (answers)
            return "";
        if (std::chrono::steady_clock::now() > deadline)
            return "the local sshd does not answer on port " + std::to_string(*port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// sshfs of a folder of this machine through the local sshd, with `options`;
// the sshd is stopped with the mount (Mounted).
std::string mount_sshfs_with(const std::string &options, const std::string &at,
                             const std::string &scratch) {
    int port = 0;
    const std::string why = start_sshd(scratch, &port);
    if (!why.empty())
        return why;
    const std::string under = scratch + "/under";
    mkdir(under.c_str(), 0755);
    return run("sshfs " + options + " -p " + std::to_string(port) + " -o 'IdentityFile=" + scratch +
               "/ssh/client_key' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
               "BatchMode=yes -o LogLevel=ERROR 'root@127.0.0.1:" +
               under + "' '" + at + "'");
}

std::string mount_sshfs(const std::string &at, const std::string &scratch, std::string &) {
    return mount_sshfs_with("", at, scratch);
}
// sshfs showing a symbolic link as the file it points to.
std::string mount_sshfs_following_links(const std::string &at, const std::string &scratch,
                                        std::string &) {
    return mount_sshfs_with("-o follow_symlinks", at, scratch);
}

// A filesystem mounted in a temporary folder for as long as it lives.
class Mounted {
  public:
    explicit Mounted(const Filesystem &filesystem) {
        char pattern[] = "/tmp/renumber-faults-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_not_ = std::strerror(errno);
            return;
        }
        scratch_ = pattern;
        at_ = scratch_ + "/mount";
        mkdir(at_.c_str(), 0755);
        why_not_ = filesystem.mount(at_, scratch_, loop_);
        mounted_ = why_not_.empty();
    }
    ~Mounted() {
        if (mounted_ && umount(at_.c_str()) != 0)
            umount2(at_.c_str(), MNT_DETACH);
        if (!loop_.empty())
            run("losetup -d '" + loop_ + "'");
        // The sshd that start_sshd started, by the process id it wrote.
        std::ifstream server(scratch_ + "/ssh/sshd.pid");
        int sshd = 0;
        if (!scratch_.empty() && server >> sshd && sshd > 1)
            kill(sshd, SIGTERM);
        if (!scratch_.empty())
            std::system(("rm -rf '" + scratch_ + "'").c_str());
    }
    const std::string &why_not() const {
        return why_not_;
    }
    const std::string &at() const {
        return at_;
    }
    const std::string &scratch() const {
        return scratch_;
    }

  private:
    std::string scratch_, at_, why_not_, loop_;
    bool mounted_ = false;
};

// One fault: the `nth` call of `call` (counted from the process's start, as
// strace counts) fails with `error`; where `second_call` is set, a second
// fault in the same run. A reported fault is a call that does its work and
// then reports the error (through the preloaded library, `nth` counted
// among the tool's own calls).
struct FaultPoint {
    std::string call;
    int nth;
    std::string error;
    const Fixture *fixture;
    bool reported = false;
    std::string second_call = "";
    int second_nth = 0;
    std::string second_error = "";
};

// A call and its error from a strace line that says it was injected.
std::pair<std::string, std::string> call_and_error(const std::string &line) {
    const size_t start = line.find_first_not_of("0123456789 ");
    const size_t paren = line.find('(', start);
    const size_t result = line.rfind("= -1 ");
    if (start == std::string::npos || paren == std::string::npos || result == std::string::npos)
        return {"", ""};
    const size_t error = result + 5;
    return {line.substr(start, paren - start), line.substr(error, line.find(' ', error) - error)};
}

// What a clean run's trace says: for each call, how many the start-up made
// and at which of the tool's own calls (counted from 1) the first five
// frames are touched.
struct CallCounts {
    std::map<std::string, int> before_the_tool, of_the_tool;
    std::map<std::string, std::set<int>> on_the_first_frames, on_the_first_two;
};

bool mentions_first_frames(const std::string &line, int last = 1004) {
    for (int frame = 1000; frame <= last; ++frame)
        if (line.find("\"" + four_digit_name(frame) + "\"") != std::string::npos ||
            line.find("\"" + three_digit_name(frame) + "\"") != std::string::npos)
            return true;
    return false;
}

CallCounts count_calls(const std::string &log) {
    CallCounts counts;
    std::ifstream in(log);
    bool tool_started = false;
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of("0123456789 ");
        const size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos)
            continue;
        const std::string call = line.substr(start, paren - start);
        if (line.compare(start, sizeof start_of_the_tool - 1, start_of_the_tool) == 0)
            tool_started = true;
        if (!file_calls.count(call))
            continue;
        if (!tool_started) {
            ++counts.before_the_tool[call];
            continue;
        }
        const int nth = ++counts.of_the_tool[call];
        if (mentions_first_frames(line))
            counts.on_the_first_frames[call].insert(nth);
        if (mentions_first_frames(line, 1001))
            counts.on_the_first_two[call].insert(nth);
    }
    return counts;
}

class FaultCampaign {
  public:
    FaultCampaign(const Filesystem &filesystem, const Mounted &mounted)
        : filesystem_(filesystem), frames_(mounted.at() + "/frames"), scratch_(mounted.scratch()),
          log_(mounted.scratch() + "/trace"),
          all_errors_(std::getenv("RENUMBER_FAULTS") &&
                      std::string(std::getenv("RENUMBER_FAULTS")) == "all") {}

    void run_all() {
        std::vector<FaultPoint> points = choose_points();
        ASSERT_FALSE(points.empty());
        std::map<std::string, std::pair<int, int>> tried_and_broken;
        std::map<std::string, int> not_reached;
        for (const FaultPoint &point : points) {
            std::vector<std::string> broken;
            const bool reached = try_point(point, broken);
            auto &[tried, failed] = tried_and_broken[point.call];
            ++tried;
            if (!reached)
                ++not_reached[point.call];
            if (!broken.empty()) {
                ++failed;
                std::string said;
                for (const std::string &what : broken)
                    said += "\n  " + what;
                const std::string second = point.second_call.empty()
                                               ? ""
                                               : " and " + point.second_call + " call " +
                                                     std::to_string(point.second_nth) +
                                                     " failing with " + point.second_error;
                ADD_FAILURE() << filesystem_.name << ": " << point.call << " call " << point.nth
                              << (point.reported ? " done but reported as " : " failing with ")
                              << point.error << second << " (" << point.fixture->name
                              << "):" << said;
            }
        }
        for (const auto &[call, counts] : tried_and_broken)
            std::printf("%s: %-11s %3d points tried, %d broken%s\n", filesystem_.name, call.c_str(),
                        counts.first, counts.second,
                        not_reached[call]
                            ? (", " + std::to_string(not_reached[call]) + " not reached").c_str()
                            : "");
    }

  private:
    void make_fixture(const Fixture &fixture) {
        std::system(("rm -rf '" + frames_ + "'").c_str());
        ASSERT_EQ(mkdir(frames_.c_str(), 0755), 0);
        for (int frame = 1000; frame <= 1998; ++frame)
            write_file(path(name_before(fixture, frame)), frame_contents(frame));
        if (!fixture.taken_names)
            return;
        write_file(path("ramka002.bin"), another_file);
        if (filesystem_.hard_links) {
            ASSERT_EQ(link(path("ramka1003.bin").c_str(), path("ramka003.bin").c_str()), 0);
        }
        ASSERT_EQ(rename(path("ramka1004.bin").c_str(), path("ramka004.bin").c_str()), 0);
    }

    std::string path(const std::string &name) const {
        return frames_ + "/" + name;
    }
    // A name where its file's identity and bytes are judged (the folder for
    // ""); beneath a filesystem that shows them otherwise, which reading
    // there leaves as it is, and which is quicker to read than sshfs.
    std::string judged(const std::string &name) const {
        return *filesystem_.beneath ? scratch_ + "/" + filesystem_.beneath + "/frames/" + name
                                    : path(name);
    }

    std::vector<FaultPoint> choose_points() {
        std::vector<FaultPoint> points;
        size_t next_error = 0;
        const auto error_in_turn = [&]() {
            return std::string(errors[next_error++ % (sizeof errors / sizeof errors[0])]);
        };
        const bool few = filesystem_.slow && !all_errors_;
        for (const Fixture *fixture : {&clean, &taken, &undo, &dry_run}) {
            if (few && fixture != &clean)
                continue;
            make_fixture(*fixture);
            // Each point starts from the same files.
            fixture_files_[fixture] = snapshot(judged(""));
            ToolRun::Options options;
            options.with_terminal = false;
            options.wrapper = under_strace({}, log_);
            ToolRun traced(frames_, arguments_of(*fixture), options);
            EXPECT_EQ(exited_with(traced.wait_for_end()), fixture->taken_names ? 1 : 0)
                << traced.errors();
            const CallCounts counts = count_calls(log_);
            for (const auto &[call, made] : counts.of_the_tool) {
                std::set<int> at = {1, 2, (made + 1) / 2, made};
                const auto first_frames = counts.on_the_first_frames.find(call);
                // The first five frames' calls are tried with the taken names,
                // which stand among them; the rest with all frames there, where
                // exit status 0 is right. An undo and a dry run get the middle
                // call of each (and the first and last with every error).
                if (fixture->taken_names) {
                    at.clear();
                    if (first_frames != counts.on_the_first_frames.end())
                        at = first_frames->second;
                }
                if (fixture->undo || fixture->dry_run)
                    at = all_errors_ ? std::set<int>{1, (made + 1) / 2, made}
                                     : std::set<int>{(made + 1) / 2};
                if (few) {
                    const auto first_two = counts.on_the_first_two.find(call);
                    at = first_two != counts.on_the_first_two.end() ? first_two->second
                                                                    : std::set<int>{};
                    if (is_sync(call))
                        at.insert(made);
                }
                const int offset =
                    counts.before_the_tool.count(call) ? counts.before_the_tool.at(call) : 0;
                for (int nth : at) {
                    if (nth < 1 || nth > made)
                        continue;
                    std::vector<std::string> chosen;
                    if (all_errors_)
                        chosen.assign(std::begin(errors), std::end(errors));
                    else
                        chosen.push_back(error_in_turn());
                    // Every sync also fails as a filesystem gone read-only and as
                    // one without that sync.
                    for (const char *also : {"EROFS", "EINVAL"})
                        if (is_sync(call) &&
                            std::find(chosen.begin(), chosen.end(), also) == chosen.end())
                            chosen.push_back(also);
                    for (const std::string &error : chosen)
                        points.push_back({call, offset + nth, error, fixture});
                }
            }
            if (fixture != &clean)
                continue;
            // Calls of the two-step ways that do their work and report a
            // failure, as a lost reply does. The kernel's no-replace rename
            // is left out: the filesystems that have it lose no reply.
            for (const char *call : {"linkat", "unlinkat", "renameat"}) {
                const auto made = counts.of_the_tool.find(call);
                if (made == counts.of_the_tool.end())
                    continue;
                int turn = 0;
                for (int nth : few ? std::set<int>{1} : std::set<int>{1, (made->second + 1) / 2})
                    for (const char *error : {"EIO", "ETIMEDOUT", "ESTALE", "EINTR"})
                        if (all_errors_ || turn++ % 2 == static_cast<int>(nth % 2))
                            points.push_back({call, nth, error, fixture, true});
            }
            if (few)
                continue;
            // Two faults in one run: the first rename call failing, then the
            // first sync; a rename call in the middle cut short by a signal,
            // then the transcript's middle write failing.
            const auto first_sync = counts.of_the_tool.count("syncfs") ? "syncfs" : "fsync";
            for (const char *call : {"renameat2", "linkat", "unlinkat", "renameat"}) {
                const auto made = counts.of_the_tool.find(call);
                if (made == counts.of_the_tool.end())
                    continue;
                const int offset =
                    counts.before_the_tool.count(call) ? counts.before_the_tool.at(call) : 0;
                const auto offset_of = [&](const std::string &other) {
                    return counts.before_the_tool.count(other) ? counts.before_the_tool.at(other)
                                                               : 0;
                };
                if (counts.of_the_tool.count(first_sync))
                    points.push_back({call, offset + 1, "EIO", fixture, false, first_sync,
                                      offset_of(first_sync) + 1, "EROFS"});
                if (counts.of_the_tool.count("write"))
                    points.push_back(
                        {call, offset + (made->second + 1) / 2, "EINTR", fixture, false, "write",
                         offset_of("write") + (counts.of_the_tool.at("write") + 1) / 2, "ENOSPC"});
            }
        }
        return points;
    }

    // Runs the tool with the fault, checks what it left, reruns it and checks
    // that the rerun finished the job. False when the fault was not reached.
    bool try_point(const FaultPoint &point, std::vector<std::string> &broken) {
        make_fixture(*point.fixture);
        const std::map<std::string, std::string> &before = fixture_files_[point.fixture];
        ToolRun::Options options;
        options.with_terminal = false;
        std::vector<std::string> expressions = {"trace=" + point.call};
        if (!point.second_call.empty())
            expressions[0] += "," + point.second_call;
        if (!point.reported)
            expressions.push_back("inject=" + point.call + ":error=" + point.error +
                                  ":when=" + std::to_string(point.nth));
        if (!point.second_call.empty())
            expressions.push_back("inject=" + point.second_call + ":error=" + point.second_error +
                                  ":when=" + std::to_string(point.second_nth));
        options.wrapper = under_strace(expressions, log_);
        if (point.reported) {
            // The sanitizers' runtime would refuse a library loaded before it.
            const char *sanitizer = std::getenv("ASAN_OPTIONS");
            options.wrapper.insert(options.wrapper.end(),
                                   {"env", "LD_PRELOAD=" CALLS_ON_CUE,
                                    "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                        ":verify_asan_link_order=0",
                                    "RENUMBER_REPORT_FAILURE=" + point.call + " " +
                                        std::to_string(point.nth) + " " +
                                        std::to_string(reported_errors.at(point.error))});
        }
        ToolRun faulted(frames_, arguments_of(*point.fixture), options);
        const int status = exited_with(faulted.wait_for_end());
        const std::vector<std::string> injected = injected_calls();
        const bool reached =
            point.reported ? calls_in_log(log_, point.call) >= point.nth : !injected.empty();
        check_frames(point, before, status, faulted.errors(), broken);
        check_transcript(point, injected, status, faulted.transcript(), faulted.errors(), broken);
        bool failed_sync = false;
        for (const std::string &line : injected) {
            const auto [call, error] = call_and_error(line);
            failed_sync = failed_sync || (is_sync(call) && !another_sync_stands_for(call, error));
        }
        if (status == 0 && failed_sync)
            broken.push_back("exit status 0 after a sync that failed");
        if (failed_sync && faulted.transcript().size() >= 6 &&
            faulted.transcript().compare(faulted.transcript().size() - 6, 6, "koniec") == 0)
            broken.push_back("\"koniec\" after a sync that failed");

        // The rerun is a real run of the same kind: after a dry run, the
        // renames themselves.
        ToolRun::Options plain;
        plain.with_terminal = false;
        Fixture rerun_of = *point.fixture;
        rerun_of.dry_run = false;
        ToolRun rerun(frames_, arguments_of(rerun_of), plain);
        const int rerun_status = exited_with(rerun.wait_for_end());
        check_finished(point, rerun_status, rerun.errors(), broken);
        return reached;
    }

    // The lines of the calls that failed: none when the run never made them.
    std::vector<std::string> injected_calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.find("(INJECTED)") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // Which names hold each frame's bytes, and whether two names are one file.
    void check_frames(const FaultPoint &point, const std::map<std::string, std::string> &before,
                      int status, const std::string &errors, std::vector<std::string> &broken) {
        std::map<std::string, std::string> files = snapshot(judged(""));
        if (status == 2 && files != before)
            broken.push_back("refused (exit status 2) but changed the directory");
        if (status != 0 && status != 1 && status != 2)
            broken.push_back("ended with status " + std::to_string(status) + ": " +
                             errors.substr(0, 200));
        // A dry run changes nothing, whatever fails.
        if (point.fixture->dry_run) {
            if (files != before)
                broken.push_back("a dry run changed the directory");
            return;
        }
        std::set<std::string> expected_names;
        const std::set<int> said_not_renamed = frames_said_not_renamed(*point.fixture, errors);
        int renamed_now = 0, left_behind = 0;
        for (int frame = 1000; frame <= 1998; ++frame) {
            const std::string old_name = name_before(*point.fixture, frame),
                              new_name = name_after(*point.fixture, frame);
            expected_names.insert(old_name);
            expected_names.insert(new_name);
            const bool other_file = point.fixture->taken_names && frame == 1002;
            const bool under_old =
                files.count(old_name) && files[old_name] == frame_contents(frame);
            const bool under_new =
                !other_file && files.count(new_name) && files[new_name] == frame_contents(frame);
            if (other_file && files[new_name] != another_file)
                broken.push_back("the other file at " + new_name + " was changed");
            if (!under_old && !under_new) {
                broken.push_back("frame " + std::to_string(frame) + " lost");
            } else if (under_old && under_new) {
                struct stat a, b;
                const bool one_file = stat(judged(old_name).c_str(), &a) == 0 &&
                                      stat(judged(new_name).c_str(), &b) == 0 &&
                                      a.st_ino == b.st_ino && a.st_dev == b.st_dev;
                if (!one_file)
                    broken.push_back("frame " + std::to_string(frame) + " doubled");
                else if (!(point.fixture->taken_names && frame == 1003 && status == 2) &&
                         !said_not_renamed.count(frame))
                    broken.push_back("frame " + std::to_string(frame) +
                                     " left under both names without a word");
            } else if (under_old) {
                ++left_behind;
                if (status != 2 && !said_not_renamed.count(frame))
                    broken.push_back("frame " + std::to_string(frame) +
                                     " left behind without a word");
            } else if (!(point.fixture->taken_names && frame == 1004)) {
                ++renamed_now;
            }
        }
        for (const auto &[name, contents] : files)
            if (!expected_names.count(name))
                broken.push_back("a file appeared: " + name);
        if (status == 0 && renamed_now != 999)
            broken.push_back("exit status 0 with " + std::to_string(renamed_now) +
                             " frames renamed");
        // Either the counts with the first frame that failed, or that all 999
        // are under their new names, with the counts where an earlier run
        // renamed some.
        const std::string summary = "renumber: 999 frames: ";
        const std::string all = "renumber: all 999 frames are under their ";
        const size_t counted = errors.rfind(summary), all_at = errors.rfind(all);
        const bool all_said =
            all_at != std::string::npos && (counted == std::string::npos || all_at > counted);
        const size_t at = all_said ? all_at : counted;
        int said_renamed = -1, said_already = -1, said_failed = -1;
        if (all_said) {
            said_failed = 0;
            const size_t line_end = errors.find('\n', all_at);
            const std::string line = errors.substr(all_at, line_end - all_at);
            if (std::sscanf(line.c_str() + all.size(), "%*s names: %d renamed now, %d already were",
                            &said_renamed, &said_already) != 2) {
                said_renamed = 999;
                said_already = 0;
            }
        } else if (at != std::string::npos) {
            std::sscanf(errors.c_str() + at + summary.size(),
                        "%d renamed now, %d already under their %*s names (their %*s names are "
                        "missing), %d failed otherwise",
                        &said_renamed, &said_already, &said_failed);
        }
        if (status == 0 && !all_said)
            broken.push_back("exit status 0 without the line that says all 999 frames are "
                             "under their new names: " +
                             errors.substr(0, 200));
        if (status == 1 && at == std::string::npos && (left_behind > 0 || renamed_now < 999) &&
            !said_not_durable(errors) &&
            errors.find("cannot write the transcript") == std::string::npos)
            broken.push_back("exit status 1 and no summary: " + errors.substr(0, 200));
        if (at != std::string::npos && said_renamed != renamed_now)
            broken.push_back("the summary says " + std::to_string(said_renamed) +
                             " renamed now, the directory shows " + std::to_string(renamed_now));
        if (at != std::string::npos && said_renamed + said_already + said_failed != 999)
            broken.push_back("the summary does not add up to 999: " + errors.substr(at, 200));
    }

    // The transcript is the whole one (without "koniec" where the renames
    // could not be made durable), or, where a write of it failed and the run
    // says so, the whole one with one stretch missing.
    void check_transcript(const FaultPoint &point, const std::vector<std::string> &injected,
                          int status, const std::string &transcript, const std::string &errors,
                          std::vector<std::string> &broken) {
        if (status == 2) {
            const std::string banner = "zakres ramek: 1000 - 2000\r\n";
            if (!transcript.empty() && transcript != banner)
                broken.push_back("refused, with a transcript of " +
                                 std::to_string(transcript.size()) + " bytes");
            return;
        }
        std::string whole = point.fixture->undo ? undo_transcript(1000) : expected_transcript(1000);
        if (said_not_durable(errors))
            whole.resize(whole.size() - std::string("koniec").size());
        if (transcript == whole)
            return;
        bool transcript_write = false;
        for (const std::string &line : injected)
            transcript_write = transcript_write || call_and_error(line).first == "write";
        transcript_write = transcript_write &&
                           std::any_of(injected.begin(), injected.end(), [](const std::string &l) {
                               return l.find("write(1,") != std::string::npos;
                           });
        if (!transcript_write) {
            broken.push_back("the transcript differs: " +
                             std::string(same_bytes(transcript, whole).message()));
            return;
        }
        if (errors.find("renumber: cannot write the transcript: ") == std::string::npos)
            broken.push_back("a write of the transcript failed without a word");
        size_t head = 0;
        while (head < transcript.size() && transcript[head] == whole[head])
            ++head;
        const size_t tail = transcript.size() - head;
        if (tail > whole.size() - head ||
            transcript.compare(head, tail, whole, whole.size() - tail, tail) != 0)
            broken.push_back("the transcript is not the whole one with one stretch missing");
    }

    // After the rerun every frame is under its new name alone, but the one
    // whose new name another file holds.
    void check_finished(const FaultPoint &point, int status, const std::string &errors,
                        std::vector<std::string> &broken) {
        std::map<std::string, std::string> files = snapshot(judged(""));
        for (int frame = 1000; frame <= 1998; ++frame) {
            const std::string old_name = name_before(*point.fixture, frame),
                              new_name = name_after(*point.fixture, frame);
            if (point.fixture->taken_names && frame == 1002) {
                if (files[old_name] != frame_contents(frame) || files[new_name] != another_file)
                    broken.push_back("after the rerun frame 1002 or the other file is changed");
                continue;
            }
            if (files.count(old_name) || files[new_name] != frame_contents(frame))
                broken.push_back("the rerun did not finish frame " + std::to_string(frame) + ": " +
                                 errors.substr(0, 300));
        }
        if (status != 0 && status != 1)
            broken.push_back("the rerun ended with status " + std::to_string(status));
    }

    const Filesystem &filesystem_;
    std::string frames_, scratch_, log_;
    bool all_errors_;
    std::map<const Fixture *, std::map<std::string, std::string>> fixture_files_;
};

const Filesystem filesystems[] = {
    {"tmpfs", true, mount_tmpfs},
    {"bindfs", true, mount_bindfs},
    {"exfat-fuse", false, mount_exfat_fuse},
    {"sshfs", true, mount_sshfs, "under", true},
};

// Named in the test's own name and its report by the filesystem alone.
void PrintTo(const Filesystem &filesystem, std::ostream *out) {
    *out << filesystem.name;
}

class SystemCallFaults : public ::testing::TestWithParam<Filesystem> {};

TEST_P(SystemCallFaults, NoFaultLosesAFrameOrPassesForSuccess) {
    const std::string why = why_calls_cannot_fail_here();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount the filesystem";
    const char *asked = std::getenv("RENUMBER_FAULTS");
    if (GetParam().slow &&
        !(asked && (std::string(asked) == "sshfs" || std::string(asked) == "all")))
        GTEST_SKIP() << GetParam().name
                     << " takes about 4 minutes (a round trip a call): "
                        "RENUMBER_FAULTS=sshfs tries it";
    Mounted mounted(GetParam());
    if (!mounted.why_not().empty())
        GTEST_SKIP() << mounted.why_not();
    FaultCampaign(GetParam(), mounted).run_all();
}

INSTANTIATE_TEST_SUITE_P(OnEachWay, SystemCallFaults, ::testing::ValuesIn(filesystems),
                         [](const ::testing::TestParamInfo<Filesystem> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The frames of a run in `frames` (made anew): each named in `old_names`
// under its old name, every other under its new one.
void make_frames(const std::string &frames, const std::set<int> &old_names) {
    std::system(("rm -rf '" + frames + "'").c_str());
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    for (int frame = 1000; frame <= 1998; ++frame)
        write_file(frames + "/" +
                       (old_names.count(frame) ? four_digit_name(frame) : three_digit_name(frame)),
                   frame_contents(frame));
}

// Standard error without the line that a FUSE filesystem's renames were
// handed to it.
std::string without_handed_line(const std::string &errors) {
    std::istringstream lines(errors);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find("renames were handed to the filesystem") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// On sshfs, which shows the two names of a linked file as other inode
// numbers: a frame that one failed unlink left under both names is finished
// by the rerun, by its same bytes; a frame under both names whose bytes
// differ is said and left as it is, by the run and by a rerun; and where
// sshfs shows a symbolic link as the file it points to, a link to the frame
// under its new name is no second name of it, and the frame is not lost.
TEST(SshfsFramesUnderBothNames, AreFinishedByTheirBytesOrLeft) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's statfs types cannot tell FUSE, whose inode "
                        "numbers are the ones that may lie";
    const std::string why = why_calls_cannot_fail_here();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount sshfs";
    const Filesystem &sshfs = filesystems[3];
    ASSERT_STREQ(sshfs.name, "sshfs");
    Mounted mounted(sshfs);
    if (!mounted.why_not().empty())
        GTEST_SKIP() << mounted.why_not();
    const std::string frames = mounted.at() + "/frames", log = mounted.scratch() + "/trace";
    const auto at = [&](const std::string &name) { return frames + "/" + name; };
    ToolRun::Options plain;
    plain.with_terminal = false;

    // One failed unlink: the first one, frame 1000's, after its link.
    make_frames(frames, {1000, 1001, 1002});
    ToolRun::Options traced = plain;
    traced.wrapper = under_strace({"trace=unlinkat", "inject=unlinkat:error=EIO:when=1"}, log);
    ToolRun failing(frames, {"1000"}, traced);
    EXPECT_EQ(exited_with(failing.wait_for_end()), 1);
    EXPECT_EQ(without_handed_line(failing.errors()),
              "renumber: rename ramka1000.bin to ramka000.bin: Input/output error (the frame is "
              "now under both names)\n" +
                  summary_line(2, 996, 1, "ramka1000.bin"));
    EXPECT_EQ(occurrence_in_log(log, "unlinkat", "\"ramka1000.bin\""), 1);
    std::map<std::string, std::string> files = snapshot(frames);
    EXPECT_EQ(files["ramka1000.bin"], frame_contents(1000));
    EXPECT_EQ(files["ramka000.bin"], frame_contents(1000));
    struct stat one, other;
    ASSERT_EQ(stat(at("ramka1000.bin").c_str(), &one), 0);
    ASSERT_EQ(stat(at("ramka000.bin").c_str(), &other), 0);
    EXPECT_NE(one.st_ino, other.st_ino) << "sshfs shows a linked file's names as one inode now";
    ToolRun rerun(frames, {"1000"}, plain);
    EXPECT_EQ(exited_with(rerun.wait_for_end()), 1);
    EXPECT_EQ(without_handed_line(rerun.errors()), summary_line(1, 998, 0, ""));
    files = snapshot(frames);
    EXPECT_EQ(files.count("ramka1000.bin"), 0u);
    EXPECT_EQ(files["ramka000.bin"], frame_contents(1000));
    EXPECT_EQ(files.size(), 999u);

    // Under both names with other bytes: the same size, and another size.
    struct Case {
        const char *what;
        std::string new_name_holds;
    } cases[] = {
        {"other bytes of the same size", std::string(frame_contents(1001).size(), 'x')},
        {"the same bytes and one more", frame_contents(1001) + "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make_frames(frames, {1001});
        write_file(at("ramka001.bin"), c.new_name_holds);
        for (int round = 0; round < 2; ++round) {
            ToolRun run(frames, {"1000"}, plain);
            EXPECT_EQ(exited_with(run.wait_for_end()), 1);
            EXPECT_EQ(without_handed_line(run.errors()),
                      "renumber: rename ramka1001.bin to ramka001.bin: File exists (the new name "
                      "holds other bytes than the old one: both are left)\n" +
                          summary_line(0, 998, 1, "ramka1001.bin"));
            files = snapshot(frames);
            EXPECT_EQ(files["ramka1001.bin"], frame_contents(1001));
            EXPECT_EQ(files["ramka001.bin"], c.new_name_holds);
            EXPECT_EQ(files.size(), 1000u);
        }
    }

    const Filesystem following = {"sshfs -o follow_symlinks", true, mount_sshfs_following_links,
                                  "under"};
    Mounted following_links(following);
    ASSERT_EQ(following_links.why_not(), "");
    const std::string beneath = following_links.scratch() + "/under/frames";
    make_frames(beneath, {1000});
    ASSERT_EQ(symlink("ramka1000.bin", (beneath + "/ramka000.bin").c_str()), 0);
    ASSERT_EQ(lstat((following_links.at() + "/frames/ramka000.bin").c_str(), &one), 0);
    EXPECT_TRUE(S_ISREG(one.st_mode)) << "sshfs shows the symbolic link as itself";
    ToolRun run(following_links.at() + "/frames", {"1000"}, plain);
    EXPECT_EQ(exited_with(run.wait_for_end()), 1);
    files = snapshot(beneath);
    const bool under_old = files["ramka1000.bin"] == frame_contents(1000);
    char target[64] = "";
    const bool still_a_link =
        readlink((beneath + "/ramka000.bin").c_str(), target, sizeof target) > 0;
    EXPECT_TRUE(under_old || (!still_a_link && files["ramka000.bin"] == frame_contents(1000)))
        << "frame 1000 lost: " << run.errors();
}

// On exfat-fuse and sshfs, where the run checks that a new name is free:
// frame 1000 under its old name, the rest already renamed, and the look-up
// of frame 1001's old name (gone) failing. Once, it is asked again and the frame
// counted as already renamed; every time, the look-up's reason is said and
// the frame counted failed; never "File exists".
TEST(AFailedLookUpOfTheOldName, IsSaidAsItselfAndCountedRight) {
    const std::string why = why_calls_cannot_fail_here();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount the filesystems";
    struct Case {
        const char *error;
        bool every_time;
        std::string errors; // without the summary
        int already, failed;
    } cases[] = {
        {"EIO", false, "", 998, 0},
        {"ESTALE", false, "", 998, 0},
        {"EINTR", false, "", 998, 0},
        {"EIO", true, "renumber: rename ramka1001.bin to ramka001.bin: Input/output error\n", 997,
         1},
        {"EACCES", true, "renumber: rename ramka1001.bin to ramka001.bin: Permission denied\n", 997,
         1},
    };
    for (const Filesystem &filesystem : filesystems) {
        if (filesystem.name != std::string("exfat-fuse") && filesystem.name != std::string("sshfs"))
            continue;
        SCOPED_TRACE(filesystem.name);
        Mounted mounted(filesystem);
        if (!mounted.why_not().empty()) {
            std::printf("%s: skipped: %s\n", filesystem.name, mounted.why_not().c_str());
            continue;
        }
        const std::string frames = mounted.at() + "/frames", log = mounted.scratch() + "/trace";
        ToolRun::Options options;
        options.with_terminal = false;
        // Which call on the name is the check's, from a run without faults:
        // the last look-up of that name.
        make_frames(frames, {1000});
        options.wrapper = under_strace({"trace=newfstatat"}, log, "ramka1001.bin");
        ToolRun clean(frames, {"1000"}, options);
        ASSERT_EQ(exited_with(clean.wait_for_end()), 1) << clean.errors();
        const int lookups = calls_in_log(log, "newfstatat");
        ASSERT_GT(lookups, 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.error) + (c.every_time ? " every time" : " once"));
            make_frames(frames, {1000});
            options.wrapper = under_strace(
                {"trace=newfstatat", "inject=newfstatat:error=" + std::string(c.error) + ":when=" +
                                         std::to_string(lookups) + (c.every_time ? "+" : "")},
                log, "ramka1001.bin");
            ToolRun run(frames, {"1000"}, options);
            EXPECT_EQ(exited_with(run.wait_for_end()), 1);
            EXPECT_EQ(without_handed_line(run.errors()),
                      c.errors +
                          summary_line(1, c.already, c.failed, c.failed ? "ramka1001.bin" : ""));
            std::ifstream trace(log);
            int injected = 0;
            for (std::string line; std::getline(trace, line);)
                if (line.find("(INJECTED)") != std::string::npos) {
                    ++injected;
                    EXPECT_NE(line.find("\"ramka1001.bin\""), std::string::npos) << line;
                }
            EXPECT_GT(injected, 0);
            std::map<std::string, std::string> files = snapshot(frames);
            EXPECT_EQ(files["ramka000.bin"], frame_contents(1000));
            EXPECT_EQ(files["ramka001.bin"], frame_contents(1001));
            EXPECT_EQ(files.size(), 999u);
        }
    }
}

// The end of a whole run: on a FUSE filesystem, whose program answers the
// syncs and may not pass them on (bindfs and sshfs do not), one line says
// that the renames were handed to the filesystem, and "koniec" ends the
// transcript as ever with exit status 0; on tmpfs nothing is said. A run
// that renamed nothing has handed nothing over.
TEST(TheEndOnEachFilesystem, SaysOnceWhereTheRenamesWereHandedToAProgram) {
    if (portable_posix_build())
        GTEST_SKIP() << "a build without Linux's statfs types cannot tell FUSE";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount the filesystems";
    const std::string handed = "renumber: the renames were handed to the filesystem, a FUSE "
                               "filesystem whose program may not pass syncs on to its disk\n";
    int tried = 0;
    for (const Filesystem &filesystem : filesystems) {
        SCOPED_TRACE(filesystem.name);
        Mounted mounted(filesystem);
        if (!mounted.why_not().empty()) {
            std::printf("%s: skipped: %s\n", filesystem.name, mounted.why_not().c_str());
            continue;
        }
        ++tried;
        const bool fuse = filesystem.name != std::string("tmpfs");
        const std::string frames = mounted.at() + "/frames";
        std::set<int> all;
        for (int frame = 1000; frame <= 1998; ++frame)
            all.insert(frame);
        struct Case {
            const char *what;
            std::set<int> old_names;
            int status;
            std::string errors;
        } cases[] = {
            {"a whole run", all, 0, (fuse ? handed : "") + summary_line(999, 0, 0, "")},
            {"one frame to rename", {1500}, 1, (fuse ? handed : "") + summary_line(1, 998, 0, "")},
            {"nothing to rename",
             {},
             1,
             "renumber: all 999 frames are already under their new names: nothing to rename\n" +
                 summary_line(0, 999, 0, "")},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            make_frames(frames, c.old_names);
            ToolRun::Options options;
            options.with_terminal = false;
            ToolRun run(frames, {"1000"}, options);
            EXPECT_EQ(exited_with(run.wait_for_end()), c.status);
            EXPECT_EQ(run.errors(), c.errors);
            EXPECT_TRUE(same_bytes(run.transcript(), expected_transcript(1000)));
            std::map<std::string, std::string> files = snapshot(frames);
            EXPECT_EQ(files.size(), 999u);
            for (int frame = 1000; frame <= 1998; frame += 499)
                EXPECT_EQ(files[three_digit_name(frame)], frame_contents(frame));
        }
    }
    if (tried == 0)
        GTEST_SKIP() << "no filesystem could be mounted here";
}

} // namespace
