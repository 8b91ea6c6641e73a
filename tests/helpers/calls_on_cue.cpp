// Preloaded into the tool by the tests (LD_PRELOAD): one of its calls on the
// frames and the directory made to do its work and then report a failure,
// as when the reply of a network filesystem's server is lost, or held until
// the test lets it go on, so that the test can change the filesystem under
// a run at a known point. Both count the tool's own calls of the function,
// which are the same in every run.
//
// RENUMBER_REPORT_FAILURE="linkat 1 5": the 1st linkat is made, and then
// reported as failed with errno 5 (renameat2 is the tool's syscall of it).
// RENUMBER_HOLD="fsync 1 /path/fifo": before the 1st fsync is made, the tool
// opens the FIFO and waits for a byte from it.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The errno `function`'s `call`th call is to report after it was made, or 0.
int failure_to_report(const char *function, int call) {
    const char *setting = std::getenv("RENUMBER_REPORT_FAILURE");
    char name[32];
    int nth = 0, reason = 0;
    if (!setting || std::sscanf(setting, "%31s %d %d", name, &nth, &reason) != 3 ||
        std::strcmp(name, function) != 0 || nth != call)
        return 0;
    return reason;
}

void hold_if_asked(const char *function, int call) {
    const char *setting = std::getenv("RENUMBER_HOLD");
    char name[32], fifo[4096];
    int nth = 0;
    if (!setting || std::sscanf(setting, "%31s %d %4095s", name, &nth, fifo) != 3 ||
        std::strcmp(name, function) != 0 || nth != call)
        return;
    const int held = open(fifo, O_RDONLY | O_CLOEXEC);
    char byte;
    while (held >= 0 && read(held, &byte, 1) < 0 && errno == EINTR)
        ;
    if (held >= 0)
        close(held);
}

// The call's own result, or -1 with the failure to report once it is made.
int as_reported(const char *function, int call, int result) {
    const int reason = failure_to_report(function, call);
    if (reason == 0)
        return result;
    errno = reason;
    return -1;
}

template <typename Function> Function real(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int linkat(int old_directory, const char *old_name, int new_directory,
                      const char *new_name, int flags) {
    static int calls = 0;
    static const auto next = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    hold_if_asked("linkat", ++calls);
    return as_reported("linkat", calls,
                       next(old_directory, old_name, new_directory, new_name, flags));
}

extern "C" int unlinkat(int directory, const char *name, int flags) {
    static int calls = 0;
    static const auto next = real<int (*)(int, const char *, int)>("unlinkat");
    hold_if_asked("unlinkat", ++calls);
    return as_reported("unlinkat", calls, next(directory, name, flags));
}

extern "C" int renameat(int old_directory, const char *old_name, int new_directory,
                        const char *new_name) {
    static int calls = 0;
    static const auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    hold_if_asked("renameat", ++calls);
    return as_reported("renameat", calls, next(old_directory, old_name, new_directory, new_name));
}

extern "C" int fsync(int descriptor) {
    static int calls = 0;
    static const auto next = real<int (*)(int)>("fsync");
    hold_if_asked("fsync", ++calls);
    return as_reported("fsync", calls, next(descriptor));
}

// The tool makes its no-replace rename through syscall(); every other
// number goes on untouched.
extern "C" long syscall(long number, ...) {
    static int calls = 0;
    static const auto next = real<long (*)(long, ...)>("syscall");
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long &argument : a)
        argument = va_arg(arguments, long);
    va_end(arguments);
    const long result = next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
#ifdef SYS_renameat2
    if (number == SYS_renameat2) {
        const int reason = failure_to_report("renameat2", ++calls);
        if (reason != 0) {
            errno = reason;
            return -1;
        }
    }
#endif
    return result;
}
