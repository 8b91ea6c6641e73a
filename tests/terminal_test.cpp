// The key waits against the shell's job control and signals: the terminal is
// always left as it was, and nothing is renamed without a key.

#include "tool_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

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
    EXPECT_LT(took, std::chrono::seconds(20)) << "the run did not end when timeout ended it";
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
    run->type("\x03");
    ASSERT_TRUE(run->waits_at_last_key());
    run->send_signal(SIGSTOP);
    ASSERT_TRUE(run->stops());
    // The shell puts its own settings back when a job stops.
    run->put_back_settings();
    run->send_signal(SIGCONT);
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("x");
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
