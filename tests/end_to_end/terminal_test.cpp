// The key waits against the shell's job control and signals: the terminal is
// always left as it was, and nothing is renamed without a key.

#include "fixture.h"
#include "real_terminal.h"
#include "system_call_faults.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <thread>

namespace {

using Terminal = Run;

const char *const no_posix_signals =
    "a Windows program has no POSIX signals or job control; under wine they are wine's";

TEST_F(Terminal, AnOrphanedProcessGroupRenamesNothing) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    ToolRun::Options options;
    options.job = Job::orphaned;
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 2);
    EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
    EXPECT_EQ(run->errors(), "renumber: cannot read a key from the terminal: " +
                                 std::string(std::strerror(EIO)) + "\n");
    EXPECT_EQ(snapshot(directory_), before);
    EXPECT_TRUE(run->settings_restored());
}

// A background run stops when it asks for the terminal, as it should; the
// shell's kill %1 (the signal, then SIGCONT) must then end it.
TEST_F(Terminal, AStoppedBackgroundRunCanBeEnded) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.job = Job::background;
        auto run = start({"1000"}, options);
        ASSERT_TRUE(run->stops());
        EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
        run->send_signal(signal_number);
        run->send_signal(SIGCONT);
        EXPECT_EQ(exited_with(run->wait_for_end()), -1000 - signal_number);
        EXPECT_TRUE(run->settings_restored());
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

// A wait started in the background says that it waits for the shell's fg,
// and once brought to the foreground says what it waits for, on a line it
// erases as the key comes.
TEST_F(Terminal, ARunStartedInTheBackgroundSaysItWaitsForFg) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.job = Job::background;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->stops());
    const std::string waiting = "renumber: waiting to be brought to the foreground (fg)\r\n";
    const std::string prompt =
        "renumber: press a key to rename frames 1000 to 1998 (Ctrl+C, Ctrl+\\ or Ctrl+D, to back "
        "out)";
    EXPECT_EQ(run->terminal_shows_in_time(waiting), waiting);
    run->bring_to_foreground();
    ASSERT_TRUE(run->shows_prompts(1));
    const std::string shown_after_fg = waiting +
                                       "\x1b[?2004h\x1b"
                                       "7" +
                                       prompt;
    EXPECT_EQ(run->terminal_shows_in_time(shown_after_fg), shown_after_fg);
    EXPECT_EQ(run->press_at_both_waits("x"), 0);
    expect_renamed(1000);
}

// Without a controlling terminal (setsid, su -c) but with the operator's
// terminal as standard input, the keys come from that terminal, and only
// with no terminal at all do the waits pass at once.
TEST_F(Terminal, WithoutAControllingTerminalTheStandardOneIsTheConsole) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    ToolRun::Options options;
    options.job = Job::without_controlling_terminal;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key()) << run->errors();
    EXPECT_EQ(snapshot(directory_), before);
    EXPECT_NE(run->terminal_shows().find("renumber: press a key to rename frames 1000 to 1998"),
              std::string::npos);
    run->type("\x03");
    EXPECT_EQ(exited_with(run->wait_for_end()), 2);
    EXPECT_EQ(snapshot(directory_), before);
    EXPECT_TRUE(run->settings_restored());
    auto again = start({"1000"}, options);
    EXPECT_EQ(again->press_at_both_waits("x"), 0);
    EXPECT_TRUE(same_bytes(again->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

// timeout(1) runs the tool in a process group of its own, in the background
// of a script's terminal.
TEST_F(Terminal, TimeoutInAScriptEndsTheRun) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    ToolRun::Options options;
    options.job = Job::foreground;
    options.program = "sh";
    const auto started = std::chrono::steady_clock::now();
    auto run = start({"-c", "timeout 3 '" + tool_command().back() + "' 1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 124);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, scaled_limit(std::chrono::seconds(20)))
        << "the run did not end when timeout ended it";
    EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
    EXPECT_TRUE(run->settings_restored());
    EXPECT_EQ(snapshot(directory_), before);
}

// Stopped at a wait by kill -TSTP (which the tool sees) or kill -STOP
// (which it cannot), then continued: one key, unechoed and without Enter,
// still ends the wait, and Ctrl+C is still an ordinary key.
TEST_F(Terminal, StopAndContinueDuringTheWaits) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.job = Job::foreground;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    run->send_signal(SIGTSTP);
    ASSERT_TRUE(run->stops());
    EXPECT_TRUE(run->settings_restored()) << "stopped with the terminal in key mode";
    run->send_signal(SIGCONT);
    ASSERT_TRUE(run->waits_at_first_key());
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key());
    run->send_signal(SIGSTOP);
    ASSERT_TRUE(run->stops());
    // The shell puts its own settings back when a job stops.
    run->put_back_settings();
    run->send_signal(SIGCONT);
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("\x03");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_EQ(run->unread_keys(), 0);
    EXPECT_TRUE(run->settings_restored());
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

// Every signal that would end the process during a wait ends it, by that
// signal, with the terminal as it was.
TEST_F(Terminal, SignalsDuringAWaitRestoreTheTerminal) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    const int at_both_waits[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    const int at_the_first_wait[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,  SIGXCPU,
                                     SIGPOLL, SIGSYS,  SIGTRAP,   SIGABRT,   SIGBUS,   SIGFPE,
                                     SIGILL,  SIGSEGV, SIGSTKFLT, SIGPWR,    SIGRTMIN, SIGRTMAX};
    std::vector<std::pair<int, bool>> cases;
    for (int signal_number : at_both_waits) {
        cases.emplace_back(signal_number, true);
        cases.emplace_back(signal_number, false);
    }
    for (int signal_number : at_the_first_wait)
        cases.emplace_back(signal_number, true);
    for (const auto &[signal_number, at_first_wait] : cases) {
        SCOPED_TRACE(std::string("signal ") + std::to_string(signal_number) + " (" +
                     strsignal(signal_number) + ")" +
                     (at_first_wait ? " at the first wait" : " at the last wait"));
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        if (!at_first_wait) {
            run->type("x");
            ASSERT_TRUE(run->waits_at_last_key());
        }
        run->send_signal(signal_number);
        EXPECT_EQ(exited_with(run->wait_for_end()), -1000 - signal_number);
        EXPECT_TRUE(run->settings_restored());
        if (at_first_wait)
            EXPECT_EQ(snapshot(directory_), before);
        else
            expect_renamed(1000);
        remove_files();
    }
}

// Ignored at the start (nohup) means ignored at the waits too; so are the
// signals of a transcript that lost its reader or reached the file-size
// limit, which the tool itself ignores.
TEST_F(Terminal, IgnoredSignalsStayIgnored) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.ignored_signals = {SIGHUP, SIGUSR1};
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    for (int signal_number : {SIGHUP, SIGUSR1, SIGPIPE, SIGXFSZ})
        run->send_signal(signal_number);
    EXPECT_TRUE(run->waits_at_first_key());
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("x");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_TRUE(run->settings_restored());
    expect_renamed(1000);
}

} // namespace

namespace {

// A wait whose shell takes the terminal back (the job ended as far as the
// shell knows) reads no key: the key typed for the shell stays unread, and
// the tool stops as a background reader does, or, where nobody can bring it
// back, ends with exit 2 having renamed nothing.
TEST_F(Terminal, AWaitThatLosesTheTerminalReadsNoKey) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    for (Job job : {Job::foreground, Job::orphaned_in_foreground}) {
        const bool orphaned = job == Job::orphaned_in_foreground;
        SCOPED_TRACE(orphaned ? "orphaned" : "a job of a shell");
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.job = job;
        auto run = start({"1000"}, options);
        ASSERT_TRUE(run->waits_at_first_key());
        run->take_terminal_back();
        run->type("e");
        if (orphaned) {
            EXPECT_EQ(exited_with(run->wait_for_end()), 2);
            EXPECT_EQ(run->errors(), "renumber: cannot read a key from the terminal: " +
                                         std::string(std::strerror(EIO)) + "\n");
        } else {
            EXPECT_TRUE(run->stops());
        }
        EXPECT_EQ(run->unread_keys(), 1);
        EXPECT_TRUE(run->settings_restored());
        EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

// A terminal that exists but cannot be opened (no descriptor left, no
// /dev/tty in a container's /dev) is not the absence of an operator; with
// not even a descriptor for the working directory the run refuses before its
// banner.
TEST_F(Terminal, ATerminalThatCannotBeOpenedRenamesNothing) {
    if (windows_build())
        GTEST_SKIP() << "a resource limit and a filesystem namespace are POSIX matters";
    struct Case {
        const char *name;
        long open_files_limit;
        bool without_dev_tty;
        std::string errors, transcript;
    };
    const std::string banner = "zakres ramek: 1000 - 2000\r\n";
    const std::string terminal_failure = " (--no-wait runs without key presses)\n";
    const Case cases[] = {
        {"no descriptor left for the terminal", 4, false,
         "renumber: cannot open the terminal: " + std::string(std::strerror(EMFILE)) +
             terminal_failure,
         banner},
        {"no descriptor left for the directory", 3, false,
         "renumber: cannot open the working directory: " + std::string(std::strerror(EMFILE)) +
             "\n",
         ""},
        {"no /dev/tty", -1, true,
         "renumber: cannot open the terminal: " + std::string(std::strerror(ENOENT)) +
             terminal_failure,
         banner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef RENUMBER_SANITIZED
        if (c.open_files_limit >= 0) {
            std::printf("%s: skipped: the sanitizers' runtime needs descriptors of its own\n",
                        c.name);
            continue;
        }
#endif
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.open_files_limit = c.open_files_limit;
        options.close_standard_input = c.open_files_limit >= 0;
        options.without_dev_tty = c.without_dev_tty;
        auto run = start({"1000"}, options);
        const int status = exited_with(run->wait_for_end());
        if (c.without_dev_tty && status == no_namespace_here) {
            std::printf("%s: skipped: no filesystem namespace can be made here (a chroot?)\n",
                        c.name);
            remove_files();
            continue;
        }
        EXPECT_EQ(status, 2);
        EXPECT_EQ(run->errors(), c.errors);
        EXPECT_EQ(run->transcript(), c.transcript);
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

// Ctrl+Z at a wait suspends the tool with the terminal put back, and fg
// takes the wait up again; at the final wait Ctrl+\ ends the wait.
TEST_F(Terminal, CtrlZSuspendsAtEachWait) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.job = Job::foreground;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    run->type("\x1a");
    ASSERT_TRUE(run->stops());
    EXPECT_TRUE(run->settings_restored()) << "suspended with the terminal in key mode";
    EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
    run->send_signal(SIGCONT);
    ASSERT_TRUE(run->waits_at_first_key());
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("\x1a");
    ASSERT_TRUE(run->stops());
    EXPECT_TRUE(run->settings_restored());
    run->send_signal(SIGCONT);
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("\x1c");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_EQ(run->unread_keys(), 0);
    EXPECT_TRUE(run->settings_restored());
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

// A key typed before the banner (during a sleep before the command, say)
// does not answer the first wait: the first key after it does.
TEST_F(Terminal, KeysTypedBeforeTheBannerDoNotCount) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.typed_ahead = "y";
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key()) << "the key typed ahead answered the first wait";
    run->type("z");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    expect_renamed(1000);
}

// Each wait says on the terminal what it waits for. A terminal that can
// erase a line shows the prompt after a saved cursor, with pastes
// bracketed, and erases it as the key comes; one that cannot (TERM=dumb)
// shows it as a line of its own where the transcript goes elsewhere, and
// not at all where the transcript shows on it.
TEST_F(Terminal, EachWaitSaysWhatItWaitsFor) {
    if (windows_build())
        GTEST_SKIP() << "wine's console draws on the terminal with escape sequences of its own";
    const std::string first_prompt =
        "renumber: press a key to rename frames 1000 to 1998 (Ctrl+C, Ctrl+\\ or Ctrl+D, to back "
        "out)";
    const std::string last_prompt = "renumber: done; press a key";
    const std::string drawn = "\x1b[?2004h\x1b"
                              "7";
    const std::string erased = "\x1b"
                               "8\x1b[K\x1b[?2004l";
    struct Case {
        const char *terminal_type;
        std::string at_first_wait, at_last_wait, at_the_end;
    };
    const Case cases[] = {
        {"xterm", drawn + first_prompt, drawn + first_prompt + erased + drawn + last_prompt,
         drawn + first_prompt + erased + drawn + last_prompt + erased},
        {"dumb", first_prompt + "\r\n", first_prompt + "\r\n" + last_prompt + "\r\n",
         first_prompt + "\r\n" + last_prompt + "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.terminal_type);
        make_frames(1000, 1998);
        ToolRun::Options options;
        options.terminal_type = c.terminal_type;
        auto run = start({"1000"}, options);
        ASSERT_TRUE(run->waits_at_first_key());
        EXPECT_EQ(run->terminal_shows_in_time(c.at_first_wait), c.at_first_wait);
        run->type("x");
        ASSERT_TRUE(run->waits_at_last_key());
        EXPECT_EQ(run->terminal_shows_in_time(c.at_last_wait), c.at_last_wait);
        run->type("x");
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->terminal_shows_in_time(c.at_the_end), c.at_the_end);
        expect_clean_end(*run);
        remove_files();
    }

    ToolRun::Options dumb;
    dumb.terminal_type = "dumb";
    auto preview = start({"--dry-run", "1000"}, dumb);
    ASSERT_TRUE(preview->waits_at_first_key());
    const std::string preview_prompt =
        "renumber: press a key to preview frames 1000 to 1998 (Ctrl+C, Ctrl+\\ or Ctrl+D, "
        "to back out)\r\n";
    EXPECT_EQ(preview->terminal_shows_in_time(preview_prompt), preview_prompt);
    EXPECT_EQ(preview->press_at_both_waits("x"), 1);

    // On a terminal that cannot erase, the transcript there is all it shows:
    // given as /dev/tty, and as itself, as a shell gives it.
    for (bool as_itself : {false, true}) {
        SCOPED_TRACE(as_itself ? "the terminal itself" : "/dev/tty");
        make_frames(1000, 1998);
        ToolRun::Options on_the_terminal = dumb;
        on_the_terminal.standard_output = "/dev/tty";
        on_the_terminal.output_on_the_terminal = as_itself;
        auto shown = start({"1000"}, on_the_terminal);
        // The transcript on the terminal is read as it comes, so that it
        // never fills; its banner, then "koniec", tell the waits.
        const auto deadline =
            std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(60));
        const auto shows_in_key_mode = [&](const char *text) {
            while (!shown->finished() && std::chrono::steady_clock::now() < deadline) {
                if (shown->terminal_shows().find(text) != std::string::npos &&
                    shown->terminal_in_key_mode())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        ASSERT_TRUE(shows_in_key_mode("zakres ramek"));
        shown->type("x");
        ASSERT_TRUE(shows_in_key_mode("koniec"));
        shown->type("y");
        EXPECT_EQ(exited_with(shown->wait_for_end()), 0);
        // The terminal's own line ends turn each "\n" into "\r\n".
        std::string on_screen;
        for (char byte : expected_transcript(1000))
            on_screen += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
        EXPECT_TRUE(same_bytes(shown->terminal_shows(), on_screen));
        expect_renamed(1000);
        remove_files();
    }
}

// --no-wait: no key is read and nothing is written to the terminal, which
// keeps its settings; the transcript is the same.
TEST_F(Terminal, NoWaitRunsWithoutKeys) {
    make_frames(1000, 1998);
    auto run = start({"--no-wait", "1000"});
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    EXPECT_EQ(run->errors(), error_lines(summary_line(999, 0, 0, "")));
    EXPECT_TRUE(run->settings_restored());
    if (!windows_build()) {
        EXPECT_EQ(run->terminal_shows(), "");
    }
    expect_renamed(1000);
}

// A key counts only while the terminal is in the wait's own key mode: one
// that another program reads in a mode of its own (a pager showing the
// transcript) is not the tool's. Already out of line mode as the wait
// starts, the wait backs out and leaves the terminal alone, blaming a pager
// only where the transcript goes into a pipe; set so during the wait, the
// wait backs out, and once the other program has put back what it found
// (the wait's key mode) as it ends, the operator's settings come back.
TEST_F(Terminal, ATerminalThatAnotherProgramReadsIsNotTheTools) {
    if (windows_build())
        GTEST_SKIP() << "wine's console keeps the terminal's settings its own way";
    const std::string pager =
        "renumber: another program is reading the terminal (a pager showing the transcript?), "
        "so no key is the tool's: nothing renamed; to read the transcript, send it to a file "
        "(renumber FIRST > transcript.txt) and read that\n";
    const std::string raw = "renumber: the terminal is not in its usual line mode (stty sane puts "
                            "it back), so no key can be read: nothing renamed\n";
    struct Case {
        const char *name;
        bool before_the_wait, into_a_pipe;
        const std::string &said;
    };
    const Case cases[] = {
        {"left raw before the wait, the transcript to a file", true, false, raw},
        {"a pager before the wait, the transcript into a pipe", true, true, pager},
        {"a pager's mode during the wait", false, false, pager},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.other_program_key_mode = c.before_the_wait;
        if (c.into_a_pipe)
            options.output_reader = {"cat"};
        auto run = start({"1000"}, options);
        const termios found = run->settings_now();
        if (c.before_the_wait) {
            EXPECT_EQ(exited_with(run->wait_for_end()), 2);
            const termios after = run->settings_now();
            EXPECT_EQ(after.c_lflag, found.c_lflag);
            EXPECT_EQ(after.c_iflag, found.c_iflag);
        } else {
            ASSERT_TRUE(run->waits_at_first_key());
            const termios wait_mode = run->settings_now();
            termios pager_mode = wait_mode;
            pager_mode.c_iflag ^= ICRNL;
            pager_mode.c_lflag |= ECHOCTL;
            run->set_settings(pager_mode);
            run->type(" ");
            // The pager ends once the tool has seen it: what it found comes
            // back, and then the operator's settings.
            const auto deadline =
                std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(30));
            while (run->terminal_shows().find("the tool ends after it") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(run->unread_keys(), 1) << "the key for the pager was read";
            run->set_settings(wait_mode);
            EXPECT_EQ(exited_with(run->wait_for_end()), 2);
            EXPECT_TRUE(run->settings_restored());
        }
        EXPECT_EQ(run->errors(), c.said);
        EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

// The keys that back out are Ctrl+C, Ctrl+\ and Ctrl+D whatever stty made of
// them, and the ones stty gave their roles too, which the prompt names.
TEST_F(Terminal, TheBackOutKeysBackOutWhateverSttySays) {
    if (windows_build())
        GTEST_SKIP() << "a Windows console has no stty";
    struct Case {
        const char *name;
        std::vector<std::pair<int, unsigned char>> control_keys;
        const char *key;
        const char *keys_named;
    };
    const Case cases[] = {
        {"stty intr undef, Ctrl+C",
         {{VINTR, _POSIX_VDISABLE}},
         "\x03",
         "Ctrl+C, Ctrl+\\ or Ctrl+D"},
        {"stty intr ^X, Ctrl+C", {{VINTR, 0x18}}, "\x03", "Ctrl+C, Ctrl+\\, Ctrl+D or Ctrl+X"},
        {"stty intr ^X, Ctrl+X", {{VINTR, 0x18}}, "\x18", "Ctrl+C, Ctrl+\\, Ctrl+D or Ctrl+X"},
        {"stty eof undef, Ctrl+D", {{VEOF, _POSIX_VDISABLE}}, "\x04", "Ctrl+C, Ctrl+\\ or Ctrl+D"},
        {"stty quit ^] and eof q, q",
         {{VQUIT, 0x1d}, {VEOF, 'q'}},
         "q",
         "Ctrl+C, Ctrl+\\, Ctrl+D or Ctrl+], q"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.control_keys = c.control_keys;
        auto run = start({"1000"}, options);
        ASSERT_TRUE(run->shows_prompts(1));
        // The prompt's bytes may come in more than one read.
        const std::string named = std::string("(") + c.keys_named + ", to back out)";
        const auto deadline =
            std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(10));
        while (run->terminal_shows().find(named) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(run->terminal_shows().find(named), std::string::npos) << run->terminal_shows();
        run->type(c.key);
        EXPECT_EQ(exited_with(run->wait_for_end()), 2);
        EXPECT_EQ(run->errors(), "renumber: backed out at the first wait: nothing renamed\n");
        EXPECT_EQ(snapshot(directory_), before);
        EXPECT_TRUE(run->settings_restored());
        remove_files();
    }
}

// What a terminal sends by itself, whole or with its bytes apart as over a
// slow link, and what a paste brings, bracketed or not, is no key at either
// wait: the key after it is the one that counts, and nothing of it is left
// for the shell.
TEST_F(Terminal, ReportsAndPastesAreNoKeys) {
    if (windows_build())
        GTEST_SKIP() << "wine's console decodes terminal input its own way";
    struct Case {
        const char *name;
        std::string bytes;
        // Where the bytes come apart: the rest arrives this much later.
        size_t split_at;
        bool paste;
    };
    const Case cases[] = {
        {"urxvt's mouse report", "\x1b[32;10;5M", 0, false},
        {"the UTF-8 mouse report", "\x1b[M \xc3\x80\xc2\xa0", 0, false},
        {"kitty's keyboard answer", "\x1b[?0u", 0, false},
        {"an SGR mouse report, apart", "\x1b[<0;10;5M", 4, false},
        {"urxvt's mouse report, apart", "\x1b[32;10;5M", 5, false},
        {"the UTF-8 mouse report, apart", "\x1b[M \xc3\x80\xc2\xa0", 5, false},
        {"a cursor position, apart", "\x1b[12;40R", 1, false},
        {"a bracketed paste", "\x1b[200~echo PASTED\r\x1b[201~", 0, true},
        {"an unbracketed paste", "echo PASTED\r", 0, true},
    };
    // Far beyond the time between one key's bytes, far within the time
    // the tool allows a sequence over a slow link.
    const auto apart = std::chrono::milliseconds(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto run = start({"1000"});
        const auto send = [&] {
            if (c.split_at == 0) {
                run->type(c.bytes);
            } else {
                run->type(c.bytes.substr(0, c.split_at));
                std::this_thread::sleep_for(apart);
                run->type(c.bytes.substr(c.split_at));
            }
            ASSERT_TRUE(run->read_all_typed());
        };
        const auto said_pastes = [&] {
            const std::string shown = run->terminal_shows();
            int said = 0;
            for (size_t at = shown.find("a paste is no key"); at != std::string::npos;
                 at = shown.find("a paste is no key", at + 1))
                ++said;
            return said;
        };
        const auto says_paste = [&](int count) {
            const auto deadline =
                std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(10));
            while (said_pastes() < count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return said_pastes() >= count;
        };
        ASSERT_TRUE(run->waits_at_first_key());
        send();
        if (c.paste) {
            ASSERT_TRUE(says_paste(1));
        }
        EXPECT_EQ(snapshot(directory_), before);
        // Were it taken for a key, this one would end the final wait, and
        // what follows would be left for the shell.
        run->type("x");
        ASSERT_TRUE(run->waits_at_last_key());
        send();
        if (c.paste) {
            ASSERT_TRUE(says_paste(2));
        }
        run->type("x");
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->unread_keys(), 0);
        EXPECT_TRUE(run->settings_restored());
        expect_clean_end(*run);
        remove_files();
    }
}

// A file that a command in a real terminal writes as it ends, once it is
// there; empty if it did not come in time.
std::string file_when_written(const std::string &path) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string contents = read_file(path);
        if (!contents.empty())
            return contents;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

// A pager that takes the terminal, before the first wait or during it, ends
// the run by itself: the pager gets the end of the output and quits with its
// own key, nothing is renamed, the run exits with 2, and the terminal's
// settings end as they were before the run.
TEST_F(Terminal, APagerThatTakesTheTerminalEndsTheRun) {
    if (windows_build())
        GTEST_SKIP() << "a Windows console has no pager reading its keys";
    std::string why;
    if (!RealTerminal::available(&why))
        GTEST_SKIP() << why;
    // The pager's side waits until the wait's key mode is on, or the tool's
    // side until the pager's is: a terminal out of its line mode.
    const std::string until_key_mode =
        "until stty -a </dev/tty | grep -q -- -icanon; do :; done; exec ";
    const std::string tool = shell_quoted(tool_command().back());
    for (const char *pager : {"less", "more"}) {
        if (std::system((std::string("command -v ") + pager + " >/dev/null").c_str()) != 0) {
            std::printf("%s: skipped: not installed\n", pager);
            continue;
        }
        for (bool during_the_wait : {true, false}) {
            SCOPED_TRACE(std::string(pager) + (during_the_wait ? ", during" : ", before") +
                         " the wait");
            make_frames(1000, 1998);
            const std::map<std::string, std::string> before = snapshot(directory_);
            const std::string status = directory_ + ".status", settings = directory_ + ".stty";
            const std::string pipeline = during_the_wait
                                             ? tool + " 1000 | (" + until_key_mode + pager + ")"
                                             : "(" + until_key_mode + tool + " 1000) | " + pager;
            RealTerminal terminal("cd " + shell_quoted(directory_) + " && stty -g > " + settings +
                                      ".before; " + pipeline +
                                      "; ended=${PIPESTATUS[0]}; stty -g > " + settings +
                                      ".after; echo $ended > " + status + "; exec sleep 100000",
                                  120, 40);
            ASSERT_TRUE(terminal.shows("another program")) << terminal.screen();
            terminal.type("q");
            EXPECT_EQ(file_when_written(status), "2\n") << terminal.screen();
            EXPECT_EQ(read_file(settings + ".after"), read_file(settings + ".before"));
            EXPECT_EQ(snapshot(directory_), before);
            unlink(status.c_str());
            unlink((settings + ".before").c_str());
            unlink((settings + ".after").c_str());
            remove_files();
        }
    }
}

// With the transcript on a real terminal, the screen after a whole run is
// the transcript, with no trace of the prompts that each wait showed.
TEST_F(Terminal, TheScreenAfterAWholeRunIsTheTranscript) {
    if (windows_build())
        GTEST_SKIP() << "the Windows console's screen is read in a window of its own";
    std::string why;
    if (!RealTerminal::available(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const std::string status = directory_ + ".status";
    RealTerminal terminal("cd " + shell_quoted(directory_) + " && " +
                              shell_quoted(tool_command().back()) + " 1000; echo $? > " + status +
                              "; exec sleep 100000",
                          120, 40);
    ASSERT_TRUE(terminal.shows("renumber: press a key to rename frames 1000 to 1998"));
    terminal.type("x");
    ASSERT_TRUE(terminal.shows("\nkoniec renumber: done; press a key")) << terminal.screen();
    terminal.type("x");
    EXPECT_EQ(file_when_written(status), "0\n");
    // As a screen shows it: lines, with no blanks seen at their ends.
    const auto as_seen = [](const std::string &text) {
        std::string seen;
        for (char byte : text) {
            if (byte == '\r')
                continue;
            if (byte == '\n')
                while (!seen.empty() && seen.back() == ' ')
                    seen.pop_back();
            seen += byte;
        }
        return seen;
    };
    // The closing line stands after the last frame's lines, "koniec" after it.
    const std::string transcript = expected_transcript(1000);
    EXPECT_TRUE(
        same_bytes(as_seen(terminal.screen()), as_seen(transcript.substr(0, transcript.size() - 6) +
                                                       summary_line(999, 0, 0, "") + "koniec\n")));
    expect_renamed(1000);
    unlink(status.c_str());
}

// Started in the background from an interactive shell, a run waits for the
// shell's fg, and renames once it has its key in the foreground.
TEST_F(Terminal, ABackgroundStartFromAShellWaitsForFg) {
    if (windows_build())
        GTEST_SKIP() << no_posix_signals;
    std::string why;
    if (!RealTerminal::available(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const std::string transcript = directory_ + ".transcript";
    RealTerminal shell("PS1='$ ' exec bash --norc --noprofile -i", 120, 40);
    ASSERT_TRUE(shell.shows("$ "));
    shell.type("cd " + shell_quoted(directory_) + " && " + shell_quoted(tool_command().back()) +
               " 1000 > " + shell_quoted(transcript) + " &");
    shell.press("Enter");
    ASSERT_TRUE(shell.shows("renumber: waiting to be brought to the foreground (fg)"))
        << shell.screen();
    shell.type("fg");
    shell.press("Enter");
    ASSERT_TRUE(shell.shows("renumber: press a key to rename frames 1000 to 1998"))
        << shell.screen();
    shell.type("x");
    ASSERT_TRUE(shell.shows("renumber: done; press a key")) << shell.screen();
    shell.type("x");
    ASSERT_TRUE(shell.ends_with("\n$ ")) << shell.screen();
    shell.type("echo status=$?");
    shell.press("Enter");
    ASSERT_TRUE(shell.shows("status=0")) << shell.screen();
    EXPECT_TRUE(same_bytes(read_file(transcript), expected_transcript(1000)));
    expect_renamed(1000);
    unlink(transcript.c_str());
}

// A run whose renames take long shows on the terminal how far it got, where
// the transcript goes elsewhere, and leaves no trace of it; without a
// terminal no byte of it goes anywhere.
TEST_F(Terminal, ALongRunShowsHowFarItGot) {
    if (windows_build())
        GTEST_SKIP() << "the Windows console's progress is drawn by its own functions";
    std::string why;
    if (!RealTerminal::available(&why))
        GTEST_SKIP() << why;
    if (std::system("command -v strace >/dev/null") != 0)
        GTEST_SKIP() << "strace, which slows the renames down, is not installed (Debian package "
                        "strace)";
    // Three milliseconds more for every way of renaming, as on a slow share.
    const std::vector<std::string> slow_renames = under_strace(
        {"trace=renameat2,renameat,linkat", "inject=renameat2,renameat,linkat:delay_exit=3000"});
    make_frames(1000, 1998);
    const std::string status = directory_ + ".status", transcript = directory_ + ".transcript";
    std::string command = "cd " + shell_quoted(directory_) + " &&";
    for (const std::string &word : slow_renames)
        command += " " + shell_quoted(word);
    command += " " + shell_quoted(tool_command().back()) + " --no-wait 1000 > " +
               shell_quoted(transcript) + "; echo $? > " + status + "; exec sleep 100000";
    RealTerminal terminal(command, 120, 40);
    EXPECT_TRUE(terminal.shows(" of 999 frames")) << terminal.screen();
    EXPECT_EQ(file_when_written(status), "0\n");
    // No trace of the progress: the screen holds the closing line alone.
    EXPECT_EQ(terminal.screen().find(" of 999 frames"), std::string::npos) << terminal.screen();
    EXPECT_NE(terminal.screen().find("renumber: all 999 frames are under their new names"),
              std::string::npos)
        << terminal.screen();
    EXPECT_TRUE(same_bytes(read_file(transcript), expected_transcript(1000)));
    expect_renamed(1000);
    unlink(status.c_str());
    unlink(transcript.c_str());
    remove_files();

    make_frames(1000, 1998);
    ToolRun::Options without_terminal;
    without_terminal.with_terminal = false;
    without_terminal.wrapper = slow_renames;
    auto run = start({"--no-wait", "1000"}, without_terminal);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    expect_clean_end(*run);
}

// The terminal's settings put back after the final wait: a call cut short by
// a signal is made again, settings that cannot be read are put back all the
// same, and settings that cannot be put back are said, with the way out.
TEST_F(Run, TerminalSettingsThatCannotBePutBackAreSaid) {
    if (windows_build())
        GTEST_SKIP() << "wine's console keeps the terminal's settings its own way";
    struct Case {
        const char *name;
        const char *failing; // the call of the final wait's end that fails
        bool restored;
    };
    // Each wait reads the settings, sets key mode, reads them again and puts
    // them back: the 4th call of each is the final wait's end.
    const Case cases[] = {
        {"reading them is interrupted", "tcgetattr 4 4", true},
        // A terminal that hung up says EIO, and has nothing to put back.
        {"reading them fails otherwise", "tcgetattr 4 22", true},
        {"putting them back is interrupted", "tcsetattr 4 4", true},
        {"putting them back fails", "tcsetattr 4 5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        ToolRun::Options options;
        // The sanitizers' runtime would refuse a library loaded before it.
        const char *sanitizer = std::getenv("ASAN_OPTIONS");
        options.wrapper = {"env", "LD_PRELOAD=" FAILING_TERMINAL,
                           "RENUMBER_FAIL_TERMINAL=" + std::string(c.failing),
                           "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                               ":verify_asan_link_order=0"};
        auto run = start({"1000"}, options);
        EXPECT_EQ(run->press_at_both_waits("x"), 0);
        EXPECT_EQ(run->settings_restored(), c.restored);
        EXPECT_EQ(run->errors(),
                  summary_line(999, 0, 0, "") +
                      (c.restored ? ""
                                  : "renumber: cannot put the terminal's settings back: " +
                                        std::string(std::strerror(EIO)) +
                                        " (stty sane puts them back)\n"));
        expect_renamed(1000);
        remove_files();
    }
}

} // namespace
