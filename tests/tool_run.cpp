#include "tool_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

namespace {

// How long a run may take on an idle machine, before the machine's slowness.
const auto run_deadline_idle = std::chrono::seconds(60);

std::chrono::steady_clock::duration run_deadline() {
    return scaled_limit(run_deadline_idle);
}

// A fixed piece of work, and how long this machine took for it when idle.
double seconds_for_fixed_work() {
    const auto start = std::chrono::steady_clock::now();
    volatile unsigned long sum = 0;
    for (unsigned long i = 0; i < 20000000; ++i)
        sum = sum + i;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
const double idle_seconds_for_fixed_work = 0.02;

} // namespace

double machine_slowness() {
    static const double slowness = [] {
        double factor = 1;
        // The best of three, so that one preemption does not count.
        double fastest = seconds_for_fixed_work();
        for (int i = 0; i < 2; ++i)
            fastest = std::min(fastest, seconds_for_fixed_work());
        factor = std::max(factor, fastest / idle_seconds_for_fixed_work);
        // Waiting runnable processes slow every process of the tests alike.
        double load = 0;
        if (getloadavg(&load, 1) == 1)
            factor = std::max(factor, load / std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        if (const char *setting = std::getenv("RENUMBER_TEST_SLOWNESS"))
            factor *= std::max(1.0, std::atof(setting));
        return factor;
    }();
    return slowness;
}

std::chrono::steady_clock::duration scaled_limit(std::chrono::steady_clock::duration idle) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(idle *
                                                                           machine_slowness());
}

// The command that runs the tool: RENUMBER_TEST_COMMAND, words separated by
// spaces, when set (a wrapper, another build), otherwise the build's tool.
std::vector<std::string> tool_command() {
    const char *setting = std::getenv("RENUMBER_TEST_COMMAND");
    std::vector<std::string> words;
    std::istringstream in(setting && *setting ? setting : RENUMBER_BINARY);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::vector<std::string> runner_command() {
    std::vector<std::string> words = tool_command();
    words.pop_back();
    return words;
}

// A Windows build runs under wine, whose console differs from a terminal's
// line discipline in the ways the tests that ask for it say.
bool windows_build() {
    static const bool is_exe = [] {
        const std::string program = tool_command().back();
        return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
    }();
    return is_exe;
}

// True, after saying why, for a case of a table that wine cannot play.
std::string helper_beside_tool(const std::string &name, std::string *why_missing) {
    const std::string tool = tool_command().back();
    const std::string helper = tool.substr(0, tool.find_last_of('/') + 1) + name;
    if (access(helper.c_str(), R_OK) == 0)
        return helper;
    *why_missing = "no " + helper + " (the Windows build makes it with its tests)";
    return std::string();
}

bool skipped_under_wine(const char *name, const char *reason) {
    if (!windows_build() || !reason)
        return false;
    std::printf("skipped %s: %s\n", name, reason);
    return true;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string four_digit_name(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "ramka%04d.bin", frame);
    return name;
}

std::string three_digit_name(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "ramka%03d.bin", frame % 1000);
    return name;
}

std::string frame_contents(int frame) {
    return "frame " + std::to_string(frame) + "\n";
}

// Compares two byte strings and, when they differ, says where, without
// printing a whole transcript.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    auto around = [at](const std::string &bytes) {
        std::string shown;
        for (size_t i = at < 40 ? 0 : at - 40; i < bytes.size() && i < at + 40; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c < 32 || c > 126 ? "\\x%02x" : "%c", c);
            shown += escaped;
        }
        return shown;
    };
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
           << at << "\n  actual:   ..." << around(actual) << "...\n  expected: ..."
           << around(expected) << "...";
}

// Standard error is a text stream on Windows too, with CR LF line ends.
std::string error_lines(std::string text) {
    if (!windows_build())
        return text;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.insert(at, 1, '\r');
    return text;
}

// Every file of a directory with its contents (a symbolic link as "-> target").
std::map<std::string, std::string> snapshot(const std::string &directory) {
    std::map<std::string, std::string> files;
    std::string command = "cd '" + directory + "' && ls -A";
    FILE *list = popen(command.c_str(), "r");
    char line[512];
    while (list && std::fgets(line, sizeof line, list)) {
        std::string name(line, std::strcspn(line, "\n"));
        std::string path = directory + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[512];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            files[name] = "-> " + std::string(target, static_cast<size_t>(n > 0 ? n : 0));
        } else if (S_ISDIR(info.st_mode)) {
            files[name] = "<directory>";
        } else {
            files[name] = read_file(path);
        }
    }
    if (list)
        pclose(list);
    return files;
}

// The transcript of a whole run from first (0 to 9001, where every frame's
// names are its zero-padded number), written out from the tool's rules.
std::string expected_transcript(int first) {
    std::string out =
        "zakres ramek: " + std::to_string(first) + " - " + std::to_string(first + 1000) + "\r\n";
    int previous = 0;
    for (int frame = first; frame <= first + 998; ++frame) {
        if (frame - previous != 1)
            out += "error0\r\n";
        previous = frame;
        out += ".";
        if (frame < 1000)
            out += "error1\r\n";
        out += "nr ramki: " + four_digit_name(frame) + "\r\n";
        out += "nr ramki: " + three_digit_name(frame) + "\r\n";
        char text[16] = {};
        std::snprintf(text, sizeof text, "%.5g", static_cast<double>(frame));
        out += std::string(text) + "\r\n";
        for (int k = 0; k < 4; ++k)
            out += std::string(1, text[k]) + " [" + std::to_string(k) + "] \r\n";
    }
    return out + "koniec";
}

std::string summary_line(int renamed_now, int already_renamed, int failed_otherwise) {
    return "renumber: 999 frames: " + std::to_string(renamed_now) + " renamed now, " +
           std::to_string(already_renamed) +
           " already under their new names (their old names are missing), " +
           std::to_string(failed_otherwise) + " failed otherwise\n";
}

// An exit status as a number, a death by signal as -1000 - the signal.
int exited_with(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

namespace {

// Tells apart the output files of runs in one directory, started one after
// the other or side by side.
std::string run_number() {
    static int runs = 0;
    return std::to_string(++runs);
}

// Sets up the standard streams, the working directory, the user and the
// signal dispositions of the tool's process, and runs it.
[[noreturn]] void exec_tool(std::vector<char *> &argv, const std::string &directory,
                            const std::string &out_path, const std::string &err_path,
                            const ToolRun::Options &options) {
    // Standard input stays the terminal, as at an operator's console, unless
    // the run redirects it (or has no terminal).
    if (!options.standard_input.empty() || !options.with_terminal) {
        const char *from =
            options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str();
        int in = open(from, O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0)
            _exit(126);
    }
    const std::string &out_to =
        options.standard_output.empty() ? out_path : options.standard_output;
    int out = options.output_reader.empty()
                  ? open(out_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : 1;
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(directory.c_str()) != 0)
        _exit(126);
    if (options.output_on_the_terminal && dup2(0, 1) < 0)
        _exit(126);
    if (options.close_standard_output)
        close(1);
    if (options.close_standard_input)
        close(0);
    if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(125);
    if (windows_build() && !std::getenv("WINEDEBUG"))
        setenv("WINEDEBUG", "-all", 1);
    // As an operator's shell starts it, whatever this test inherited (a
    // background job ignores SIGINT and SIGQUIT).
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        signal(signal_number, SIG_DFL);
    for (int signal_number : options.ignored_signals)
        signal(signal_number, SIG_IGN);
    // A core dump would land among the frames.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit >= 0) {
        const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
        const rlimit file_size = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    }
    if (options.without_dev_tty &&
        (unshare(CLONE_NEWNS) != 0 ||
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0))
        _exit(no_namespace_here);
    if (options.open_files_limit >= 0) {
        const rlim_t limit = static_cast<rlim_t>(options.open_files_limit);
        const rlimit open_files = {limit, limit};
        setrlimit(RLIMIT_NOFILE, &open_files);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the standard streams, as a shell starts it: a limit on open
    // files is then the tool's alone.
    close_range(3, ~0U, 0);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Ends this process as the tool ended, so that a job's status reaches the
// test through the process that holds the terminal.
[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    kill(getpid(), WTERMSIG(status));
    _exit(255);
}

// What the holder of the terminal does on SIGUSR1: take it back, as a shell
// does when its foreground job ends.
void take_terminal(int) {
    int saved_errno = errno;
    tcsetpgrp(0, getpgrp());
    errno = saved_errno;
}

// The job the shell below runs, which SIGUSR2 brings to the foreground as
// the shell's fg does.
volatile pid_t job_of_the_shell = -1;

void give_terminal_to_the_job(int) {
    int saved_errno = errno;
    if (job_of_the_shell > 0) {
        tcsetpgrp(0, job_of_the_shell);
        kill(-job_of_the_shell, SIGCONT);
    }
    errno = saved_errno;
}

void take_terminal_on_request() {
    struct sigaction action = {};
    action.sa_handler = take_terminal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = give_terminal_to_the_job;
    sigaction(SIGUSR2, &action, nullptr);
}

// A job-control shell's part for a job: the tool in a process group of its
// own, in the terminal's foreground or not; its pid goes to `report`.
[[noreturn]] void run_as_job(bool in_foreground, int report, std::vector<char *> &argv,
                             const std::string &directory, const std::string &out_path,
                             const std::string &err_path, const ToolRun::Options &options) {
    signal(SIGTTOU, SIG_IGN); // so that this shell may hand the terminal over
    take_terminal_on_request();
    pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        if (in_foreground)
            tcsetpgrp(0, getpgrp());
        exec_tool(argv, directory, out_path, err_path, options);
    }
    setpgid(tool, tool);
    job_of_the_shell = tool;
    if (in_foreground)
        tcsetpgrp(0, tool);
    if (write(report, &tool, sizeof tool) != sizeof tool)
        _exit(126);
    int status = 0;
    while (waitpid(tool, &status, 0) < 0)
        if (errno != EINTR)
            _exit(126);
    end_as(status);
}

} // namespace

ToolRun::ToolRun(const std::string &directory, const std::vector<std::string> &arguments,
                 const Options &options)
    : out_path_(directory + ".run" + run_number() + ".out"), err_path_(out_path_ + ".err"),
      directory_(directory), arguments_(arguments), options_(options) {
    launch();
}

void ToolRun::launch() {
    ++launches_;
    const std::string &directory = directory_;
    const std::vector<std::string> &arguments = arguments_;
    const Options &options = options_;
    std::vector<std::string> words = tool_command();
    if (!options.program.empty())
        words.back() = options.program;
    words.insert(words.begin(), options.wrapper.begin(), options.wrapper.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // A command that reads the tool's standard output, into the file.
    int output_pipe[2] = {-1, -1};
    if (!options.output_reader.empty() && pipe(output_pipe) == 0) {
        reader_ = fork();
        if (reader_ == 0) {
            std::vector<std::string> reader_words = options.output_reader;
            std::vector<char *> reader_argv;
            for (std::string &word : reader_words)
                reader_argv.push_back(&word[0]);
            reader_argv.push_back(nullptr);
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(output_pipe[0], 0) < 0 || dup2(out, 1) < 0)
                _exit(126);
            close(output_pipe[0]);
            close(output_pipe[1]);
            setsid();
            execvp(reader_argv[0], reader_argv.data());
            _exit(127);
        }
        close(output_pipe[0]);
    }

    // An orphaned tool's parent leaves: the tool then comes to this process,
    // which is outside the terminal's session, so that it can be waited for.
    const bool orphaned =
        options.job == Job::orphaned || options.job == Job::orphaned_in_foreground;
    if (orphaned)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    int report[2] = {-1, -1};
    // The tool is the child itself, or a job whose pid the child reports.
    const bool child_is_the_tool =
        options.job == Job::session_leader || options.job == Job::without_controlling_terminal;
    if (!child_is_the_tool && pipe(report) != 0)
        report[0] = report[1] = -1;

    pid_t child = -1;
    if (options.with_terminal) {
        // The terminal's settings are read before the tool can change them,
        // and this process holds the terminal open so that they outlive it.
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
            tcgetattr(slave_, &settings_before_);
            if (!options.typed_ahead.empty())
                type_ahead(options.typed_ahead);
            if (options.other_program_key_mode) {
                termios pager = settings_before_;
                pager.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
                tcsetattr(slave_, TCSANOW, &pager);
                settings_before_ = pager;
            }
            child = fork();
        }
        if (child == 0) {
            close(master_);
            if (options.job == Job::without_controlling_terminal) {
                // The terminal as standard input alone, in a session of
                // its own that has none (setsid, su -c).
                if (setsid() < 0 || dup2(slave_, 0) < 0)
                    _exit(126);
                close(slave_);
            } else if (login_tty(slave_) != 0) {
                _exit(126);
            }
        }
    } else {
        child = fork();
        if (child == 0)
            setsid();
    }
    if (child == 0) {
        if (output_pipe[1] >= 0 && dup2(output_pipe[1], 1) < 0)
            _exit(126);
        switch (options.job) {
        case Job::session_leader:
        case Job::without_controlling_terminal:
            exec_tool(argv, directory, out_path_, err_path_, options);
        case Job::foreground:
        case Job::background:
            run_as_job(options.job == Job::foreground, report[1], argv, directory, out_path_,
                       err_path_, options);
        case Job::orphaned:
        case Job::orphaned_in_foreground: {
            signal(SIGTTOU, SIG_IGN);
            take_terminal_on_request();
            pid_t parent = fork();
            if (parent == 0) {
                setpgid(0, 0);
                if (options.job == Job::orphaned_in_foreground)
                    tcsetpgrp(0, getpgrp());
                signal(SIGTTOU, SIG_DFL);
                signal(SIGUSR1, SIG_DFL);
                const pid_t parent_of_the_tool = getpid();
                pid_t tool = fork();
                if (tool == 0) {
                    // Started once its parent has gone, so that its group is
                    // orphaned from the start: a group that becomes orphaned
                    // just as its member stops is continued by nobody.
                    while (getppid() == parent_of_the_tool)
                        usleep(1000);
                    exec_tool(argv, directory, out_path_, err_path_, options);
                }
                _exit(write(report[1], &tool, sizeof tool) == sizeof tool ? 0 : 126);
            }
            waitpid(parent, nullptr, 0);
            // Holds the session, and so the terminal, until the test ends.
            for (;;)
                pause();
        }
        }
    }
    if (output_pipe[1] >= 0)
        close(output_pipe[1]);
    if (report[1] >= 0)
        close(report[1]);

    waited_ = tool_ = child;
    if (child > 0 && !child_is_the_tool) {
        pid_t tool = -1;
        if (read(report[0], &tool, sizeof tool) != sizeof tool)
            tool = -1;
        tool_ = tool;
        if (orphaned) {
            holder_ = child;
            waited_ = tool;
        }
    }
    if (report[0] >= 0)
        close(report[0]);
    // No terminal or no process: the run ends as a failed exec would.
    if (child < 0 || tool_ < 0) {
        finished_ = true;
        status_ = 127 << 8;
    }
    started_ = std::chrono::steady_clock::now();
}

ToolRun::~ToolRun() {
    release();
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void ToolRun::release() {
    if (!finished_ && tool_ > 0) {
        kill(tool_, SIGKILL);
        kill(tool_, SIGCONT);
    }
    if (!finished_ && waited_ > 0)
        waitpid(waited_, &status_, 0);
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    if (reader_ > 0) {
        kill(reader_, SIGKILL);
        waitpid(reader_, nullptr, 0);
    }
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    holder_ = reader_ = -1;
    slave_ = master_ = -1;
}

// Keys typed before the tool starts, there for the line discipline to read
// before the tool begins: the kernel hands what is written to a terminal's
// master on to its line discipline a moment later, which on a loaded machine
// could be after the tool has dropped what was typed ahead. Seen by the
// count of bytes to read, which a line without its end shows only outside
// canonical mode.
void ToolRun::type_ahead(const std::string &keys) {
    termios counting = settings_before_;
    counting.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    tcsetattr(slave_, TCSANOW, &counting);
    if (write(master_, keys.data(), keys.size()) < 0)
        ADD_FAILURE() << "cannot type ahead: " << std::strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(5));
    int waiting = 0;
    while ((ioctl(slave_, FIONREAD, &waiting) != 0 || waiting < static_cast<int>(keys.size())) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tcsetattr(slave_, TCSANOW, &settings_before_);
}

// Wine itself failing to start a program (on a loaded machine, now and
// then) is no finding about the tool: the run is started once more.
bool ToolRun::wine_failed_to_start() const {
    if (!windows_build() || !transcript().empty())
        return false;
    const std::string said = errors();
    return said.find("ShellExecuteEx failed") != std::string::npos ||
           said.find("wine: could not load") != std::string::npos ||
           said.find("wine: failed to") != std::string::npos;
}

std::string ToolRun::transcript() const {
    return read_file(out_path_);
}

std::string ToolRun::errors() const {
    return read_file(err_path_);
}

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

bool ToolRun::waits_at_first_key() {
    return waits_after("\r\n") && transcript().find('.') == std::string::npos;
}

bool ToolRun::waits_at_last_key() {
    return waits_after("koniec");
}

int ToolRun::press_at_both_waits(const std::string &key) {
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
    while (!terminal_in_key_mode()) {
        if (finished() || std::chrono::steady_clock::now() - started_ > run_deadline())
            return did_not_wait;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    type("xy");
    return exited_with(wait_for_end());
}

void ToolRun::type(const std::string &keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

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
        const size_t name_end = stat.rfind(") ");
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            (stat[name_end + 2] == 'T' || stat[name_end + 2] == 't'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int ToolRun::wait_for_end() {
    while (!finished()) {
        if (std::chrono::steady_clock::now() - started_ > run_deadline())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The reader of standard output has written all it will.
    if (reader_ > 0) {
        waitpid(reader_, nullptr, 0);
        reader_ = -1;
    }
    return status_;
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

ToolCopy::ToolCopy(ToolRun::Options &options) {
    char directory[] = "/tmp/renumber-tool-XXXXXX";
    if (!mkdtemp(directory))
        return;
    directory_ = directory;
    chmod(directory, 0755);
    program_ = directory_ + "/renumber";
    write_file(program_, read_file(tool_command().back()));
    chmod(program_.c_str(), 0755);
    options.program = program_;
}

ToolCopy::~ToolCopy() {
    if (!program_.empty())
        unlink(program_.c_str());
    if (!directory_.empty())
        rmdir(directory_.c_str());
}

void Run::SetUp() {
    char pattern[] = "/tmp/renumber-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
}

void Run::TearDown() {
    std::string command = "rm -rf '" + directory_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

void Run::make_frames(int first, int last) {
    for (int frame = first; frame <= last; ++frame)
        write_file(path(four_digit_name(frame)), frame_contents(frame));
}

std::string Run::path(const std::string &name) const {
    return directory_ + "/" + name;
}

void Run::remove_files() {
    std::system(("rm -rf '" + directory_ + "'/*").c_str());
}

void Run::expect_renamed(int first, const std::vector<int> &left_behind) {
    std::map<std::string, std::string> files = snapshot(directory_);
    for (int frame = first; frame <= first + 998; ++frame) {
        bool stays = std::find(left_behind.begin(), left_behind.end(), frame) != left_behind.end();
        if (stays)
            continue;
        EXPECT_EQ(files.count(four_digit_name(frame)), 0u) << frame;
        EXPECT_EQ(files[three_digit_name(frame)], frame_contents(frame)) << frame;
    }
}

std::unique_ptr<ToolRun> Run::start(const std::vector<std::string> &arguments,
                                    const ToolRun::Options &options) {
    return std::make_unique<ToolRun>(directory_, arguments, options);
}
