#include "oracle.h"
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

bool portable_posix_build() {
#if RENUMBER_PORTABLE_POSIX
    return true;
#else
    return false;
#endif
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
    // Wine's console draws on the terminal by TERM, as the test's own.
    if (!windows_build())
        setenv("TERM", options.terminal_type.c_str(), 1);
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
        winsize size{};
        size.ws_row = 50;
        size.ws_col = options.columns;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) == 0) {
            tcgetattr(slave_, &settings_before_);
            for (const auto &[role, key] : options.control_keys)
                settings_before_.c_cc[role] = key;
            tcsetattr(slave_, TCSANOW, &settings_before_);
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
    // A run that fails says why on standard error: one that ended in failure
    // having said nothing at all never ran (wine, under load, has ended so
    // with status 1 and WINEDEBUG=-all).
    const std::string said = errors();
    return (said.empty() && exited_with(status_) == 1) ||
           said.find("ShellExecuteEx failed") != std::string::npos ||
           said.find("wine: could not load") != std::string::npos ||
           said.find("wine: failed to") != std::string::npos;
}

std::string ToolRun::transcript() const {
    return read_file(out_path_);
}

std::string ToolRun::errors() const {
    return read_file(err_path_);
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
