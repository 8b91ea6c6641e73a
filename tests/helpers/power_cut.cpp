// Cuts the power under a command as it runs: once a file has left a
// directory, and a given number of nanoseconds later, it suspends and
// resumes a device-mapper device whose inactive table drops every write
// (dm-flakey with drop_writes), so that nothing written from then on reaches
// the disk. A program, not dmsetup from the script, so that the cut comes
// microseconds after that moment rather than a process start later.
// Usage: power_cut DEVICE DIRECTORY NAME NANOSECONDS COMMAND...
// It prints whether the command was still running at the cut ("running" or
// "ended"), then kills it. With DEVICE "-" it cuts nothing, lets the command
// end, and prints the nanoseconds from NAME's leaving to the command's end.
// The command runs in DIRECTORY in a session of its own, with /dev/null as
// its standard input and outputs. Linux only (built by
// tests/filesystems/run.sh where it needs it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool dm_suspend(const char *device, bool suspend) {
    const int control = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return false;
    dm_ioctl request{};
    request.version[0] = DM_VERSION_MAJOR;
    request.data_size = sizeof request;
    request.data_start = sizeof request;
    std::snprintf(request.name, sizeof request.name, "%s", device);
    // Without freezing the filesystem, which would write it all out first.
    request.flags = suspend ? DM_SUSPEND_FLAG | DM_SKIP_LOCKFS_FLAG : 0;
    const bool done = ioctl(control, DM_DEV_SUSPEND, &request) == 0;
    close(control);
    return done;
}

void nap() {
    const timespec pause{0, 20000};
    nanosleep(&pause, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: power_cut DEVICE DIRECTORY NAME NANOSECONDS COMMAND...\n");
        return 2;
    }
    const char *device = argv[1];
    const bool measure = std::strcmp(device, "-") == 0;
    const int directory = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        std::perror(argv[2]);
        return 2;
    }
    const long long delay = std::atoll(argv[4]);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (fchdir(directory) != 0 || null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setsid();
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    while (faccessat(directory, argv[3], F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        nap();
    }
    const long long gone = now_ns();
    if (measure) {
        if (!ended)
            waitpid(child, &status, 0);
        std::printf("%lld\n", now_ns() - gone);
        return 0;
    }
    while (now_ns() - gone < delay) {
        if (!ended && waitpid(child, &status, WNOHANG) == child)
            ended = true;
    }
    if (!dm_suspend(device, true) || !dm_suspend(device, false)) {
        std::fprintf(stderr, "power_cut: %s: %s\n", device, std::strerror(errno));
        kill(child, SIGKILL);
        return 1;
    }
    if (!ended && waitpid(child, &status, WNOHANG) == child)
        ended = true;
    std::puts(ended ? "ended" : "running");
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return 0;
}
