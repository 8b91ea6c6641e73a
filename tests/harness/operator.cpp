/*
 * Plays the person at the keyboard for one run of the tool: it waits for the run to reach a state,
 * types keys or sends signals, and collects the exit status. Keys go in and the screen's text
 * comes out through master_, while slave_ serves to look at the terminal's settings and unread
 * input. The waits are polling loops, and those on the run itself measure from started_, so that
 * successive waits share one deadline instead of getting a fresh one. Many of them call finished()
 * on each turn, which reaps the process and can also launch the program again.
 */
#include "oracle.h"
#include "tool_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// How long a run may take on an idle machine, before the machine's slowness.
const auto run_deadline_idle = std::chrono::seconds(60);

std::chrono::steady_clock::duration run_deadline() {
    return scaled_limit(run_deadline_idle);
}

} // namespace

// Polls without blocking. waitpid gives the pid just once, so the result is kept in finished_ and
// status_, and later calls do not wait for a pid that is already reaped. While the process is not
// yet a child of this one, waitpid fails and the answer stays false.
bool ToolRun::finished() {
    // An orphaned tool may not have come to this process yet.
    if (!finished_ && waitpid(waited_, &status_, WNOHANG) == waited_)
        finished_ = true;
    if (finished_ && wine_failed_to_start()) {
        const std::string said = errors().substr(0, 200);
        if (launches_ > 1) {
            std::printf("wine could not start the program, twice: %s\n", said.c_str());
            return true;
        }
        std::printf("wine could not start the program, so once more: %s\n", said.c_str());
        release();
        finished_ = false;
        // Text from the failed start is dropped, so that prompts counted later belong to the new
        // launch alone.
        terminal_output_.clear();
        launch();
        return finished();
    }
    return finished_;
}

bool ToolRun::terminal_in_key_mode() const {
    termios now;
    return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON);
}

// True once the transcript ends with the given text, not merely contains it. False means that the
// run ended or the deadline passed; press_at_both_waits tells the two apart by asking finished()
// again.
bool ToolRun::waits_after(const std::string &shown) {
    while (std::chrono::steady_clock::now() - started_ < run_deadline()) {
        if (finished())
            return false;
        std::string out = transcript();
        // Wine's console switches the terminal to key mode only once a key
        // arrives, so there the transcript alone tells.
        if ((windows_build() || terminal_in_key_mode()) && out.size() >= shown.size() &&
            out.compare(out.size() - shown.size(), shown.size(), shown) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A line end alone would also match between frames. Each frame puts a dot in the transcript and
// the range line has none, so the absence of a dot places the run before its first frame.
bool ToolRun::waits_at_first_key() {
    return waits_after("\r\n") && transcript().find('.') == std::string::npos;
}

bool ToolRun::waits_at_last_key() {
    return waits_after("koniec");
}

int ToolRun::press_at_both_waits(const std::string &key) {
    // The comma operator types the first key only after the first wait was seen, and then looks
    // for the second wait. A key sent earlier would not show that the tool really waited.
    if (!waits_at_first_key() || (type(key), !waits_at_last_key())) {
        // What the tool did instead, for whoever reads the failure.
        if (finished())
            std::printf("the tool ended before its wait, with status %d, saying: %s\n",
                        exited_with(status_), errors().substr(0, 300).c_str());
        return did_not_wait;
    }
    type(key);
    return exited_with(wait_for_end());
}

int ToolRun::press_at_both_waits_unseen() {
    if (windows_build()) {
        while (!terminal_in_key_mode()) {
            if (finished() || std::chrono::steady_clock::now() - started_ > run_deadline())
                return did_not_wait;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Both keys go in one write, as this branch does not look for a second prompt between
        // them.
        type("xy");
        return exited_with(wait_for_end());
    }
    if (!shows_prompts(1))
        return did_not_wait;
    type("x");
    if (!shows_prompts(2))
        return did_not_wait;
    type("y");
    return exited_with(wait_for_end());
}

// Counts over all the terminal has shown since the launch, so 2 means that the second prompt has
// come, not two more. Key mode is required too, since a prompt may be drawn before the terminal is
// ready for single keys.
bool ToolRun::shows_prompts(int count) {
    // The literal is in two pieces because a hexadecimal escape takes every hex digit after it:
    // written together, the 7 would become part of the escape.
    const std::string saved_cursor = "\x1b"
                                     "7";
    while (std::chrono::steady_clock::now() - started_ < run_deadline()) {
        if (finished())
            return false;
        const std::string shown = terminal_shows();
        int drawn = 0;
        for (size_t at = shown.find(saved_cursor); at != std::string::npos;
             at = shown.find(saved_cursor, at + 1))
            ++drawn;
        if (drawn >= count && terminal_in_key_mode())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The whole output must equal the expected text. On a timeout the caller gets what was really
// shown, so its own comparison can report the difference.
std::string ToolRun::terminal_shows_in_time(const std::string &expected) {
    while (terminal_shows() != expected &&
           std::chrono::steady_clock::now() - started_ < run_deadline())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return terminal_output_;
}

void ToolRun::type(const std::string &keys) {
    // A short write counts as a failure too. The assertion leaves only this function, so the
    // caller goes on after it.
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// Takes what is ready and returns everything gathered so far, not just the new part. The zero
// timeout keeps it from blocking, and after hang_up the descriptor is -1, which poll ignores, so
// the earlier output still comes back.
std::string ToolRun::terminal_shows() {
    for (;;) {
        pollfd ready = {master_, POLLIN, 0};
        char bytes[4096];
        if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN))
            break;
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n <= 0)
            break;
        terminal_output_.append(bytes, static_cast<size_t>(n));
    }
    return terminal_output_;
}

void ToolRun::bring_to_foreground() {
    kill(waited_, SIGUSR2);
    while (tcgetpgrp(master_) != getpgid(tool_) &&
           std::chrono::steady_clock::now() - started_ < run_deadline())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ToolRun::take_terminal_back() {
    const pid_t holder = holder_ > 0 ? holder_ : waited_;
    kill(holder, SIGUSR1);
    // Done once the terminal says so (the master tells the slave's
    // foreground process group).
    while (tcgetpgrp(master_) != getpgid(holder) &&
           std::chrono::steady_clock::now() - started_ < run_deadline())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ToolRun::set_settings(const termios &settings) {
    tcsetattr(slave_, TCSANOW, &settings);
}

termios ToolRun::settings_now() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void ToolRun::hang_up() {
    close(master_);
    // The number may be given to another file once closed, so it must not be used again.
    master_ = -1;
}

void ToolRun::send_signal(int signal_number) {
    kill(tool_, signal_number);
}

bool ToolRun::stops() {
    const std::string stat_path = "/proc/" + std::to_string(tool_) + "/stat";
    while (std::chrono::steady_clock::now() - started_ < run_deadline()) {
        if (finished())
            return false;
        // The state is the field after the parenthesised command name.
        const std::string stat = read_file(stat_path);
        // The command name may itself hold parentheses and spaces, hence the search from the end:
        // in "42 (a) b) T 1" the last ") " leads to T. T is a stopped process, t one stopped by a
        // tracer.
        const size_t name_end = stat.rfind(") ");
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            (stat[name_end + 2] == 'T' || stat[name_end + 2] == 't'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Returns the raw wait status, or -1 at the deadline. Callers pass it through exited_with, where
// Linux's encoding turns that -1 into -1127, apart from every real exit status.
int ToolRun::wait_for_end() {
    while (!finished()) {
        if (std::chrono::steady_clock::now() - started_ > run_deadline())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The reader of standard output has written all it will.
    if (reader_ > 0) {
        waitpid(reader_, nullptr, 0);
        // Marks the reader as reaped, so that a second call does not wait for it again.
        reader_ = -1;
    }
    return status_;
}

bool ToolRun::read_all_typed() {
    while (std::chrono::steady_clock::now() - started_ < run_deadline()) {
        if (finished())
            return false;
        // Starts at -1 so that a failed ioctl is not taken for an empty queue.
        int waiting = -1;
        if (ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int ToolRun::unread_keys() const {
    // A canonical terminal counts whole lines only: a key without Enter
    // that came after the tool put canonical mode back would count as none.
    // Counted with canonical mode off for a moment, then put back as it was.
    termios now;
    const bool known = tcgetattr(slave_, &now) == 0;
    if (known) {
        termios counting = now;
        counting.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        // TCSANOW changes the mode at once and keeps the unread input, which a flushing change
        // would throw away before it is counted.
        tcsetattr(slave_, TCSANOW, &counting);
    }
    int count = -1;
    ioctl(slave_, FIONREAD, &count);
    if (known)
        tcsetattr(slave_, TCSANOW, &now);
    return count;
}

bool ToolRun::settings_restored() const {
    // Wine's console puts them back in a process of its own, a moment after
    // the program ends: given a while, on a loaded machine a long one.
    const auto deadline =
        std::chrono::steady_clock::now() +
        scaled_limit(windows_build() ? std::chrono::seconds(3) : std::chrono::seconds(0));
    // The settings are compared before the clock is looked at, so even a limit of zero gets one
    // full check. Control flags and line speeds are not part of the comparison.
    for (;;) {
        termios now;
        if (tcgetattr(slave_, &now) == 0 && now.c_iflag == settings_before_.c_iflag &&
            now.c_oflag == settings_before_.c_oflag && now.c_lflag == settings_before_.c_lflag &&
            std::memcmp(now.c_cc, settings_before_.c_cc, sizeof now.c_cc) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ToolRun::put_back_settings() {
    tcsetattr(slave_, TCSANOW, &settings_before_);
}

tcflag_t ToolRun::output_flags_before() const {
    return settings_before_.c_oflag;
}

tcflag_t ToolRun::output_flags_now() const {
    termios now;
    tcgetattr(slave_, &now);
    return now.c_oflag;
}
