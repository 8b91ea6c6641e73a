// The end-to-end harness's launching and operator: the built tool run in a
// directory of frame files, under a pseudo-terminal that plays the
// operator's console (launched in launching.cpp, played in operator.cpp),
// with standard output and standard error going to files.

#ifndef RENUMBER_TESTS_TOOL_RUN_H
#define RENUMBER_TESTS_TOOL_RUN_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// How many times slower than an idle development machine this one runs (at
// least 1), from a fixed piece of work timed here and the load: every time
// limit of the tests is multiplied by it, so that a loaded machine fails no
// test that an idle one passes. RENUMBER_TEST_SLOWNESS multiplies it further.
double machine_slowness();
std::chrono::steady_clock::duration scaled_limit(std::chrono::steady_clock::duration idle);

// The command that runs the tool: RENUMBER_TEST_COMMAND, words separated by
// spaces, when set (a wrapper, another build), otherwise the build's tool.
std::vector<std::string> tool_command();
// The words before the tool's own (wine, and what sets its environment),
// which run a helper program beside it the same way.
std::vector<std::string> runner_command();

// A helper program built beside the tool (the Windows build's own_console.exe,
// say), by its path; `why_missing` says why there is none, when there is none.
std::string helper_beside_tool(const std::string &name, std::string *why_missing);

// A Windows build runs under wine, whose console differs from a terminal's
// line discipline in the ways the tests that ask for it say.
bool windows_build();

// The tool built as for a POSIX system other than Linux
// (RENUMBER_PORTABLE_POSIX): what only Linux's calls see (a lock's holder,
// inode flags, filesystem types, the no-replace rename) it does without.
bool portable_posix_build();

// True, after saying why, for a case of a table that wine cannot play.
bool skipped_under_wine(const char *name, const char *reason);

// The exit status of a run whose filesystem namespace could not be made.
const int no_namespace_here = 124;

// What press_at_both_waits says when the tool did not reach a wait.
const int did_not_wait = -2000;

// Where the tool stands among the terminal's process groups.
enum class Job {
    // It is the terminal's session leader, as under a terminal emulator
    // that starts it directly.
    session_leader,
    // A job of a job-control shell (a process that holds the terminal and
    // stays): in the foreground, or in the background.
    foreground,
    background,
    // In the background with no parent in the session, as after
    // (sh -c 'renumber 1000' &): a process group nobody can bring back.
    orphaned,
    // The same in the foreground, until take_terminal_back: as after
    // bash -c 'renumber 1000 & sleep 1', whose shell ends while it waits.
    orphaned_in_foreground,
    // In a session of its own without a controlling terminal, with the
    // terminal as its standard input, as under setsid or su -c.
    without_controlling_terminal,
};

// One run of the tool, started in a directory under a pseudo-terminal.
class ToolRun {
  public:
    struct Options {
        std::string standard_input;       // a file to redirect it from, if any
        bool with_terminal = true;        // false: a new session with no terminal
        std::vector<int> ignored_signals; // ignored when it starts, as under nohup
        bool as_nobody = false;           // started as root: drop to nobody first
        std::string program;              // instead of the tool command's last word
        std::vector<std::string> wrapper; // a command that runs the tool (strace ...)
        Job job = Job::session_leader;
        // Standard output: the harness's file, unless this names another
        // file, or standard output is closed, or a command reads it first
        // (and writes to the harness's file).
        std::string standard_output;
        bool close_standard_output = false;
        // Standard output the terminal itself, as a shell gives it (not
        // /dev/tty, which shows as a device of its own).
        bool output_on_the_terminal = false;
        // A file-size limit in bytes (ulimit -f), if any.
        long file_size_limit = -1;
        // A limit on open files (ulimit -n), if any, and standard input
        // closed, so that the limit leaves the tool no descriptor to spare.
        long open_files_limit = -1;
        bool close_standard_input = false;
        // Started in a filesystem namespace whose /dev has no tty node, as
        // in a minimal container; where no such namespace can be made (a
        // chroot), the run ends with no_namespace_here.
        bool without_dev_tty = false;
        // Keys typed at the terminal before the tool starts.
        std::string typed_ahead;
        // The terminal in another program's key mode (neither canonical nor
        // echoing) before the tool starts, as a pager started first sets it.
        bool other_program_key_mode = false;
        std::vector<std::string> output_reader;
        // The terminal's type (TERM) that the tool is told, as a terminal
        // emulator sets it; "dumb" for one that cannot erase a line.
        std::string terminal_type = "xterm";
        // Keys the terminal is set to before the tool starts, as stty sets
        // them (VINTR to Ctrl+X, say, or _POSIX_VDISABLE for none).
        std::vector<std::pair<int, unsigned char>> control_keys;
        // The terminal's width: as wide as a terminal window usually is.
        unsigned short columns = 160;
    };

    ToolRun(const std::string &directory, const std::vector<std::string> &arguments,
            const Options &options);
    ~ToolRun();

    // The tool's process.
    pid_t process() const {
        return tool_;
    }
    std::string transcript() const;
    std::string errors() const;
    bool finished();
    bool terminal_in_key_mode() const;

    // True once the tool waits for a key with the transcript ending in
    // `shown`; false if it ended or ran out of time instead.
    bool waits_after(const std::string &shown);
    bool waits_at_first_key();
    bool waits_at_last_key();

    // Presses the key at each wait and says how the tool ended.
    int press_at_both_waits(const std::string &key);
    // The same where the transcript does not show the waits: the terminal's
    // key mode tells the first, and the prompt drawn anew on the terminal
    // the second (under wine the second key is typed with the first, to wait
    // in its console).
    int press_at_both_waits_unseen();
    // True once the tool has drawn `count` prompts on the terminal (each
    // after a saved cursor) and waits in key mode.
    bool shows_prompts(int count);

    void type(const std::string &keys);
    // What the tool wrote to the terminal itself so far (its standard output
    // goes elsewhere).
    std::string terminal_shows();
    // The same once it is `expected` (the tool may be in key mode before its
    // prompt is written, and write it in more than one piece), or at the
    // run's deadline.
    std::string terminal_shows_in_time(const std::string &expected);
    // The shell (or whatever holds the terminal) makes itself the terminal's
    // foreground again, leaving the tool in the background.
    void take_terminal_back();
    // The shell's fg: a background job made the terminal's foreground and
    // continued.
    void bring_to_foreground();
    // Another program sets the terminal's settings.
    void set_settings(const termios &settings);
    termios settings_now() const;
    void hang_up();
    void send_signal(int signal_number);

    // True once the tool is stopped (by a signal or by job control); false
    // if it ended or did not stop in time.
    bool stops();

    // The exit status, -1 if it did not end in time.
    int wait_for_end();

    // True once the tool has read every byte typed so far.
    bool read_all_typed();

    // Bytes typed that the tool never read.
    int unread_keys() const;

    bool settings_restored() const;
    // The terminal's settings as they were before the tool started, for a
    // test that plays a shell which puts them back.
    void put_back_settings();
    tcflag_t output_flags_before() const;
    tcflag_t output_flags_now() const;

  private:
    void launch();
    void release();
    void type_ahead(const std::string &keys);
    bool wine_failed_to_start() const;

    std::string out_path_, err_path_;
    std::string directory_;
    std::vector<std::string> arguments_;
    Options options_;
    int launches_ = 0;
    pid_t waited_ = -1; // whose exit status is the tool's
    pid_t tool_ = -1;   // the tool itself, which signals go to
    pid_t holder_ = -1; // what holds the terminal for an orphaned tool
    pid_t reader_ = -1; // the command reading standard output
    int master_ = -1;
    int slave_ = -1;
    int status_ = 0;
    bool finished_ = false;
    termios settings_before_{};
    std::string terminal_output_;
    std::chrono::steady_clock::time_point started_;
};

// A copy of the tool that any user may run, wherever the build is, for runs
// as nobody; it sets the run's program, and goes when this does.
class ToolCopy {
  public:
    explicit ToolCopy(ToolRun::Options &options);
    ~ToolCopy();

  private:
    std::string directory_, program_;
};

#endif
