/*
 * Builds the strace words that make chosen calls fail, and counts calls in the log of a traced
 * run, so that the position found in one run's log can pick the call to fail in a later run.
 */
#include "system_call_faults.h"

#include "tool_run.h"

#include <cstdlib>
#include <fstream>

std::string why_calls_cannot_fail_here() {
    if (windows_build())
        return "wine's own calls stand between strace and a Windows program's";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        return "strace is not installed (Debian package strace)";
    return "";
}

std::vector<std::string> under_strace(const std::vector<std::string> &expressions,
                                      const std::string &log, const std::string &path) {
    std::vector<std::string> words = {"strace", "-f", "--seccomp-bpf", "--quiet=all", "-o", log};
    // The leak checker of a sanitized build cannot work under a tracer.
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    // Put last because the later setting wins: a caller's detect_leaks=1 is overridden while its
    // other options are kept.
    words.insert(words.end(), {"-E", "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                         ":detect_leaks=0"});
    if (!path.empty())
        words.insert(words.end(), {"-P", path});
    for (const std::string &expression : expressions)
        words.insert(words.end(), {"-e", expression});
    words.push_back("--");
    return words;
}

namespace {

// Whether a strace line is a call of `call`: "PID call(" or "call(".
bool is_call(const std::string &line, const std::string &call) {
    // Skips the PID that -f adds; a "123 <... fsync resumed>" line then starts at "<" and is not
    // counted a second time.
    size_t start = line.find_first_not_of("0123456789 ");
    return start != std::string::npos && line.compare(start, call.size() + 1, call + "(") == 0;
}

} // namespace

int occurrence_in_log(const std::string &log, const std::string &call, const std::string &needle,
                      int nth) {
    std::ifstream in(log);
    int count = 0, found = 0;
    for (std::string line; std::getline(in, line);) {
        if (!is_call(line, call))
            continue;
        // Counts calls without the needle too, as when= does: for fsync lines holding a, b, b,
        // needle b with nth 2 gives 3.
        ++count;
        if (line.find(needle) != std::string::npos && ++found == nth)
            return count;
    }
    return 0;
}

int calls_in_log(const std::string &log, const std::string &call) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += is_call(line, call) ? 1 : 0;
    return count;
}
