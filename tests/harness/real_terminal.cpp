/*
 * Runs a command in a detached tmux session and lets a test type into it and read its screen as a
 * terminal would draw it. Each object has its own server, named by socket_ and set up by config_,
 * and every action is a separate tmux command sent to it. The two waiting methods capture the pane
 * again and again until the text appears or their own limit passes.
 */
#include "real_terminal.h"

#include "oracle.h"
#include "tool_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

// A command that cannot be started gives an empty string, the same as one that prints nothing.
std::string output_of(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

} // namespace

// A single quote closes the quoted part, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shell_quoted(const std::string &word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool RealTerminal::available(std::string *why_not) {
    if (std::system("command -v tmux >/dev/null 2>&1") == 0)
        return true;
    *why_not = "tmux is not installed (Debian package tmux)";
    return false;
}

RealTerminal::RealTerminal(const std::string &command, int columns, int rows) {
    static int terminals = 0;
    // The process id separates test programs running at once, the counter separates terminals
    // within one.
    socket_ = "renumber-test-" + std::to_string(getpid()) + "-" + std::to_string(++terminals);
    // A history that holds a whole transcript, and nothing of the user's.
    config_ = "/tmp/" + socket_ + ".conf";
    // The file must exist before the first tmux command, since the server reads it as it starts.
    write_file(config_, "set -g history-limit 30000\nset -g status off\n");
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
         shell_quoted(command));
}

RealTerminal::~RealTerminal() {
    tmux("kill-server");
    unlink(config_.c_str());
}

std::string RealTerminal::tmux(const std::string &arguments) {
    return output_of("tmux -L " + socket_ + " -f " + config_ + " " + arguments + " 2>/dev/null");
}

void RealTerminal::type(const std::string &text) {
    // With -l the text is typed letter by letter, so "Enter" is five characters here but a key in
    // press. The -- lets text begin with a dash.
    tmux("send-keys -l -- " + shell_quoted(text));
}

void RealTerminal::press(const std::string &key_name) {
    tmux("send-keys " + key_name);
}

std::string RealTerminal::screen() {
    // Captures from the start of the history to the end of the visible screen. The empty rows
    // below the text are then cut down to one line end.
    std::string shown = tmux("capture-pane -p -N -S - -E -");
    while (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\n\n") == 0)
        shown.pop_back();
    return shown;
}

bool RealTerminal::shows(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(30));
    while (std::chrono::steady_clock::now() < deadline) {
        if (screen().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool RealTerminal::ends_with(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(30));
    // Spaces at the end are dropped from both sides, because the screen's own trailing blanks are
    // stripped and a wanted final space could not match.
    std::string wanted = text;
    while (!wanted.empty() && wanted.back() == ' ')
        wanted.pop_back();
    while (std::chrono::steady_clock::now() < deadline) {
        std::string shown = screen();
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\n'))
            shown.pop_back();
        if (shown.size() >= wanted.size() &&
            shown.compare(shown.size() - wanted.size(), wanted.size(), wanted) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
