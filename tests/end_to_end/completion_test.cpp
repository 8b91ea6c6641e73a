// Bash's completion of the tool's command line, typed at an interactive bash
// on a terminal: the options, and for the first frame number the numbers
// that start a run of frames in the working directory.

#include "fixture.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Completion = Run;

// Where `text` shows on the terminal at `from` or later, polled until it
// does or the time is up (npos then).
size_t shown_at(ToolRun &shell, size_t from, const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(10));
    for (;;) {
        const size_t at = shell.terminal_shows().find(text, from);
        if (at != std::string::npos || std::chrono::steady_clock::now() > deadline)
            return at;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An interactive bash in the test's directory with the completion loaded,
// a prompt of its own and a shell function in place of the tool, which
// prints the words it was given, each between < and >.
std::unique_ptr<ToolRun> start_shell(const std::string &directory) {
    const std::string startup = directory + "/.bashrc";
    write_file(startup, "PS1='ready> '\n"
                        "unset HISTFILE\n"
                        "bind 'set enable-bracketed-paste off'\n"
                        "exec 2>&1\n"
                        "renumber() { printf '<%s>' \"$@\"; printf '\\n'; }\n"
                        "source '" RENUMBER_BASH_COMPLETION "'\n");
    setenv("INPUTRC", "/dev/null", 1);
    ToolRun::Options options;
    options.program = "bash";
    options.output_on_the_terminal = true;
    return std::make_unique<ToolRun>(
        directory, std::vector<std::string>{"--rcfile", startup, "--noprofile", "-i"}, options);
}

// The line typed (with its Tab) and run, and the words the tool got.
std::string completed(ToolRun &shell, const std::string &typed) {
    const size_t from = shell.terminal_shows().size();
    shell.type(typed + "\n");
    const size_t prompt = shown_at(shell, from, "\r\nready> ");
    if (prompt == std::string::npos)
        return "(no prompt came back; the terminal shows: " + shell.terminal_shows().substr(from) +
               ")";
    const std::string shown = shell.terminal_shows().substr(from, prompt - from);
    const size_t words = shown.rfind("\r\n<");
    return words == std::string::npos ? "(the tool was not run: " + shown + ")"
                                      : shown.substr(words + 2);
}

TEST_F(Completion, OptionsAndTheFirstFramesOfRuns) {
    if (windows_build())
        GTEST_SKIP() << "bash completion is the Linux program's; the Windows one has none";
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed";
    make_frames(1000, 1998);
    auto shell = start_shell(directory_);
    ASSERT_NE(shown_at(*shell, 0, "ready> "), std::string::npos) << shell->terminal_shows();
    // One run in the folder: its first frame is the only number offered.
    EXPECT_EQ(completed(*shell, "renumber \t"), "<1000>");

    // Another run, of frames 42 and 43: 43 and 1001 to 1009 start none.
    make_frames(42, 43);
    const struct {
        const char *typed, *words;
    } cases[] = {
        {"renumber --d\t", "<--dry-run>"},
        {"renumber --u\t", "<--undo>"},
        {"renumber --no\t", "<--no-wait>"},
        {"renumber --v\t", "<--version>"},
        {"renumber --h\t", "<--help>"},
        {"renumber 100\t", "<1000>"},
        {"renumber 4\t", "<42>"},
        {"renumber -n 10\t", "<-n><1000>"},
        {"renumber --undo 4\t", "<--undo><42>"},
        {"renumber 1000 --d\t", "<1000><--dry-run>"},
        // A first frame is there: no other number is offered.
        {"renumber 1000 10\t", "<1000><10>"},
        // After --, "-" starts a frame number, not an option.
        {"renumber -- --d\t", "<--><--d>"},
        {"renumber -- 4\t", "<--><42>"},
        // Nothing follows --help.
        {"renumber --help 10\t", "<--help><10>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(completed(*shell, c.typed), c.words) << "typed: " << c.typed;

    // Both runs listed on a second Tab, and nothing else.
    const size_t from = shell->terminal_shows().size();
    shell->type("renumber \t\t");
    const size_t listed = shown_at(*shell, from, "ready> renumber ");
    ASSERT_NE(listed, std::string::npos) << shell->terminal_shows().substr(from);
    const std::string list = shell->terminal_shows().substr(from, listed - from);
    EXPECT_NE(list.find("1000"), std::string::npos) << list;
    EXPECT_NE(list.find("42"), std::string::npos) << list;
    EXPECT_EQ(list.find("43"), std::string::npos) << list;
    EXPECT_EQ(list.find("1001"), std::string::npos) << list;
    const std::string erase_the_line = "\x15";
    shell->type(erase_the_line + "exit\n");
    EXPECT_EQ(exited_with(shell->wait_for_end()), 0);
}

} // namespace
