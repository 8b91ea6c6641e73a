// End-to-end runs of the built tool in a directory of frame files, under a
// pseudo-terminal that plays the operator's console, with standard output and
// standard error going to files.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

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

const auto run_deadline = std::chrono::seconds(60);

// An exit status as a number, a death by signal as -1000 - the signal.
int exited_with(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

// What press_at_both_waits says when the tool did not reach a wait.
const int did_not_wait = -2000;

// One run of the tool, started in a directory under a pseudo-terminal.
class ToolRun {
  public:
    struct Options {
        std::string standard_input; // a file to redirect it from, if any
        bool with_terminal = true;  // false: a new session with no terminal
        bool ignore_hangup = false;
        bool as_nobody = false; // started as root: drop to nobody first
        std::string program;    // instead of the tool command's last word
    };

    ToolRun(const std::string &directory, const std::vector<std::string> &arguments,
            const Options &options)
        : out_path_(directory + ".out"), err_path_(directory + ".err") {
        std::vector<std::string> words = tool_command();
        if (!options.program.empty())
            words.back() = options.program;
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        if (options.with_terminal) {
            // The terminal's settings are read before the tool can change
            // them, and the parent holds the terminal open so that they
            // outlive the tool.
            if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
                tcgetattr(slave_, &settings_before_);
                pid_ = fork();
            }
            if (pid_ == 0) {
                close(master_);
                if (login_tty(slave_) != 0)
                    _exit(126);
            }
        } else {
            pid_ = fork();
            if (pid_ == 0)
                setsid();
        }
        if (pid_ == 0) {
            // Standard input stays the terminal, as at an operator's console,
            // unless the run redirects it (or has no terminal).
            if (!options.standard_input.empty() || !options.with_terminal) {
                const char *from =
                    options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str();
                int in = open(from, O_RDONLY);
                if (in < 0 || dup2(in, 0) < 0)
                    _exit(126);
            }
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(directory.c_str()) != 0)
                _exit(126);
            if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(125);
            if (windows_build() && !std::getenv("WINEDEBUG"))
                setenv("WINEDEBUG", "-all", 1);
            // As an operator's shell starts it, whatever this test inherited
            // (a background job ignores SIGINT and SIGQUIT).
            for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
                signal(signal_number, SIG_DFL);
            if (options.ignore_hangup)
                signal(SIGHUP, SIG_IGN);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // No terminal or no process: the run ends as a failed exec would.
        if (pid_ < 0) {
            finished_ = true;
            status_ = 127 << 8;
        }
        started_ = std::chrono::steady_clock::now();
    }

    ~ToolRun() {
        if (!finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
        unlink(out_path_.c_str());
        unlink(err_path_.c_str());
    }

    std::string transcript() const {
        return read_file(out_path_);
    }
    std::string errors() const {
        return read_file(err_path_);
    }

    bool finished() {
        if (!finished_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            finished_ = true;
        return finished_;
    }

    bool terminal_in_key_mode() const {
        termios now;
        return tcgetattr(slave_, &now) == 0 && !(now.c_lflag & ICANON);
    }

    // True once the tool waits for a key with the transcript ending in
    // `shown`; false if it ended or ran out of time instead.
    bool waits_after(const std::string &shown) {
        while (std::chrono::steady_clock::now() - started_ < run_deadline) {
            if (finished())
                return false;
            std::string out = transcript();
            // Wine's console switches the terminal to key mode only once a
            // key arrives, so there the transcript alone tells.
            if ((windows_build() || terminal_in_key_mode()) && out.size() >= shown.size() &&
                out.compare(out.size() - shown.size(), shown.size(), shown) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool waits_at_first_key() {
        return waits_after("\r\n") && transcript().find('.') == std::string::npos;
    }
    bool waits_at_last_key() {
        return waits_after("koniec");
    }

    // Presses the key at each wait and says how the tool ended.
    int press_at_both_waits(const std::string &key) {
        if (!waits_at_first_key())
            return did_not_wait;
        type(key);
        if (!waits_at_last_key())
            return did_not_wait;
        type(key);
        return exited_with(wait_for_end());
    }

    void type(const std::string &keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void hang_up() {
        close(master_);
        master_ = -1;
    }

    void send_signal(int signal_number) {
        kill(pid_, signal_number);
    }

    // The exit status, -1 if it did not end in time.
    int wait_for_end() {
        while (!finished()) {
            if (std::chrono::steady_clock::now() - started_ > run_deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status_;
    }

    // Bytes typed that the tool never read.
    int unread_keys() const {
        int count = -1;
        ioctl(slave_, FIONREAD, &count);
        return count;
    }

    bool settings_restored() const {
        termios now;
        if (tcgetattr(slave_, &now) != 0)
            return false;
        return now.c_iflag == settings_before_.c_iflag && now.c_oflag == settings_before_.c_oflag &&
               now.c_lflag == settings_before_.c_lflag &&
               std::memcmp(now.c_cc, settings_before_.c_cc, sizeof now.c_cc) == 0;
    }
    tcflag_t output_flags_before() const {
        return settings_before_.c_oflag;
    }
    tcflag_t output_flags_now() const {
        termios now;
        tcgetattr(slave_, &now);
        return now.c_oflag;
    }

  private:
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int status_ = 0;
    bool finished_ = false;
    termios settings_before_{};
    std::chrono::steady_clock::time_point started_;
};

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/renumber-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + directory_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void make_frames(int first, int last) {
        for (int frame = first; frame <= last; ++frame)
            write_file(path(four_digit_name(frame)), frame_contents(frame));
    }
    std::string path(const std::string &name) const {
        return directory_ + "/" + name;
    }

    // Every frame of first..first + 998 is under its new name, or under its
    // old one for the frames listed as left behind.
    void expect_renamed(int first, const std::vector<int> &left_behind = {}) {
        std::map<std::string, std::string> files = snapshot(directory_);
        for (int frame = first; frame <= first + 998; ++frame) {
            bool stays =
                std::find(left_behind.begin(), left_behind.end(), frame) != left_behind.end();
            if (stays)
                continue;
            EXPECT_EQ(files.count(four_digit_name(frame)), 0u) << frame;
            EXPECT_EQ(files[three_digit_name(frame)], frame_contents(frame)) << frame;
        }
    }

    std::unique_ptr<ToolRun> start(const std::vector<std::string> &arguments,
                                   const ToolRun::Options &options = {}) {
        return std::make_unique<ToolRun>(directory_, arguments, options);
    }

    std::string directory_;
};

TEST_F(Run, FromFrame1000RenamesEveryFrameWithTheExactTranscript) {
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    auto run = start({"1000"});
    ASSERT_TRUE(run->waits_at_first_key());
    EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
    EXPECT_EQ(snapshot(directory_), before) << "files touched before the first key";
    EXPECT_EQ(run->output_flags_now(), run->output_flags_before());
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("y");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);

    const std::string transcript = run->transcript();
    EXPECT_TRUE(same_bytes(transcript, expected_transcript(1000)));
    const char opening[] = "zakres ramek: 1000 - 2000\r\n"
                           "error0\r\n"
                           ".nr ramki: ramka1000.bin\r\n"
                           "nr ramki: ramka000.bin\r\n"
                           "1000\r\n"
                           "1 [0] \r\n"
                           "0 [1] \r\n"
                           "0 [2] \r\n"
                           "0 [3] \r\n"
                           ".nr ramki: ramka1001.bin\r\n";
    EXPECT_EQ(transcript.compare(0, sizeof opening - 1, opening), 0);
    const char closing[] = ".nr ramki: ramka1998.bin\r\n"
                           "nr ramki: ramka998.bin\r\n"
                           "1998\r\n"
                           "1 [0] \r\n"
                           "9 [1] \r\n"
                           "9 [2] \r\n"
                           "8 [3] \r\n"
                           "koniec";
    ASSERT_GE(transcript.size(), sizeof closing - 1);
    EXPECT_EQ(transcript.substr(transcript.size() - (sizeof closing - 1)), closing);
    EXPECT_EQ(run->errors(), "");
    EXPECT_EQ(run->unread_keys(), 0);
    EXPECT_TRUE(run->settings_restored());
    expect_renamed(1000);
}

TEST_F(Run, FramesBelow1000AreWarnedAboutAndShowTheZeroByte) {
    make_frames(998, 1996);
    auto run = start({"998"});
    EXPECT_EQ(run->press_at_both_waits("x"), 0);
    const std::string transcript = run->transcript();
    EXPECT_TRUE(same_bytes(transcript, expected_transcript(998)));
    const char frame_998_text[] = "zakres ramek: 998 - 1998\r\n"
                                  "error0\r\n"
                                  ".error1\r\n"
                                  "nr ramki: ramka0998.bin\r\n"
                                  "nr ramki: ramka998.bin\r\n"
                                  "998\r\n"
                                  "9 [0] \r\n"
                                  "9 [1] \r\n"
                                  "8 [2] \r\n"
                                  "\0 [3] \r\n"
                                  ".error1\r\n"
                                  "nr ramki: ramka0999.bin\r\n";
    const std::string frame_998(frame_998_text, sizeof frame_998_text - 1);
    EXPECT_EQ(transcript.compare(0, frame_998.size(), frame_998), 0);
    expect_renamed(998);
}

TEST_F(Run, FromFrame1NoSequenceWarning) {
    make_frames(1, 999);
    auto run = start({"1"});
    EXPECT_EQ(run->press_at_both_waits("x"), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1)));
    EXPECT_EQ(run->transcript().find("error0"), std::string::npos);
    expect_renamed(1);
}

// Frames 1500 to 2498 pass from 1999 to 2000 in the middle of the run.
TEST_F(Run, ArgumentsThatMeanFrame1500) {
    for (const char *argument : {"+1500", " 1500", "1500abc"}) {
        SCOPED_TRACE(argument);
        make_frames(1500, 2498);
        auto run = start({argument, "77"});
        EXPECT_EQ(run->press_at_both_waits("x"), 0);
        EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1500)));
        expect_renamed(1500);
        std::system(("rm -f '" + directory_ + "'/*").c_str());
    }
}

// Runs of frames the directory does not hold: every rename fails and is
// reported, and the transcript is still whole.
TEST_F(Run, OtherFirstFramesInAnEmptyDirectory) {
    struct Case {
        const char *argument;
        const char *banner;
        const char *first_error;
    };
    const Case cases[] = {
        {"abc", "zakres ramek: 0 - 1000\r\nerror0\r\n.error1\r\nnr ramki: ramka0000.bin\r\n",
         "renumber: rename ramka0000.bin to ramka000.bin: "},
        {"", "zakres ramek: 0 - 1000\r\nerror0\r\n", "renumber: rename ramka0000.bin to "},
        {"-3",
         "zakres ramek: -3 - 997\r\nerror0\r\n.error1\r\nnr ramki: ramka000-.bin\r\n"
         "nr ramki: ramka00-.bin\r\n-3\r\n- [0] \r\n3 [1] \r\n",
         "renumber: rename ramka000-.bin to ramka00-.bin: "},
        {"-2147483648",
         "zakres ramek: -2147483648 - -2147482648\r\nerror0\r\n.error1\r\n"
         "nr ramki: ramka000-.bin\r\nnr ramki: ramka00-.bin\r\n-2.1475e+09\r\n",
         "renumber: rename ramka000-.bin to ramka00-.bin: "},
        {"2147482647",
         "zakres ramek: 2147482647 - 2147483647\r\nerror0\r\n.nr ramki: ramka2.14.bin\r\n",
         "renumber: rename ramka2.14.bin to ramka.14.bin: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        auto run = start({c.argument});
        EXPECT_EQ(run->press_at_both_waits("x"), 1);
        const std::string transcript = run->transcript();
        EXPECT_EQ(transcript.compare(0, std::strlen(c.banner), c.banner), 0)
            << transcript.substr(0, 200);
        EXPECT_EQ(transcript.size() - transcript.rfind("koniec"), 6u);
        const std::string errors = run->errors();
        EXPECT_EQ(errors.compare(0, std::strlen(c.first_error), c.first_error), 0)
            << errors.substr(0, 200);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 999);
        EXPECT_EQ(snapshot(directory_).size(), 0u);
    }
}

// Refused arguments touch nothing and never wait.
TEST_F(Run, RefusedAndInformationalArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *out_starts;
        const char *err_starts;
    };
    const Case cases[] = {
        {{}, 2, "", "renumber: missing the first frame number\nusage: renumber [--dry-run] FIRST"},
        {{"--dry-run"},
         2,
         "",
         "renumber: missing the first frame number\nusage: renumber [--dry-run] FIRST"},
        {{"--dry-run", "2147482648"},
         2,
         "",
         "renumber: first frame number out of range: 2147482648"},
        {{"--dry-run", "--bogus"}, 2, "", "renumber: unknown option: --bogus"},
        {{"4294968296"}, 2, "", "renumber: first frame number out of range: 4294968296"},
        {{"2147482648"}, 2, "", "renumber: first frame number out of range: 2147482648"},
        {{"-2147483649"}, 2, "", "renumber: first frame number out of range: -2147483649"},
        {{"--bogus"}, 2, "", "renumber: unknown option: --bogus"},
        {{"--help"}, 0, "usage: renumber [--dry-run] FIRST", ""},
        {{"-h", "1000"}, 0, "usage: renumber [--dry-run] FIRST", ""},
        {{"--version"}, 0, "renumber 1.", ""},
    };
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
        auto run = start(c.arguments);
        EXPECT_EQ(exited_with(run->wait_for_end()), c.status);
        const std::string out = run->transcript(), err = run->errors();
        EXPECT_EQ(out.compare(0, std::strlen(c.out_starts), c.out_starts), 0) << out;
        const std::string err_starts = error_lines(c.err_starts);
        EXPECT_EQ(err.compare(0, err_starts.size(), err_starts), 0) << err;
        EXPECT_EQ(*c.out_starts == 0, out.empty()) << out;
        EXPECT_EQ(*c.err_starts == 0, err.empty()) << err;
        EXPECT_EQ(out.find("zakres"), std::string::npos);
        EXPECT_EQ(snapshot(directory_), before);
    }
}

TEST_F(Run, VersionNamesTheLicence) {
    auto run = start({"--version"});
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    const std::string version = run->transcript();
    const std::string licence_line =
        "Copyright (c) 2026 The renumber authors. License: MIT (see LICENSE).";
    const size_t first_line_end = version.find('\n');
    ASSERT_NE(first_line_end, std::string::npos);
    EXPECT_EQ(version.compare(0, 9, "renumber "), 0) << version;
    EXPECT_EQ(version.substr(first_line_end + 1, licence_line.size()), licence_line) << version;
}

TEST_F(Run, HelpSaysWhatTheToolDoesAndHowToCallIt) {
    auto run = start({"--help"});
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    const std::string help = run->transcript();
    for (const char *part : {"usage: renumber [--dry-run] FIRST", "--help", "--version", "FIRST",
                             "--dry-run", "ramka1000.bin", "ramka000.bin", "Exit status: 0",
                             "1 some rename failed", "2 refused", "Example: renumber 1000"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST_F(Run, RedirectedStandardInputDoesNotFeedTheWaits) {
    if (windows_build())
        GTEST_SKIP() << "wine's console takes its keys from the Unix standard input";
    make_frames(1000, 1998);
    const std::string keys = directory_ + ".keys";
    write_file(keys, "xxxxxxxx\n\n\n\n");
    ToolRun::Options options;
    options.standard_input = keys;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    EXPECT_EQ(snapshot(directory_).count("ramka1000.bin"), 1u);
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key());
    run->type("x");
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    expect_renamed(1000);
    unlink(keys.c_str());
}

TEST_F(Run, WithoutATerminalBothWaitsPassAtOnce) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.with_terminal = false;
    auto run = start({"1000"}, options);
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

TEST_F(Run, AHungUpTerminalEndsTheWaits) {
    make_frames(1000, 1998);
    ToolRun::Options options;
    options.ignore_hangup = true;
    auto run = start({"1000"}, options);
    ASSERT_TRUE(run->waits_at_first_key());
    run->hang_up();
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

// Keys a terminal sends as several bytes: a special key (two codes, the
// second of which ends the final wait) or one ordinary key.
TEST_F(Run, KeysOfSeveralBytes) {
    // Sequences that wine's console does not turn into the key a Windows
    // console would deliver.
    const char *const wine_undecoded = "wine's console does not decode this sequence as the key";
    struct Case {
        const char *name;
        std::string bytes;
        bool special;
        const char *not_under_wine;
    };
    const Case cases[] = {
        {"cursor up", "\x1b[A", true, nullptr},
        {"F1", "\x1bOP", true, wine_undecoded},
        {"F5", "\x1b[15~", true, wine_undecoded},
        {"shift+cursor right", "\x1b[1;2C", true, nullptr},
        {"Linux console F1", "\x1b[[A", true, nullptr},
        {"alt+a",
         "\x1b"
         "a",
         true, wine_undecoded},
        {"alt+a umlaut", "\x1b\xc3\xa4", true, wine_undecoded},
        {"escape alone", "\x1b", false, "wine's console waits for the rest of a sequence"},
        {"a umlaut", "\xc3\xa4", false, "wine's console hands this character over as two codes"},
        {"euro sign", "\xe2\x82\xac", false, nullptr},
        {"emoji", "\xf0\x9f\x98\x80", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (skipped_under_wine(c.name, c.not_under_wine))
            continue;
        make_frames(1000, 1998);
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        run->type(c.bytes);
        if (!c.special) {
            EXPECT_TRUE(run->waits_at_last_key());
            run->type("x");
        }
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->unread_keys(), 0) << "a key was read in parts";
        EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
        EXPECT_TRUE(run->settings_restored());
        std::system(("rm -f '" + directory_ + "'/*").c_str());
    }
}

// Keys that would signal the process or stop the terminal are ordinary keys.
TEST_F(Run, ControlKeysAreOrdinaryKeys) {
    // Wine's console leaves the terminal's signal keys on: under it they
    // signal wine itself, which no Windows console does.
    const char *const wine_signals = "under wine this key raises a signal";
    // Wine's console puts the terminal in key mode only once a key has
    // arrived, so the terminal's flow control and line editing take these.
    const char *const wine_line_editing = "under wine the terminal's line editing takes this key";
    struct Case {
        const char *name;
        const char *bytes;
        const char *not_under_wine;
    };
    const Case cases[] = {
        {"ctrl+c", "\x03", wine_signals},      {"ctrl+\\", "\x1c", wine_signals},
        {"ctrl+z", "\x1a", wine_signals},      {"ctrl+s", "\x13", wine_line_editing},
        {"ctrl+q", "\x11", wine_line_editing}, {"ctrl+v", "\x16", wine_line_editing},
        {"ctrl+d", "\x04", wine_line_editing}, {"enter", "\r", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (skipped_under_wine(c.name, c.not_under_wine))
            continue;
        make_frames(1000, 1998);
        auto run = start({"1000"});
        EXPECT_EQ(run->press_at_both_waits(c.bytes), 0);
        EXPECT_EQ(run->unread_keys(), 0);
        EXPECT_TRUE(run->settings_restored());
        expect_renamed(1000);
        std::system(("rm -f '" + directory_ + "'/*").c_str());
    }
}

TEST_F(Run, SignalsDuringAWaitRestoreTheTerminal) {
    if (windows_build())
        GTEST_SKIP() << "a Windows program has no POSIX signals; under wine they are wine's";
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        for (bool at_first_wait : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) +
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
            std::system(("rm -f '" + directory_ + "'/*").c_str());
        }
    }
}

// A file, a directory, a symbolic link to another frame and a dangling one
// under new names of the run: none of them is replaced or followed.
TEST_F(Run, ExistingNewNamesAreNeverReplaced) {
    make_frames(1000, 1998);
    write_file(path("ramka000.bin"), "an older frame 000");
    ASSERT_EQ(mkdir(path("ramka001.bin").c_str(), 0755), 0);
    std::vector<int> kept = {1000, 1001};
    // Wine shows a Windows program a symbolic link as the file it points to,
    // and a dangling one as no file at all, which it then renames over: a
    // trait of wine's file mapping, not of a Windows filesystem.
    if (!windows_build()) {
        ASSERT_EQ(symlink("ramka1500.bin", path("ramka002.bin").c_str()), 0);
        ASSERT_EQ(symlink("nowhere.bin", path("ramka003.bin").c_str()), 0);
        kept.insert(kept.end(), {1002, 1003});
    }
    auto run = start({"1000"});
    EXPECT_EQ(run->press_at_both_waits("x"), 1);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    std::string failures;
    for (int frame : kept)
        failures += "renumber: rename " + four_digit_name(frame) + " to " +
                    three_digit_name(frame) + ": " + std::strerror(EEXIST) + "\n";
    EXPECT_EQ(run->errors(), error_lines(failures));
    std::map<std::string, std::string> files = snapshot(directory_);
    EXPECT_EQ(files["ramka000.bin"], "an older frame 000");
    EXPECT_EQ(files["ramka001.bin"], "<directory>");
    if (!windows_build()) {
        EXPECT_EQ(files["ramka002.bin"], "-> ramka1500.bin");
        EXPECT_EQ(files["ramka003.bin"], "-> nowhere.bin");
        EXPECT_EQ(files.count("nowhere.bin"), 0u);
    }
    for (int frame : kept)
        EXPECT_EQ(files[four_digit_name(frame)], frame_contents(frame));
    EXPECT_EQ(files["ramka500.bin"], frame_contents(1500));
    expect_renamed(1000, kept);
}

TEST_F(Run, AMissingFrameStillGetsItsBlock) {
    make_frames(1000, 1998);
    ASSERT_EQ(unlink(path("ramka1500.bin").c_str()), 0);
    auto run = start({"1000"});
    EXPECT_EQ(run->press_at_both_waits("x"), 1);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    EXPECT_EQ(run->errors(), error_lines("renumber: rename ramka1500.bin to ramka500.bin: " +
                                         std::string(std::strerror(ENOENT)) + "\n"));
    std::map<std::string, std::string> files = snapshot(directory_);
    EXPECT_EQ(files.count("ramka500.bin"), 0u);
    expect_renamed(1000, {1500});
}

// Faults from outside in the middle of a run: whatever happens, every frame
// is still there exactly once, under its old or its new name, intact.
using Faults = Run;

TEST_F(Faults, KilledMidRunLosesNoFrame) {
    if (windows_build())
        GTEST_SKIP() << "killing wine's process kills wine, not a Windows program's rename";
    std::srand(static_cast<unsigned>(getpid()));
    std::vector<int> delays_us = {0, 0, 100, 300, 1000, 3000};
    for (int i = 0; i < 10; ++i)
        delays_us.push_back(std::rand() % 30000);
    for (int delay : delays_us) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us after the first key");
        make_frames(1000, 1998);
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        run->type("x");
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        run->send_signal(SIGKILL);
        EXPECT_EQ(exited_with(run->wait_for_end()), -1000 - SIGKILL);
        std::map<std::string, std::string> files = snapshot(directory_);
        EXPECT_EQ(files.size(), 999u);
        int renamed = 0;
        for (int frame = 1000; frame <= 1998; ++frame) {
            const size_t under_old = files.count(four_digit_name(frame));
            const size_t under_new = files.count(three_digit_name(frame));
            ASSERT_EQ(under_old + under_new, 1u) << frame;
            renamed += static_cast<int>(under_new);
            EXPECT_EQ(files[under_old ? four_digit_name(frame) : three_digit_name(frame)],
                      frame_contents(frame));
        }
        std::printf("killed after %d us: %d of 999 frames renamed\n", delay, renamed);
        std::system(("rm -f '" + directory_ + "'/*").c_str());
    }
}

TEST_F(Faults, ADirectoryItMayNotWriteChangesNothing) {
    if (windows_build())
        GTEST_SKIP() << "wine maps a Unix directory's permissions to no Windows access right";
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    ASSERT_EQ(chmod(directory_.c_str(), 0555), 0);
    ToolRun::Options options;
    // Root may write anywhere: the run drops to nobody, and nobody cannot
    // open root's terminal, so it runs without one.
    options.with_terminal = geteuid() != 0;
    options.as_nobody = geteuid() == 0;
    // A copy of the tool where nobody may run it, wherever the build is.
    char tool_directory[] = "/tmp/renumber-tool-XXXXXX";
    ASSERT_NE(mkdtemp(tool_directory), nullptr);
    ASSERT_EQ(chmod(tool_directory, 0755), 0);
    options.program = std::string(tool_directory) + "/renumber";
    write_file(options.program, read_file(tool_command().back()));
    ASSERT_EQ(chmod(options.program.c_str(), 0755), 0);
    auto run = start({"1000"}, options);
    if (options.with_terminal) {
        ASSERT_TRUE(run->waits_at_first_key());
        run->type("x");
        ASSERT_TRUE(run->waits_at_last_key());
        run->type("x");
    }
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    unlink(options.program.c_str());
    rmdir(tool_directory);
    ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    std::string failures;
    for (int frame = 1000; frame <= 1998; ++frame)
        failures += "renumber: rename " + four_digit_name(frame) + " to " +
                    three_digit_name(frame) + ": " + std::strerror(EACCES) + "\n";
    EXPECT_TRUE(same_bytes(run->errors(), failures));
    EXPECT_EQ(snapshot(directory_), before);
}

// A dry run prints what the real run prints, on both streams, and ends with
// its exit status, but renames nothing.
using DryRun = Run;

struct RunResult {
    int status = did_not_wait;
    std::string transcript, errors;
};

RunResult run_through(std::unique_ptr<ToolRun> run) {
    RunResult result;
    result.status = run->press_at_both_waits("x");
    result.transcript = run->transcript();
    result.errors = run->errors();
    return result;
}

TEST_F(DryRun, ReportsWhatTheRealRunWouldDo) {
    struct Case {
        const char *first;
        std::vector<std::string> frames, targets_taken;
    };
    std::vector<std::string> run_from_12340;
    // Frames 12340 to 13338 have the 100 old names ramka1234.bin to
    // ramka1333.bin, each shared by ten frames: the first of the ten is
    // renamed, the nine after it find the old name gone.
    for (int shared = 1234; shared <= 1333; ++shared)
        if (shared != 1300)
            run_from_12340.push_back(four_digit_name(shared));
    std::vector<std::string> run_from_1000;
    for (int frame = 1000; frame <= 1998; ++frame)
        if (frame != 1500)
            run_from_1000.push_back(four_digit_name(frame));
    const Case cases[] = {
        {"12340", run_from_12340, {"ramka250.bin", "ramka251.bin"}},
        {"1000", run_from_1000, {"ramka000.bin", "ramka998.bin"}},
        {"1000", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string preview_copy = directory_ + "/preview", real_copy = directory_ + "/real";
        for (const std::string &copy : {preview_copy, real_copy}) {
            ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
            for (const std::string &frame : c.frames)
                write_file(copy + "/" + frame, "frame " + frame);
            if (!c.targets_taken.empty()) {
                write_file(copy + "/" + c.targets_taken.at(0), "taken");
                ASSERT_EQ(mkdir((copy + "/" + c.targets_taken.at(1)).c_str(), 0755), 0);
            }
        }
        const std::map<std::string, std::string> before = snapshot(preview_copy);
        RunResult preview = run_through(std::make_unique<ToolRun>(
            preview_copy, std::vector<std::string>{"--dry-run", c.first}, ToolRun::Options{}));
        RunResult real = run_through(std::make_unique<ToolRun>(
            real_copy, std::vector<std::string>{c.first}, ToolRun::Options{}));
        EXPECT_EQ(real.status, 1);
        EXPECT_EQ(preview.status, real.status);
        EXPECT_FALSE(real.transcript.empty());
        EXPECT_TRUE(same_bytes(preview.transcript, real.transcript));
        EXPECT_TRUE(same_bytes(preview.errors, real.errors));
        EXPECT_EQ(snapshot(preview_copy), before);
        if (!c.frames.empty()) {
            EXPECT_NE(snapshot(real_copy), before);
        }
        std::system(("rm -rf '" + preview_copy + "' '" + real_copy + "'").c_str());
    }
}

TEST_F(DryRun, OfACompleteRunReportsNothing) {
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    RunResult preview = run_through(start({"--dry-run", "1000"}));
    EXPECT_EQ(preview.status, 0);
    EXPECT_TRUE(same_bytes(preview.transcript, expected_transcript(1000)));
    EXPECT_EQ(preview.errors, "");
    EXPECT_EQ(snapshot(directory_), before);
}

} // namespace
