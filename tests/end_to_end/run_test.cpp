// End-to-end runs of the built tool: the transcript, the renames, the key
// waits and the arguments.

#include "fixture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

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
    EXPECT_EQ(run->errors(), error_lines(summary_line(999, 0, 0, "")));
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
    // Blanks after the number, as before it: a paste often brings one.
    for (const char *argument : {"+1500", " 1500", "01500", "1500 ", " 1500\t\n"}) {
        SCOPED_TRACE(argument);
        make_frames(1500, 2498);
        auto run = start({argument, "77"});
        EXPECT_EQ(run->press_at_both_waits("x"), 0);
        EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1500)));
        expect_renamed(1500);
        remove_files();
    }
}

std::string no_frame_here() {
    return platform_words("renumber: no frame of the range is in this directory, under its old "
                          "name or its new one: is it the right directory?\n",
                          "renumber: no frame of the range is in this folder, under its old "
                          "name or its new one: is it the right folder?\n");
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
        {"0", "zakres ramek: 0 - 1000\r\nerror0\r\n.error1\r\nnr ramki: ramka0000.bin\r\n",
         "renumber: rename ramka0000.bin to ramka000.bin: "},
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
        // After what the run says of the names it shares (tested on its own).
        std::string errors = run->errors();
        while (errors.compare(0, 17, "renumber: frames ") == 0)
            errors.erase(0, errors.find('\n') + 1);
        // Said before the key, for a directory without any frame of the range.
        const std::string none_here = error_lines(no_frame_here());
        EXPECT_EQ(errors.compare(0, none_here.size(), none_here), 0) << errors.substr(0, 200);
        errors.erase(0, std::min(errors.size(), none_here.size()));
        EXPECT_EQ(errors.compare(0, std::strlen(c.first_error), c.first_error), 0)
            << errors.substr(0, 200);
        // Five frames named, the rest of them counted in one line.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 7) << errors.substr(0, 2000);
        const std::string end = error_lines(
            "renumber: ... and 994 more frames: " + missing_name_reason() + "\n" +
            summary_line(0, 0, 999,
                         std::string(c.first_error)
                             .substr(17, std::string(c.first_error).find(" to ") - 17)));
        EXPECT_EQ(errors.substr(errors.size() - std::min(errors.size(), end.size())), end)
            << errors.substr(0, 2000);
        EXPECT_EQ(snapshot(directory_).size(), 0u);
    }
}

// Refused arguments touch nothing and never wait.
// A range beyond 9999 or below 0 takes the names of other frames; the run
// says so before its first wait.
TEST_F(Run, RangesThatTakeOtherFramesNamesAreSaidBeforeTheKey) {
    struct Case {
        const char *first;
        const char *warning; // empty: none
    };
    const Case cases[] = {
        {"9500", "renumber: frames 10000 to 10498 have no four-digit names: they take "
                 "ramka1000.bin, ramka1001.bin, ramka1002.bin, ramka1003.bin, ramka1004.bin and 45 "
                 "more\n"},
        {"99990", "renumber: frames 99990 to 100988 have no four-digit names: they take "
                  "ramka9999.bin, ramka1e+0.bin and ramka1.00.bin\n"},
        {"-3", "renumber: frames -3 to -1 all take the one name ramka000-.bin\n"},
        // A range that reaches just one frame beyond 0 to 9999.
        {"9002", "renumber: frame 10000 takes the name ramka1000.bin\n"},
        {"-1", "renumber: frame -1 takes the name ramka000-.bin\n"},
        {"1000", ""},
        {"0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        auto run = start({c.first});
        ASSERT_TRUE(run->waits_at_first_key());
        const std::string warning = error_lines(std::string(c.warning) + no_frame_here());
        EXPECT_EQ(run->errors(), warning);
        run->press_at_both_waits("x");
        EXPECT_EQ(run->errors().compare(0, warning.size(), warning), 0);
        EXPECT_EQ(run->errors().find("renumber: frames", warning.size()), std::string::npos);
    }
}

TEST_F(Run, RefusedAndInformationalArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *out_starts;
        std::string errors; // the whole of standard error
    };
    const std::string usage = "usage: renumber [-n|--dry-run] [--no-wait] [--undo] [--] FIRST";
    const std::string try_help = "Try 'renumber --help' for more information.\n";
    const std::string missing = "renumber: missing the first frame number\n" + try_help;
    const auto not_a_number = [&](const std::string &text) {
        return "renumber: not a frame number: '" + text + "'\n" + try_help;
    };
    const auto out_of_range = [&](const std::string &text) {
        return "renumber: first frame number out of range: '" + text +
               "' (it must be from -2147483648 to 2147482647)\n" + try_help;
    };
    const auto unknown = [&](const std::string &option) {
        return "renumber: unknown option: " + option + "\n" + try_help;
    };
    const Case cases[] = {
        {{}, 2, "", missing},
        {{"--dry-run"}, 2, "", missing},
        {{"-n"}, 2, "", missing},
        {{"--"}, 2, "", missing},
        // A typo would pick other frames: refused.
        {{"abc"}, 2, "", not_a_number("abc")},
        {{""}, 2, "", not_a_number("")},
        {{"1O00"}, 2, "", not_a_number("1O00")},
        {{"1000x"}, 2, "", not_a_number("1000x")},
        // In quotes, where a blank shows.
        {{"1000 x"}, 2, "", not_a_number("1000 x")},
        {{" "}, 2, "", not_a_number(" ")},
        {{"12e3"}, 2, "", not_a_number("12e3")},
        {{"--", "--help"}, 2, "", not_a_number("--help")},
        {{"--", "/?"}, 2, "", not_a_number("/?")},
        {{"--dry-run", "2147482648"}, 2, "", out_of_range("2147482648")},
        {{"4294968296"}, 2, "", out_of_range("4294968296")},
        {{"4294968296 "}, 2, "", out_of_range("4294968296 ")},
        {{"2147482648"}, 2, "", out_of_range("2147482648")},
        {{"-2147483649"}, 2, "", out_of_range("-2147483649")},
        {{"--dry-run", "--bogus"}, 2, "", unknown("--bogus")},
        {{"--bogus"}, 2, "", unknown("--bogus")},
        {{"1000", "--dry-rum"}, 2, "", unknown("--dry-rum")},
        {{"1000", "77", "-x"}, 2, "", unknown("-x")},
        {{"--bogus", "--help"}, 2, "", unknown("--bogus")},
        {{"--help"}, 0, usage.c_str(), ""},
        {{"-h", "1000"}, 0, usage.c_str(), ""},
        // What a Windows user asks for the help with.
        {{"/?"}, 0, usage.c_str(), ""},
        {{"1000", "-?"}, 0, usage.c_str(), ""},
        {{"--version"}, 0, "renumber 1.", ""},
        // Options count wherever they stand.
        {{"1000", "--help"}, 0, usage.c_str(), ""},
        {{"1000", "-h", "--bogus"}, 0, usage.c_str(), ""},
        {{"1000", "--version"}, 0, "renumber 1.", ""},
    };
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &argument : c.arguments)
            shown += " '" + argument + "'";
        SCOPED_TRACE("arguments:" + shown);
        auto run = start(c.arguments);
        EXPECT_EQ(exited_with(run->wait_for_end()), c.status);
        const std::string out = run->transcript(), err = run->errors();
        EXPECT_EQ(out.compare(0, std::strlen(c.out_starts), c.out_starts), 0) << out;
        EXPECT_EQ(*c.out_starts == 0, out.empty()) << out;
        EXPECT_EQ(err, error_lines(c.errors));
        EXPECT_EQ(out.find("zakres"), std::string::npos);
        EXPECT_EQ(snapshot(directory_), before);
    }
}

// -n is the dry run, and -- ends the options: what follows it is the number.
TEST_F(Run, ShortDryRunAndTheEndOfTheOptions) {
    make_frames(1000, 1998);
    const std::map<std::string, std::string> before = snapshot(directory_);
    auto dry = start({"-n", "1000"});
    EXPECT_EQ(dry->press_at_both_waits("x"), 0);
    EXPECT_TRUE(same_bytes(dry->transcript(), expected_transcript(1000)));
    EXPECT_EQ(snapshot(directory_), before);
    auto real = start({"--", "1000"});
    EXPECT_EQ(real->press_at_both_waits("x"), 0);
    expect_renamed(1000);
}

TEST_F(Run, VersionNamesTheLicence) {
    auto run = start({"--version"});
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    const std::string version = run->transcript();
    const std::string licence_line = "Copyright (c) 2026 The renumber authors. License: MIT "
                                     "<https://opensource.org/license/mit>.";
    const size_t first_line_end = version.find('\n');
    ASSERT_NE(first_line_end, std::string::npos);
    EXPECT_EQ(version.compare(0, 9, "renumber "), 0) << version;
    EXPECT_EQ(version.substr(first_line_end + 1, licence_line.size()), licence_line) << version;
}

TEST_F(Run, HelpSaysWhatTheToolDoesAndHowToCallIt) {
    auto run = start({"--help"});
    EXPECT_EQ(exited_with(run->wait_for_end()), 0);
    const std::string help = run->transcript();
    for (const char *part :
         {"usage: renumber [-n|--dry-run] [--no-wait] [--undo] [--] FIRST", "--help", "--version",
          "FIRST", "--dry-run", "--no-wait", "back out and", "ramka1000.bin", "ramka000.bin",
          "Example: renumber 1000",
          // Each cause of exit status 1.
          "Exit status:", "  0  all 999 renamed", "rename failed", "already under its new name",
          "could not be made durable", "could not be written whole", "  2  refused"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // The keys and the words of the platform it runs on, and none of the
    // other's.
    const std::vector<const char *> posix = {"Ctrl+Z", "fg", "Ctrl+D"};
    const std::vector<const char *> windows = {"/?, -?", "Ctrl+Break", "Closing the window"};
    for (const char *part : windows_build() ? windows : posix)
        EXPECT_NE(help.find(part), std::string::npos) << part;
    for (const char *part : windows_build() ? posix : windows)
        EXPECT_EQ(help.find(part), std::string::npos) << part;
    for (const char *part : {"stty", "kill %"})
        EXPECT_EQ(help.find(part), std::string::npos) << part;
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

// A terminal that hangs up at the first wait gives no key: nothing is
// renamed. At the final wait it just ends the wait.
TEST_F(Run, AHungUpTerminal) {
    for (bool at_first_wait : {true, false}) {
        SCOPED_TRACE(at_first_wait ? "at the first wait" : "at the final wait");
        if (skipped_under_wine("hang-up at the first wait",
                               at_first_wait ? "wine's console reads a key from a terminal that "
                                               "hung up; a Windows console cannot hang up"
                                             : nullptr))
            continue;
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options options;
        options.ignored_signals = {SIGHUP};
        auto run = start({"1000"}, options);
        ASSERT_TRUE(run->waits_at_first_key());
        if (!at_first_wait) {
            run->type("x");
            ASSERT_TRUE(run->waits_at_last_key());
        }
        run->hang_up();
        if (at_first_wait) {
            EXPECT_EQ(exited_with(run->wait_for_end()), 2);
            EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
            EXPECT_EQ(run->errors(), "renumber: cannot read a key from the terminal: " +
                                         std::string(std::strerror(EIO)) + "\n");
            EXPECT_EQ(snapshot(directory_), before);
        } else {
            EXPECT_EQ(exited_with(run->wait_for_end()), 0);
            expect_clean_end(*run);
        }
        remove_files();
    }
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
        remove_files();
    }
}

// Keys that would interrupt the process or stop the terminal are ordinary
// keys (Ctrl+Z suspends, as the terminal tests show).
TEST_F(Run, WhatEachKeyDoesAtEachWait) {
    // Wine's console leaves the terminal's signal keys on: under it they
    // signal wine itself, which no Windows console does.
    const char *const wine_signals = "under wine this key raises a signal";
    // Wine's console puts the terminal in key mode only once a key has
    // arrived, so the terminal's flow control and line editing take these.
    const char *const wine_line_editing = "under wine the terminal's line editing takes this key";
    const char *const wine_reports = "wine's console decodes terminal reports its own way";
    enum What { backs_out, starts, is_no_key };
    struct Case {
        const char *name;
        const char *bytes;
        What at_first_wait;
        const char *not_under_wine;
    };
    const Case cases[] = {
        // The terminal's own interrupt, quit and end-of-input keys: what a
        // person (or script(1), as its input ends) means as "stop".
        {"ctrl+c", "\x03", backs_out, wine_signals},
        {"ctrl+\\", "\x1c", backs_out, wine_signals},
        {"ctrl+d", "\x04", backs_out, wine_line_editing},
        {"ctrl+s", "\x13", starts, wine_line_editing},
        {"ctrl+q", "\x11", starts, wine_line_editing},
        {"ctrl+v", "\x16", starts, wine_line_editing},
        {"enter", "\r", starts, nullptr},
        {"x", "x", starts, nullptr},
        // What a terminal sends by itself, with no key pressed.
        {"focus in", "\x1b[I", is_no_key, wine_reports},
        {"focus out", "\x1b[O", is_no_key, wine_reports},
        {"mouse report", "\x1b[M !!", is_no_key, wine_reports},
        {"mouse report, extended", "\x1b[<0;10;5M", is_no_key, wine_reports},
        {"cursor position", "\x1b[12;40R", is_no_key, wine_reports},
        {"status answer", "\x1b[0n", is_no_key, wine_reports},
        {"attributes answer", "\x1b[?62;22c", is_no_key, wine_reports},
        {"colour answer", "\x1b]11;rgb:0000/0000/0000\x07", is_no_key, wine_reports},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (skipped_under_wine(c.name, c.not_under_wine))
            continue;
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        if (c.at_first_wait == backs_out) {
            run->type(c.bytes);
            EXPECT_EQ(exited_with(run->wait_for_end()), 2);
            EXPECT_EQ(run->errors(),
                      error_lines("renumber: backed out at the first wait: nothing renamed\n"));
            EXPECT_EQ(run->transcript(), "zakres ramek: 1000 - 2000\r\n");
            EXPECT_EQ(snapshot(directory_), before);
            EXPECT_TRUE(run->settings_restored());
            // At the final wait the same key only ends the wait.
            run = start({"1000"});
            EXPECT_TRUE(run->waits_at_first_key());
            run->type("x");
            EXPECT_TRUE(run->waits_at_last_key());
            run->type(c.bytes);
        } else if (c.at_first_wait == starts) {
            run->type(c.bytes);
            EXPECT_TRUE(run->waits_at_last_key());
            run->type(c.bytes);
        } else {
            // Followed by a key: were the report taken for one, that key would
            // end the final wait, and the final report would leave it unread.
            run->type(std::string(c.bytes) + "x");
            EXPECT_TRUE(run->waits_at_last_key());
            run->type(std::string(c.bytes) + "x");
        }
        EXPECT_EQ(exited_with(run->wait_for_end()), 0);
        EXPECT_EQ(run->unread_keys(), 0);
        EXPECT_TRUE(run->settings_restored());
        expect_renamed(1000);
        remove_files();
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
    const int left = static_cast<int>(kept.size());
    EXPECT_EQ(run->errors(), error_lines(failures + summary_line(999 - left, 0, left,
                                                                 four_digit_name(kept.front()))));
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

// Frames in a row that fail for one reason: the first five are named, the
// rest counted in one line where the row ends (another reason, a frame
// renamed, the run's end); the summary counts every frame, and the
// transcript is whole.
TEST_F(Run, ARowOfFailuresForOneReasonIsCountedWhereItEnds) {
    struct Case {
        const char *name;
        std::vector<int> taken, missing;
        std::string errors;
    };
    const auto line = [](int frame, const std::string &reason) {
        return "renumber: rename " + four_digit_name(frame) + " to " + three_digit_name(frame) +
               ": " + reason + "\n";
    };
    const std::string exists = std::strerror(EEXIST);
    const std::string missing = missing_name_reason();
    const Case cases[] = {
        {"another reason ends the row, a renamed frame ends the next",
         {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1100, 1101},
         {1008},
         line(1000, exists) + line(1001, exists) + line(1002, exists) + line(1003, exists) +
             line(1004, exists) + "renumber: ... and 3 more frames: " + exists + "\n" +
             line(1008, missing) + line(1100, exists) + line(1101, exists) +
             summary_line(988, 0, 11, "ramka1000.bin")},
        {"the run's end ends the row",
         {1993, 1994, 1995, 1996, 1997, 1998},
         {},
         line(1993, exists) + line(1994, exists) + line(1995, exists) + line(1996, exists) +
             line(1997, exists) + "renumber: ... and 1 more frame: " + exists + "\n" +
             summary_line(993, 0, 6, "ramka1993.bin")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove_files();
        make_frames(1000, 1998);
        for (int frame : c.taken)
            write_file(path(three_digit_name(frame)), "another file");
        for (int frame : c.missing)
            ASSERT_EQ(unlink(path(four_digit_name(frame)).c_str()), 0);
        auto run = start({"--no-wait", "1000"});
        EXPECT_EQ(exited_with(run->wait_for_end()), 1);
        EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
        EXPECT_EQ(run->errors(), error_lines(c.errors));
    }
}

// Frames left under both names by a run cut between the two steps of a
// rename (one file, two links): the next run finishes them.
TEST_F(Run, ARunFinishesFramesLeftUnderBothNames) {
    make_frames(1000, 1998);
    for (int frame : {1000, 1500, 1998})
        ASSERT_EQ(link(path(four_digit_name(frame)).c_str(), path(three_digit_name(frame)).c_str()),
                  0);
    auto run = start({"1000"});
    EXPECT_EQ(run->press_at_both_waits("x"), 0);
    expect_clean_end(*run);
    EXPECT_EQ(snapshot(directory_).size(), 999u);
}

// One run at a time in a directory: a second run started while the first
// waits at its key refuses before its banner and touches nothing (without a
// terminal it would pass its own waits at once); dry runs may share.
TEST_F(Run, ASecondRunInTheSameDirectoryIsRefused) {
    struct Case {
        std::vector<std::string> first, second;
        int second_status;
    };
    const Case cases[] = {
        {{"1000"}, {"1000"}, 2},
        {{"1000"}, {"--dry-run", "1000"}, 2},
        {{"--dry-run", "1000"}, {"1000"}, 2},
        {{"--dry-run", "1000"}, {"--dry-run", "1000"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first[0] + " then " + c.second[0]);
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto first = start(c.first);
        ASSERT_TRUE(first->waits_at_first_key());
        ToolRun::Options no_terminal;
        no_terminal.with_terminal = false;
        auto second = start(c.second, no_terminal);
        EXPECT_EQ(exited_with(second->wait_for_end()), c.second_status);
        if (c.second_status == 2) {
            // By its process where the system says (a Windows mutex does
            // not, nor a system without Linux's /proc/locks).
            EXPECT_EQ(second->errors(),
                      error_lines(platform_words("renumber: another run is working in this "
                                                 "directory",
                                                 "renumber: another run is working in this "
                                                 "folder") +
                                  (windows_build() || portable_posix_build()
                                       ? std::string()
                                       : " (process " + std::to_string(first->process()) + ")") +
                                  "\n"));
            EXPECT_EQ(second->transcript(), "");
        } else {
            EXPECT_TRUE(same_bytes(second->transcript(), expected_transcript(1000)));
        }
        EXPECT_EQ(snapshot(directory_), before);
        EXPECT_EQ(first->press_at_both_waits("x"), 0);
        if (c.first[0] == "1000")
            expect_renamed(1000);
        remove_files();
    }
    // A lock that another program holds is not called a run, where the
    // system says who holds it.
    if (!windows_build() && !portable_posix_build()) {
        make_frames(1000, 1998);
        const std::map<std::string, std::string> before = snapshot(directory_);
        ToolRun::Options under_flock;
        under_flock.with_terminal = false;
        under_flock.wrapper = {"flock", directory_};
        auto held = start({"--no-wait", "1000"}, under_flock);
        EXPECT_EQ(exited_with(held->wait_for_end()), 2);
        EXPECT_EQ(held->errors().rfind("renumber: another program holds this directory's lock "
                                       "(flock, process ",
                                       0),
                  0u)
            << held->errors();
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
    // Once the first has ended, the directory is free again.
    make_frames(1000, 1998);
    ToolRun::Options no_terminal;
    no_terminal.with_terminal = false;
    EXPECT_EQ(exited_with(start({"1000"}, no_terminal)->wait_for_end()), 0);
    expect_renamed(1000);
}

// A holder of a directory's lock, started in the background by a shell
// command that writes the holder's process number to `pid_file`; it holds
// until it is killed.
struct BackgroundHolder {
    long process = 0;
    ~BackgroundHolder() {
        if (process > 0)
            kill(static_cast<pid_t>(process), SIGKILL);
    }
};

// Waits until another process holds `directory`'s lock and its number is in
// `pid_file`: true, or false at the deadline.
bool wait_until_held(const std::string &directory, const std::string &pid_file, long *process) {
    const auto deadline = std::chrono::steady_clock::now() + scaled_limit(std::chrono::seconds(30));
    const int mine = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool held = false;
    while (mine >= 0 && !held && std::chrono::steady_clock::now() < deadline) {
        *process = std::atol(read_file(pid_file).c_str());
        held = *process > 0 && flock(mine, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!held) {
            flock(mine, LOCK_UN);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (mine >= 0)
        close(mine);
    return held;
}

// The lock's holder is found by the identity the kernel gives the directory
// in /proc/locks (on btrfs the filesystem's device, not the subvolume's that
// fstat shows), named by the process that keeps the lock (not the one that
// took it and ended), and said as not visible from here where the run is in
// another process namespace.
TEST_F(Run, TheLockHolderIsTheOneTheKernelShows) {
    if (windows_build())
        GTEST_SKIP() << "a Windows run is kept out by a named mutex, which names no process";
    if (portable_posix_build())
        GTEST_SKIP() << "only Linux's /proc/locks names a lock's holder, and this build reads none";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount btrfs and to make a process namespace";
    struct Case {
        const char *name;
        bool on_btrfs;
        // Holds the lock on the folder $D, writing the holder's number to $P.
        const char *holder;
        bool run_in_another_namespace;
        const char *holder_program; // nullptr: not visible from here
    };
    const Case cases[] = {
        {"flock(1) on btrfs", true, "flock \"$D\" sh -c 'echo $PPID > \"$P\"; exec sleep 600'",
         false, "flock"},
        {"a child keeping the lock of one that ended", false,
         "exec 9<\"$D\"; flock 9; sleep 600 & echo $! > \"$P\"", false, "sleep"},
        {"a holder outside the run's process namespace", false,
         "flock \"$D\" sh -c 'echo $PPID > \"$P\"; exec sleep 600'", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = directory_ + "/frames";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (c.on_btrfs) {
            if (std::system("command -v mkfs.btrfs >/dev/null") != 0) {
                std::printf(
                    "skipped %s: mkfs.btrfs is not installed (Debian package btrfs-progs)\n",
                    c.name);
                continue;
            }
            const std::string image = directory_ + "/btrfs.img";
            if (std::system(("truncate -s 128M '" + image + "' && mkfs.btrfs -q -f '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + folder + "'")
                                .c_str()) != 0) {
                std::printf("skipped %s: cannot loop-mount a btrfs image here\n", c.name);
                continue;
            }
        }
        for (int frame = 1000; frame <= 1998; ++frame)
            write_file(folder + "/" + four_digit_name(frame), frame_contents(frame));
        const std::string pid_file = directory_ + "/holder.pid";
        unlink(pid_file.c_str());
        BackgroundHolder holder;
        const std::string script = directory_ + "/holder.sh";
        write_file(script, c.holder);
        ASSERT_EQ(std::system(("D='" + folder + "' P='" + pid_file + "' sh '" + script +
                               "' </dev/null >/dev/null 2>&1 &")
                                  .c_str()),
                  0);
        const bool held = wait_until_held(folder, pid_file, &holder.process);
        std::string errors;
        int status = -1;
        if (held) {
            ToolRun::Options options;
            options.with_terminal = false;
            if (c.run_in_another_namespace)
                options.wrapper = {"unshare", "--pid", "--fork", "--mount-proc"};
            ToolRun run(folder, {"--no-wait", "1000"}, options);
            status = exited_with(run.wait_for_end());
            errors = run.errors();
        }
        kill(static_cast<pid_t>(holder.process), SIGKILL);
        holder.process = 0;
        if (c.on_btrfs)
            umount2(folder.c_str(), MNT_DETACH);
        std::system(("rm -rf '" + folder + "'").c_str());
        ASSERT_TRUE(held) << "the holder never took the lock";
        // A chroot's root is no mount point, whose propagation a namespace
        // of its own would change.
        if (c.run_in_another_namespace && errors.rfind("unshare: ", 0) == 0) {
            std::printf("skipped %s: no process namespace can be made here: %s", c.name,
                        errors.c_str());
            continue;
        }
        EXPECT_EQ(status, 2);
        if (c.holder_program) {
            const std::string said = "renumber: another program holds this directory's lock (" +
                                     std::string(c.holder_program) + ", process ";
            EXPECT_EQ(errors.rfind(said, 0), 0u) << errors;
            EXPECT_EQ(std::atol(errors.c_str() + said.size()),
                      std::atol(read_file(pid_file).c_str()))
                << errors;
        } else {
            EXPECT_EQ(errors, "renumber: another program, not visible from here, holds this "
                              "directory's lock\n");
        }
    }
}

// Two folders whose names differ only in letters that a Windows ANSI code
// page lacks (Cyrillic, or Polish under a Western one, which makes ł an l)
// are two folders: a run in one keeps no run out of the other.
TEST_F(Run, FoldersNamedApartOnlyByLettersOutsideTheCodePageAreTwo) {
    const std::pair<std::string, std::string> names[] = {
        {"\u041a\u0430\u0434\u0440\u044b", "\u0421\u043d\u0438\u043c\u043a"},
        {"sesja_\u0142\u00f3d\u017a", "sesja_l\u00f3dz"},
    };
    for (const auto &pair : names) {
        SCOPED_TRACE(pair.first + " and " + pair.second);
        const std::string one = path(pair.first), other = path(pair.second);
        for (const std::string &folder : {one, other}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            for (int frame = 1000; frame <= 1998; ++frame)
                write_file(folder + "/" + four_digit_name(frame), frame_contents(frame));
        }
        auto first =
            std::make_unique<ToolRun>(one, std::vector<std::string>{"1000"}, ToolRun::Options());
        ASSERT_TRUE(first->waits_at_first_key());
        ToolRun::Options no_terminal;
        no_terminal.with_terminal = false;
        auto second =
            std::make_unique<ToolRun>(other, std::vector<std::string>{"1000"}, no_terminal);
        EXPECT_EQ(exited_with(second->wait_for_end()), 0) << second->errors();
        EXPECT_EQ(second->errors(), error_lines(summary_line(999, 0, 0, "")));
        EXPECT_EQ(first->press_at_both_waits("x"), 0) << first->errors();
        for (const std::string &folder : {one, other}) {
            int renamed = 0;
            for (int frame = 1000; frame <= 1998; ++frame)
                renamed +=
                    read_file(folder + "/" + three_digit_name(frame)) == frame_contents(frame);
            EXPECT_EQ(renamed, 999) << folder;
        }
        remove_files();
    }
}

// What would fail is said once, before the key, and the run then goes as
// it would have.
TEST_F(Run, WhatWillGoWrongIsSaidBeforeTheKey) {
    struct Case {
        const char *name;
        bool directory_among_frames; // ramka1001.bin a directory
        std::string said;
        bool upper_case_frame = false; // ramka1002.bin as RAMKA1002.BIN
    };
    const Case cases[] = {
        {"a frame that is a directory", true,
         "renumber: a frame of the range is no plain file: ramka1001.bin\n"},
        {"a transcript elsewhere, plain frames", false, ""},
        {"a frame in another letter case", false,
         "renumber: RAMKA1002.BIN is here, in another letter case than the frame's name: such "
         "frames are not renamed\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.upper_case_frame && skipped_under_wine(c.name, "Windows names ignore case"))
            continue;
        make_frames(1000, 1998);
        if (c.directory_among_frames) {
            ASSERT_EQ(unlink(path("ramka1001.bin").c_str()), 0);
            ASSERT_EQ(mkdir(path("ramka1001.bin").c_str(), 0755), 0);
        }
        if (c.upper_case_frame) {
            ASSERT_EQ(std::rename(path("ramka1002.bin").c_str(), path("RAMKA1002.BIN").c_str()), 0);
        }
        auto run = start({"1000"});
        ASSERT_TRUE(run->waits_at_first_key());
        EXPECT_EQ(run->errors(), error_lines(c.said));
        EXPECT_EQ(run->press_at_both_waits("x"), c.upper_case_frame ? 1 : 0);
        // A directory is renamed as any frame is; a name in another case
        // is no frame's.
        std::vector<int> left;
        if (c.directory_among_frames || c.upper_case_frame)
            left.push_back(c.directory_among_frames ? 1001 : 1002);
        expect_renamed(1000, left);
        remove_files();
    }
}

// A frame already under its new name is no frame in another letter case,
// though a file of its old name's letters in other cases stands beside it:
// nothing is said of it before the key.
TEST_F(Run, AFrameUnderItsNewNameIsNoLetterCaseLookalike) {
    if (windows_build())
        GTEST_SKIP() << "Windows names ignore letter case";
    make_frames(1000, 1998);
    ASSERT_EQ(std::rename(path("ramka1002.bin").c_str(), path("ramka002.bin").c_str()), 0);
    write_file(path("RAMKA1002.BIN"), "another file");
    auto run = start({"1000"});
    ASSERT_TRUE(run->waits_at_first_key());
    EXPECT_EQ(run->errors(), "");
    EXPECT_EQ(run->press_at_both_waits("x"), 1);
    expect_renamed(1000);
    EXPECT_EQ(read_file(path("RAMKA1002.BIN")), "another file");
}

// A transcript sent onto a name of the range, old or new, by any name of
// that file, would be written into a frame and renamed with it: the run is
// refused before the first wait, and writes nothing into it. Where the
// shell's > has emptied it already, the line says so.
TEST_F(Run, ATranscriptOntoAFrameIsRefused) {
    if (windows_build())
        GTEST_SKIP() << "wine shows no identity of the file standard output goes to";
    struct Case {
        const char *name;
        const char *output;  // the name standard output is opened under
        const char *link_of; // a hard link made of this frame first, if any
        bool appended;       // >> rather than >
        const char *frame;   // the name said
        long number;
        bool emptied;
    };
    const Case cases[] = {
        {"> onto an old name", "ramka1500.bin", nullptr, false, "ramka1500.bin", 1500, true},
        {">> onto an old name", "ramka1500.bin", nullptr, true, "ramka1500.bin", 1500, false},
        {"> onto a new name", "ramka500.bin", nullptr, false, "ramka500.bin", 1500, true},
        {">> onto another name of a frame", "copy.bin", "ramka1998.bin", true, "ramka1998.bin",
         1998, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        if (c.link_of) {
            ASSERT_EQ(link(path(c.link_of).c_str(), path(c.output).c_str()), 0);
        }
        const std::string before = read_file(path(c.output));
        ToolRun::Options options;
        options.with_terminal = false;
        // >> opens the file without emptying it, as the shell does.
        if (c.appended)
            options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" >>'" + path(c.output) + "'"};
        else
            options.standard_output = path(c.output);
        auto run = start({"--no-wait", "1000"}, options);
        EXPECT_EQ(exited_with(run->wait_for_end()), 2);
        const std::string said = "renumber: the transcript goes to " + std::string(c.frame) +
                                 ", a name of frame " + std::to_string(c.number) + " of this run" +
                                 (c.emptied ? ", now an empty file (a shell's > empties it "
                                              "before the tool starts)"
                                            : "") +
                                 ": nothing renamed; send the transcript elsewhere\n";
        EXPECT_EQ(run->errors(), said);
        EXPECT_EQ(read_file(path(c.output)), c.appended ? before : "");
        // Nothing renamed: every frame under its old name, but the one the
        // shell emptied.
        for (int frame = 1000; frame <= 1998; ++frame)
            if (!(c.emptied && four_digit_name(frame) == c.output)) {
                EXPECT_EQ(read_file(path(four_digit_name(frame))), frame_contents(frame)) << frame;
            }
        remove_files();
    }
}

// --undo puts a run back, with the same care: the directory ends as it was
// before the forward run, or as the report says.
TEST_F(Run, UndoPutsARunBack) {
    struct Case {
        const char *name;
        int renamed_forward; // frames the forward run renamed (999: all)
        bool taken_new_name; // ramka000.bin another file before the forward run
        bool taken_old_name; // ramka1500.bin made by another program after it
        int status;
        std::string errors;
    };
    const std::string exists = std::strerror(EEXIST);
    const Case cases[] = {
        {"after a whole run", 999, false, false, 0, undo_summary(999, 0, 0, "")},
        // The frames the forward run did not reach are still under their old
        // names: counted, not named.
        {"after a run cut short", 400, false, false, 1, undo_summary(400, 599, 0, "")},
        // Frame 1000 kept its old name; the other file under ramka000.bin is
        // not put onto it.
        {"after a run with a failure", 999, true, false, 1,
         "renumber: rename ramka000.bin to ramka1000.bin: " + exists + "\n" +
             undo_summary(998, 0, 1, "ramka000.bin")},
        {"where an old name is taken now", 999, false, true, 1,
         "renumber: rename ramka500.bin to ramka1500.bin: " + exists + "\n" +
             undo_summary(998, 0, 1, "ramka500.bin")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_frames(1000, 1998);
        if (c.taken_new_name)
            write_file(path("ramka000.bin"), "another file\n");
        const std::map<std::string, std::string> before = snapshot(directory_);
        // The forward run, as far as it went.
        for (int frame = 1000; frame < 1000 + c.renamed_forward; ++frame) {
            if (c.taken_new_name && frame == 1000)
                continue;
            ASSERT_EQ(std::rename(path(four_digit_name(frame)).c_str(),
                                  path(three_digit_name(frame)).c_str()),
                      0);
        }
        if (c.taken_old_name)
            write_file(path("ramka1500.bin"), "made since\n");
        auto run = start({"--undo", "1000"});
        EXPECT_EQ(run->press_at_both_waits("x"), c.status);
        EXPECT_TRUE(same_bytes(run->transcript(), undo_transcript(1000)));
        EXPECT_EQ(run->errors(), error_lines(c.errors));
        std::map<std::string, std::string> expected = before;
        if (c.taken_old_name) {
            expected["ramka1500.bin"] = "made since\n";
            expected["ramka500.bin"] = frame_contents(1500);
        }
        EXPECT_EQ(snapshot(directory_), expected);
        remove_files();
    }
}

// The manual page's recovery from a wrong FIRST, as it is written there.
TEST_F(Run, AWrongFirstIsPutRight) {
    make_frames(1000, 1998);
    make_frames(2000, 2998);
    ToolRun::Options no_terminal;
    no_terminal.with_terminal = false;
    EXPECT_EQ(exited_with(start({"1000"}, no_terminal)->wait_for_end()), 0);
    auto preview = start({"--dry-run", "--undo", "1000"}, no_terminal);
    EXPECT_EQ(exited_with(preview->wait_for_end()), 0);
    EXPECT_TRUE(same_bytes(preview->transcript(), undo_transcript(1000)));
    EXPECT_EQ(exited_with(start({"--undo", "1000"}, no_terminal)->wait_for_end()), 0);
    EXPECT_EQ(exited_with(start({"2000"}, no_terminal)->wait_for_end()), 0);
    std::map<std::string, std::string> files = snapshot(directory_);
    EXPECT_EQ(files.size(), 1998u);
    for (int frame = 1000; frame <= 1998; ++frame)
        EXPECT_EQ(files[four_digit_name(frame)], frame_contents(frame)) << frame;
    expect_renamed(2000);
}

// Beyond 0 to 9999 frames share names, and nothing says which to put back.
TEST_F(Run, UndoBeyondTheFourDigitNamesIsRefused) {
    for (const char *first : {"9500", "-3"}) {
        SCOPED_TRACE(first);
        make_frames(9001, 9001);
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto run = start({"--undo", first});
        EXPECT_EQ(exited_with(run->wait_for_end()), 2);
        EXPECT_EQ(run->errors().rfind("renumber: --undo " + std::string(first) + ": frames ", 0),
                  0u)
            << run->errors();
        EXPECT_EQ(run->transcript(), "");
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
}

TEST_F(Run, AMissingFrameStillGetsItsBlock) {
    make_frames(1000, 1998);
    ASSERT_EQ(unlink(path("ramka1500.bin").c_str()), 0);
    auto run = start({"1000"});
    EXPECT_EQ(run->press_at_both_waits("x"), 1);
    EXPECT_TRUE(same_bytes(run->transcript(), expected_transcript(1000)));
    EXPECT_EQ(run->errors(),
              error_lines("renumber: rename ramka1500.bin to ramka500.bin: " +
                          missing_name_reason() + "\n" + summary_line(998, 0, 1, "ramka1500.bin")));
    std::map<std::string, std::string> files = snapshot(directory_);
    EXPECT_EQ(files.count("ramka500.bin"), 0u);
    expect_renamed(1000, {1500});
}

// A rerun after a run that was cut short: the frames already under their new
// names get no line of their own, one summary line counts them, and the exit
// status stays 1 (nothing proves those files to be the frames); the dry run
// says the same.
TEST_F(Run, ARerunCountsWhatIsAlreadyUnderItsNewName) {
    for (bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "real run");
        make_frames(1000, 1998);
        for (int frame = 1000; frame < 1500; ++frame)
            ASSERT_EQ(std::rename(path(four_digit_name(frame)).c_str(),
                                  path(three_digit_name(frame)).c_str()),
                      0);
        std::vector<std::string> arguments = {"1000"};
        if (dry)
            arguments.insert(arguments.begin(), "--dry-run");
        auto run = start(arguments);
        EXPECT_EQ(run->press_at_both_waits("x"), 1);
        const std::string errors = dry ? errors_after_dry_run_notice(run->errors()) : run->errors();
        EXPECT_EQ(errors, error_lines(summary_line(499, 500, 0, "")));
        if (!dry)
            expect_renamed(1000);
        remove_files();
    }
}

// A rerun on a folder whose frames are all under their new names says so
// before the first wait, where the operator can back out, and its end says
// what the folder holds; the exit status stays 1 (this run renamed none).
// Undone, the same with the old names.
TEST_F(Run, ARerunOnAFinishedFolderSaysSoBeforeTheKey) {
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        std::string before_the_key, end;
    } cases[] = {
        {"forward",
         {"1000"},
         "renumber: all 999 frames are already under their new names: nothing to rename\n",
         summary_line(0, 999, 0, "")},
        {"undo",
         {"--undo", "1000"},
         "renumber: all 999 frames are already under their old names: nothing to put back\n",
         undo_summary(0, 999, 0, "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool undo = c.arguments.front() == "--undo";
        for (int frame = 1000; frame <= 1998; ++frame)
            write_file(path(undo ? four_digit_name(frame) : three_digit_name(frame)),
                       frame_contents(frame));
        const std::map<std::string, std::string> before = snapshot(directory_);
        auto run = start(c.arguments);
        ASSERT_TRUE(run->waits_at_first_key()) << run->errors();
        EXPECT_EQ(run->errors(), error_lines(c.before_the_key));
        run->type("x");
        ASSERT_TRUE(run->waits_at_last_key()) << run->errors();
        run->type("x");
        EXPECT_EQ(exited_with(run->wait_for_end()), 1);
        EXPECT_EQ(run->errors(), error_lines(c.before_the_key + c.end));
        EXPECT_EQ(snapshot(directory_), before);
        remove_files();
    }
    // One frame still under its old name: nothing said before the key.
    make_frames(1000, 1000);
    for (int frame = 1001; frame <= 1998; ++frame)
        write_file(path(three_digit_name(frame)), frame_contents(frame));
    auto run = start({"1000"});
    ASSERT_TRUE(run->waits_at_first_key()) << run->errors();
    EXPECT_EQ(run->errors(), "");
    run->type("x");
    ASSERT_TRUE(run->waits_at_last_key()) << run->errors();
    run->type("x");
    EXPECT_EQ(exited_with(run->wait_for_end()), 1);
    EXPECT_EQ(run->errors(), error_lines(summary_line(1, 998, 0, "")));
    expect_renamed(1000);
}

} // namespace
