// Preloaded into the tool by the tests (LD_PRELOAD): makes one of its calls
// that read or set the terminal's settings fail, which no terminal can be
// made to do on cue. RENUMBER_FAIL_TERMINAL="tcsetattr 4 5" fails the 4th
// call of tcsetattr with errno 5; the count is the tool's own calls, which
// are the same in every run, unlike the calls the system makes around them.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <termios.h>

namespace {

bool fails_now(const char *function, int call) {
    const char *setting = std::getenv("RENUMBER_FAIL_TERMINAL");
    char name[32];
    int nth = 0, reason = 0;
    if (!setting || std::sscanf(setting, "%31s %d %d", name, &nth, &reason) != 3 ||
        std::strcmp(name, function) != 0 || nth != call)
        return false;
    errno = reason;
    return true;
}

template <typename Function> Function real(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcgetattr(int fd, termios *settings) {
    static int calls = 0;
    static const auto next = real<int (*)(int, termios *)>("tcgetattr");
    return fails_now("tcgetattr", ++calls) ? -1 : next(fd, settings);
}

extern "C" int tcsetattr(int fd, int when, const termios *settings) {
    static int calls = 0;
    static const auto next = real<int (*)(int, int, const termios *)>("tcsetattr");
    return fails_now("tcsetattr", ++calls) ? -1 : next(fd, when, settings);
}
