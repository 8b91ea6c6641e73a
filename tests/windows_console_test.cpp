// The Windows console: a console window of the tool's own (a double-click,
// a shortcut) stays open until the operator has read it, and the console's
// interrupt keys stop a run between two frames with an exit status that a
// batch file sees.

#include "tool_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using WindowsConsole = Run;

const char *const windows_only = "a Windows console; a terminal stays when the tool ends";

struct ConsoleRun {
    int status;
    std::string shown; // what the console showed, as text
    std::string transcript, errors;
};

// The tool started in a console of its own by the helper built beside it,
// which plays the operator with `steps` (see tests/own_console.cpp).
ConsoleRun run_in_own_console(const std::string &directory, const std::vector<std::string> &steps,
                              const std::vector<std::string> &arguments) {
    const std::vector<std::string> command = tool_command();
    const std::string exe = command.back();
    std::string line = "cd '" + directory + "' &&";
    for (const std::string &word : runner_command())
        line += " '" + word + "'";
    line += " '" + exe.substr(0, exe.find_last_of('/') + 1) + "own_console.exe' out err";
    for (const std::string &step : steps)
        line += " '" + step + "'";
    line += " -- '" + exe + "'";
    for (const std::string &argument : arguments)
        line += " '" + argument + "'";
    line += " </dev/null >shown 2>helper-errors";
    const int status = std::system(line.c_str());
    ConsoleRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(directory + "/shown"),
                   read_file(directory + "/out"), read_file(directory + "/err")};
    for (const char *name : {"shown", "out", "err", "helper-errors"})
        unlink((directory + "/" + name).c_str());
    return run;
}

bool helper_missing(std::string *why) {
    const std::string exe = tool_command().back();
    const std::string helper = exe.substr(0, exe.find_last_of('/') + 1) + "own_console.exe";
    if (access(helper.c_str(), R_OK) == 0)
        return false;
    *why = "no " + helper + " (the Windows build makes it with its tests)";
    return true;
}

const std::string close_prompt = "renumber: press a key to close this window";

// Started with no number, it asks for one; whatever ends the run, the window
// waits for a key before it closes, and a run that left frames behind says
// how many at its end.
TEST_F(WindowsConsole, AConsoleOfItsOwnAsksAndWaitsAtEveryEnd) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    const std::string missing = "renumber: missing the first frame number\n";
    const std::string out_of_range =
        "renumber: first frame number out of range: 99999999999 (it must be from -2147483648 "
        "to 2147482647)\n";
    const std::string rename_prompt = "renumber: press a key to rename frames 1000 to 1998";
    const std::string done_prompt = "renumber: done; press a key";
    struct Case {
        const char *name;
        std::vector<std::string> arguments, steps;
        bool frame_taken; // ramka500.bin is there before the run
        int status;
        std::string errors_begin; // the start of standard error
        bool renamed;
    } cases[] = {
        {"asked for the number",
         {},
         {"show:first frame number: ", "type:1000\\r", "show:" + rename_prompt, "type:x",
          "show:" + done_prompt, "type:x"},
         false,
         0,
         "",
         true},
        {"an empty answer",
         {},
         {"show:first frame number: ", "type:\\r", "show:" + close_prompt, "type:x"},
         false,
         2,
         missing + "Try 'renumber --help' for more information.\n",
         false},
        {"a refused answer",
         {},
         {"show:first frame number: ", "type:99999999999\\r", "show:" + close_prompt, "type:x"},
         false,
         2,
         out_of_range,
         false},
        {"a refused argument",
         {"99999999999"},
         {"show:" + close_prompt, "type:x"},
         false,
         2,
         out_of_range,
         false},
        {"a frame that fails",
         {"1000"},
         {"show:" + rename_prompt, "type:x", "show:" + done_prompt, "type:x"},
         true,
         1,
         "renumber: rename ramka1500.bin to ramka500.bin: File exists\n" + summary_line(998, 0, 1) +
             "renumber: 1 of 999 frames were not renamed (see above)\n",
         true},
        // For scheduled tasks, whose console nobody reads: no question, no wait.
        {"no wait",
         {"--no-wait"},
         {},
         false,
         2,
         missing + "Try 'renumber --help' for more information.\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        if (c.frame_taken)
            write_file(path("ramka500.bin"), "taken\n");
        const ConsoleRun run = run_in_own_console(directory_, c.steps, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.shown;
        EXPECT_EQ(run.errors.substr(0, error_lines(c.errors_begin).size()),
                  error_lines(c.errors_begin));
        if (c.errors_begin.empty()) {
            EXPECT_EQ(run.errors, "");
        }
        // The window waited for a key only where a step typed one at its
        // closing line, and after the final wait it waits no more.
        const bool waited_to_close = run.shown.find(close_prompt) != std::string::npos;
        EXPECT_EQ(waited_to_close, c.status == 2 && !c.steps.empty()) << run.shown;
        if (c.renamed) {
            EXPECT_TRUE(same_bytes(run.transcript, expected_transcript(1000)));
            expect_renamed(1000, c.frame_taken ? std::vector<int>{1500} : std::vector<int>{});
        } else {
            EXPECT_EQ(access(path("ramka000.bin").c_str(), F_OK), -1);
            EXPECT_EQ(access(path("ramka1000.bin").c_str(), F_OK), 0);
        }
        remove_files();
    }
}

// Ctrl+C during the renames: the frame in progress is finished, then the run
// ends with exit status 1, which `if errorlevel 1` sees.
TEST_F(WindowsConsole, CtrlCDuringTheRenamesEndsAfterTheFrameInProgress) {
    if (!windows_build())
        GTEST_SKIP() << "on a terminal Ctrl+C ends the process; a run cut short is finished "
                        "by running it again";
    make_frames(1000, 1998);
    auto run = start({"1000"});
    ASSERT_TRUE(run->waits_at_first_key());
    run->type("x");
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(60));
    while (access(path("ramka000.bin").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    run->type("\x03");
    ASSERT_EQ(exited_with(run->wait_for_end()), 1) << run->errors();
    int last = 0;
    char end[3] = {};
    ASSERT_EQ(
        std::sscanf(run->errors().c_str(), "renumber: interrupted after frame %d%2c", &last, end),
        2)
        << run->errors();
    EXPECT_EQ(run->errors(),
              error_lines("renumber: interrupted after frame " + std::to_string(last) + "\n"));
    ASSERT_GE(last, 1000);
    ASSERT_LT(last, 1998) << "the renames ended before Ctrl+C came";
    // The frames up to that one are renamed, the rest untouched, none lost.
    std::vector<int> left_behind;
    for (int frame = last + 1; frame <= 1998; ++frame)
        left_behind.push_back(frame);
    expect_renamed(1000, left_behind);
    // Its transcript ends with the last frame's lines, and without "koniec".
    const std::string transcript = run->transcript();
    const std::string whole = expected_transcript(1000);
    const std::string next = ".nr ramki: " + four_digit_name(last + 1);
    EXPECT_TRUE(same_bytes(transcript, whole.substr(0, whole.find(next))));
}

// Ctrl+Break, which the console always delivers as a signal, backs out at
// the first wait.
TEST_F(WindowsConsole, CtrlBreakBacksOutAtTheFirstWait) {
    if (!windows_build())
        GTEST_SKIP() << "a terminal has no break key";
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    const ConsoleRun run = run_in_own_console(
        directory_,
        {"show:renumber: press a key to rename", "break", "show:" + close_prompt, "type:x"},
        {"1000"});
    if (run.status == 124)
        GTEST_SKIP() << "this system cannot send Ctrl+Break to a console (wine's "
                        "GenerateConsoleCtrlEvent fails), and a terminal has no break key";
    EXPECT_EQ(run.status, 2) << run.shown;
    EXPECT_EQ(run.errors, error_lines("renumber: interrupted before any rename\n"));
    EXPECT_EQ(run.transcript, "zakres ramek: 1000 - 2000\r\n");
    EXPECT_EQ(snapshot(directory_), before);
}

} // namespace
