// A real terminal for the tests that need one: a tmux server of the test's
// own, running one command in a window of a given size, with what its
// screen shows as tmux draws it, and keys typed as an operator types them.
#ifndef RENUMBER_TESTS_REAL_TERMINAL_H
#define RENUMBER_TESTS_REAL_TERMINAL_H

#include <string>

class RealTerminal {
  public:
    // Whether a terminal can be had here (tmux installed); why not if not.
    static bool available(std::string *why_not);

    RealTerminal(const std::string &command, int columns, int rows);
    ~RealTerminal();

    // Keys typed, byte for byte (tmux's send-keys -l), or one key by its
    // tmux name ("Enter", "C-c").
    void type(const std::string &text);
    void press(const std::string &key_name);

    // The whole screen and its history, each line with its trailing blanks,
    // the empty lines after the last written one left out.
    std::string screen();

    // True once the screen shows `text`; false if it did not in time.
    bool shows(const std::string &text);

    // True once the screen's written part ends with `text`, blanks after
    // it aside; false if it did not in time.
    bool ends_with(const std::string &text);

  private:
    std::string tmux(const std::string &arguments);
    std::string socket_, config_;
};

// A command line's word, quoted for sh.
std::string shell_quoted(const std::string &word);

#endif
