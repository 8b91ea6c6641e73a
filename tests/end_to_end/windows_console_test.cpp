// The Windows console: a console window of the tool's own (a double-click,
// a shortcut) stays open until the operator has read it, and the console's
// interrupt keys stop a run between two frames with an exit status that a
// batch file sees.

#include "fixture.h"
#include "test_locales.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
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
// A word for sh, whatever quotes it holds.
std::string quoted(const std::string &word) {
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Standard output and error go to files, or with `on_console` to the
// console itself, as after a double-click.
ConsoleRun run_in_own_console(const std::string &directory, const std::vector<std::string> &steps,
                              const std::vector<std::string> &arguments, bool on_console = false,
                              const std::string &environment = "", bool shared = false) {
    const std::vector<std::string> command = tool_command();
    const std::string exe = command.back();
    const long limit_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                scaled_limit(std::chrono::seconds(60)))
                                                .count());
    std::string line = "cd '" + directory + "' && env " + environment +
                       " OWN_CONSOLE_LIMIT_MS=" + std::to_string(limit_ms);
    for (const std::string &word : runner_command())
        line += " '" + word + "'";
    std::string why;
    line += " " + quoted(helper_beside_tool("own_console.exe", &why)) +
            (shared ? " --shared" : "") + (on_console ? " - -" : " out err");
    for (const std::string &step : steps)
        line += " " + quoted(step);
    line += " -- '" + exe + "'";
    for (const std::string &argument : arguments)
        line += " " + quoted(argument);
    line += " </dev/null >shown 2>helper-errors";
    const int status = std::system(line.c_str());
    // What the helper itself said (a step that waited in vain) ends what
    // the console showed.
    ConsoleRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   read_file(directory + "/shown") + read_file(directory + "/helper-errors"),
                   read_file(directory + "/out"), read_file(directory + "/err")};
    for (const char *name : {"shown", "out", "err", "helper-errors"})
        unlink((directory + "/" + name).c_str());
    return run;
}

bool helper_missing(std::string *why) {
    return helper_beside_tool("own_console.exe", why).empty();
}

const std::string close_prompt = "renumber: press a key to close this window";

// Started with no number, it asks for one, again after a wrong one;
// whatever ends the run, the window waits for a key before it closes, and
// its end says what the folder holds.
TEST_F(WindowsConsole, AConsoleOfItsOwnAsksAndWaitsAtEveryEnd) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    const std::string missing = "renumber: missing the first frame number\n";
    const std::string out_of_range =
        "renumber: first frame number out of range: '99999999999' (it must be from -2147483648 "
        "to 2147482647)\n";
    const std::string all_renamed = summary_line(999, 0, 0, "");
    const std::string rename_prompt = "renumber: press a key to rename frames 1000 to 1998";
    const std::string done_prompt = "renumber: done; press a key";
    struct Case {
        const char *name;
        std::vector<std::string> arguments, steps;
        bool frame_taken; // ramka500.bin is there before the run
        bool finished;    // every frame is under its new name before the run
        int status;
        std::string errors_begin; // the start of standard error
        bool renamed;
    } cases[] = {
        {"asked for the number",
         {},
         {"show:first frame number: ", "type:1000\\r", "show:" + rename_prompt, "type:x",
          "show:" + done_prompt, "type:x"},
         false,
         false,
         0,
         all_renamed,
         true},
        // Enter alone asks again; so does a typo, which is said in quotes,
        // without the help's advice, which nobody in the window can take;
        // a blank after the number is no typo.
        {"an empty answer, a typo, then the number",
         {},
         {"show:first frame number: ", "type:\\r", "show:first frame number: ", "type:1O00\\r",
          "show:first frame number: ", "type:1000 \\r", "show:" + rename_prompt, "type:x",
          "show:" + done_prompt, "type:x"},
         false,
         false,
         0,
         "renumber: not a frame number: '1O00'\n" + all_renamed,
         true},
        {"a refused answer",
         {},
         {"show:first frame number: ", "type:99999999999\\r", "show:first frame number: ",
          "type:1000\\r", "show:" + rename_prompt, "type:x", "show:" + done_prompt, "type:x"},
         false,
         false,
         0,
         out_of_range + all_renamed,
         true},
        {"a refused argument",
         {"99999999999"},
         {"show:first frame number: ", "type:1000\\r", "show:" + rename_prompt, "type:x",
          "show:" + done_prompt, "type:x"},
         false,
         false,
         0,
         out_of_range + all_renamed,
         true},
        {"a frame that fails",
         {"1000"},
         {"show:" + rename_prompt, "type:x", "show:" + done_prompt, "type:x"},
         true,
         false,
         1,
         "renumber: rename ramka1500.bin to ramka500.bin: File exists\n" +
             summary_line(998, 0, 1, "ramka1500.bin"),
         true},
        // A rerun on a finished folder: said before the first wait, and at
        // the end what the folder holds, though this run renamed none.
        {"a finished folder",
         {"1000"},
         {"show:" + rename_prompt, "type:x", "show:" + done_prompt, "type:x"},
         false,
         true,
         1,
         "renumber: all 999 frames are already under their new names: nothing to rename\n" +
             summary_line(0, 999, 0, ""),
         true},
        // For scheduled tasks, whose console nobody reads: no question, no wait.
        {"no wait",
         {"--no-wait"},
         {},
         false,
         false,
         2,
         missing + "Try 'renumber --help' for more information.\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.finished) {
            for (int frame = 1000; frame <= 1998; ++frame)
                write_file(path(three_digit_name(frame)), frame_contents(frame));
        } else {
            make_frames(1000, 1998);
        }
        if (c.frame_taken)
            write_file(path("ramka500.bin"), "taken\n");
        const ConsoleRun run = run_in_own_console(directory_, c.steps, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.shown;
        EXPECT_EQ(run.errors.substr(0, error_lines(c.errors_begin).size()),
                  error_lines(c.errors_begin));
        // Where the run got to its end, that is the last it said.
        if (c.renamed) {
            EXPECT_EQ(run.errors, error_lines(c.errors_begin));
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

// A directory as wine shows it to a Windows program: on drive Z:.
std::string windows_path(const std::string &directory) {
    std::string path = "Z:" + directory;
    for (char &c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

// In a window of its own, as after a double-click, the transcript and the
// messages are on the console itself. Each wait says what it is for there,
// the window's title and the first prompt name the folder, a refused
// number is said and asked for again, and a folder dropped onto the program,
// or a frame in it, is where it works.
TEST_F(WindowsConsole, AWindowOfItsOwnSaysWhatEachWaitIsFor) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    const std::string here = windows_path(directory_);
    const std::string rename_prompt = "renumber: press a key to rename frames 1000 to 1998 in ";
    const std::string keys = " (Ctrl+C or Ctrl+Break, to back out)";
    const std::string done_prompt = "renumber: done; press a key";
    // On the console, the transcript of a whole run takes wine minutes to
    // draw: the runs that rename send it to a file.
    struct Case {
        const char *name;
        bool on_console;
        std::string folder; // where the frames are, below the test's directory
        std::vector<std::string> arguments, steps;
        int status;
        bool renamed;
        std::string errors_begin; // where standard error is a file
    } cases[] = {
        {"Ctrl+C at the first wait",
         true,
         "",
         {"1000"},
         {"title:renumber - " + here, "show:zakres ramek: 1000 - 2000",
          "show:" + rename_prompt + here + keys, "type:\\x03",
          "show:renumber: backed out at the first wait: nothing renamed", "show:" + close_prompt,
          "type:x"},
         2,
         false,
         ""},
        // A refused argument is said, and the number asked for.
        {"a refusal",
         false,
         "",
         {"abc"},
         {"show:first frame number: ", "type:1000\\r", "show:" + rename_prompt + here + keys,
          "type:x", "show:" + done_prompt, "type:x"},
         0,
         true,
         "renumber: not a frame number: 'abc'\n" + summary_line(999, 0, 0, "")},
        {"the help",
         true,
         "",
         {"/?"},
         {"show:usage: renumber", "show:/?, -?", "show:" + close_prompt, "type:x"},
         0,
         false,
         ""},
        {"a dropped name that is no folder",
         false,
         "",
         {here + "\\nothing"},
         {"show:first frame number: ", "type:1000\\r", "show:" + rename_prompt + here + keys,
          "type:x", "show:" + done_prompt, "type:x"},
         0,
         true,
         "renumber: not a frame number: '" + here + "\\nothing'\n"},
        {"a dropped folder",
         false,
         "frames",
         {here + "\\frames"},
         {"title:renumber - " + here + "\\frames", "show:first frame number: ", "type:1000\\r",
          "show:" + rename_prompt + here + "\\frames" + keys, "type:x", "show:" + done_prompt,
          "type:x"},
         0,
         true,
         summary_line(999, 0, 0, "")},
        // A frame dropped instead of its folder: the run works in its
        // folder, and says so.
        {"a dropped frame",
         false,
         "frames",
         {here + "\\frames\\ramka1000.bin"},
         {"title:renumber - " + here + "\\frames", "show:first frame number: ", "type:1000\\r",
          "show:" + rename_prompt + here + "\\frames" + keys, "type:x", "show:" + done_prompt,
          "type:x"},
         0,
         true,
         "renumber: " + here +
             "\\frames\\ramka1000.bin is a file, not a folder: working in the "
             "folder that holds it\n" +
             summary_line(999, 0, 0, "")},
        // Its ANSI form has lost the letters: the wide one names the folder,
        // and the console draws every letter of it, whatever its code page.
        {"a dropped folder named outside the ANSI code page",
         false,
         "klatki_\u0142\u00f3d\u017a",
         {here + "\\klatki_\u0142\u00f3d\u017a"},
         {"show:first frame number: ", "type:1000\\r",
          "show:" + rename_prompt + here + "\\klatki_\u0142\u00f3d\u017a" + keys, "type:x",
          "show:" + done_prompt, "type:x"},
         0,
         true,
         summary_line(999, 0, 0, "")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::find(c.steps.begin(), c.steps.end(), "type:\\x03") != c.steps.end() &&
            skipped_under_wine(c.name, "wine's pseudo console passes Ctrl+C to no program, "
                                       "neither as a key nor as the console's control event"))
            continue;
        const std::string folder = c.folder.empty() ? directory_ : directory_ + "/" + c.folder;
        if (!c.folder.empty()) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        for (int frame = 1000; frame <= 1998; ++frame)
            write_file(folder + "/" + four_digit_name(frame), frame_contents(frame));
        const ConsoleRun run = run_in_own_console(directory_, c.steps, c.arguments, c.on_console);
        EXPECT_EQ(run.status, c.status) << run.shown;
        int renamed = 0, untouched = 0;
        for (int frame = 1000; frame <= 1998; ++frame) {
            renamed += read_file(folder + "/" + three_digit_name(frame)) == frame_contents(frame);
            untouched += read_file(folder + "/" + four_digit_name(frame)) == frame_contents(frame);
        }
        EXPECT_EQ(renamed, c.renamed ? 999 : 0);
        EXPECT_EQ(untouched, c.renamed ? 0 : 999);
        if (!c.on_console) {
            EXPECT_EQ(run.errors.substr(0, error_lines(c.errors_begin).size()),
                      error_lines(c.errors_begin));
            EXPECT_EQ(run.errors.find("--help"), std::string::npos) << run.errors;
        }
        remove_files();
    }
}

// A Polish operator's window speaks Polish, in the console's code page
// (852 for Polish), which the console draws as the letters they are.
TEST_F(WindowsConsole, AWindowOfItsOwnSpeaksTheOperatorsLanguage) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why) || !make_test_locales(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const std::string here = windows_path(directory_);
    const ConsoleRun run = run_in_own_console(
        directory_,
        {"title:renumber - " + here, "show:numer pierwszej ramki: ", "type:1000\\r",
         "show:renumber: naciśnij klawisz, aby zmienić nazwy ramek od 1000 do 1998 w folderze " +
             here + " (Ctrl+C lub Ctrl+Break, aby się wycofać)",
         "type:x", "show:renumber: gotowe; naciśnij klawisz", "type:x"},
        {}, false, "LANG=pl_PL.UTF-8 LOCPATH=" + test_locales_folder());
    EXPECT_EQ(run.status, 0) << run.shown;
    expect_renamed(1000);
    EXPECT_TRUE(same_bytes(run.transcript, expected_transcript(1000)));
}

// A folder's name is drawn with every letter, in a Polish console (code
// page 852, without Cyrillic) and in an English one (without the Polish
// letters): the console is written through its wide functions.
TEST_F(WindowsConsole, EveryNameIsDrawnRightInAnyCodePage) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why) || !make_test_locales(&why))
        GTEST_SKIP() << why;
    const std::string here = windows_path(directory_);
    struct Case {
        const char *name;
        std::string folder, environment, prompt, keys;
    } cases[] = {
        {"Cyrillic in Polish", "\u0441\u044a\u0451\u043c\u043a\u0430_1",
         "LANG=pl_PL.UTF-8 LOCPATH=" + test_locales_folder(),
         "renumber: naciśnij klawisz, aby zmienić nazwy ramek od 1000 do 1998 w folderze ",
         " (Ctrl+C lub Ctrl+Break, aby się wycofać)"},
        {"Polish in English", "sesja_\u0142\u00f3d\u017a", "LANG=C.UTF-8",
         "renumber: press a key to rename frames 1000 to 1998 in ",
         " (Ctrl+C or Ctrl+Break, to back out)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = directory_ + "/" + c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int frame = 1000; frame <= 1998; ++frame)
            write_file(folder + "/" + four_digit_name(frame), frame_contents(frame));
        const std::string shown_folder = here + "\\" + c.folder;
        const ConsoleRun run = run_in_own_console(
            directory_,
            {"title:renumber - " + shown_folder, "type:1000\\r",
             "show:" + c.prompt + shown_folder + c.keys, "type:x", "show:renumber: ", "type:x"},
            {shown_folder}, false, c.environment);
        EXPECT_EQ(run.status, 0) << run.shown;
        EXPECT_EQ(run.shown.find('?'), std::string::npos) << run.shown;
        int renamed = 0;
        for (int frame = 1000; frame <= 1998; ++frame)
            renamed += read_file(folder + "/" + three_digit_name(frame)) == frame_contents(frame);
        EXPECT_EQ(renamed, 999);
        remove_files();
    }
}

// A dropped name that the run refuses, or takes for the folder that holds
// it, is said with every letter, also those outside the ANSI code page
// (Cyrillic in an English window, code page 437), which its ANSI argument
// has lost: drawn on the console, and in UTF-8 in a file.
TEST_F(WindowsConsole, ADroppedNameIsSaidWithEveryLetter) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    const std::string folder = "\u0441\u044a\u0451\u043c\u043a\u0430_1";
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    write_file(path(folder + "/ramka1000.bin"), frame_contents(1000));
    const std::string there = windows_path(directory_) + "\\" + folder;
    struct Case {
        const char *name;
        std::string dropped, said;
    } cases[] = {
        {"a name that is no folder", there + "\\nothing",
         "renumber: not a frame number: '" + there + "\\nothing'"},
        {"a frame", there + "\\ramka1000.bin",
         "renumber: " + there +
             "\\ramka1000.bin is a file, not a folder: working in the folder that holds it"},
    };
    for (const Case &c : cases) {
        for (bool on_console : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (on_console ? ", on the console" : ", in a file"));
            // The undo of 9500, refused before any transcript, ends the run
            // at once: wine draws a whole transcript on the console only in
            // minutes, and cannot play Ctrl+C.
            std::vector<std::string> steps = {"show:first frame number of the run to undo: ",
                                              "type:9500\\r", "show:" + close_prompt, "type:x"};
            if (on_console)
                steps.insert(steps.begin(), "show:" + c.said);
            const ConsoleRun run = run_in_own_console(directory_, steps, {"--undo", c.dropped},
                                                      on_console, "LANG=C.UTF-8");
            EXPECT_EQ(run.status, 2) << run.shown;
            EXPECT_EQ(run.shown.find('?'), std::string::npos) << run.shown;
            if (!on_console) {
                EXPECT_EQ(run.errors.substr(0, error_lines(c.said + "\n").size()),
                          error_lines(c.said + "\n"))
                    << run.errors;
            }
        }
    }
    EXPECT_EQ(read_file(path(folder + "/ramka1000.bin")), frame_contents(1000));
}

// In a Polish window, code page 852, the Polish quotes, which 852 lacks,
// are plain ones, not "?"; what standard error says there carries its
// Polish letters, as the prompts do.
TEST_F(WindowsConsole, APolishConsoleShowsPlainQuotesWhereItsCodePageHasNone) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why) || !make_test_locales(&why))
        GTEST_SKIP() << why;
    const ConsoleRun run =
        run_in_own_console(directory_,
                           {"show:Polecenie \"renumber --help\" wyświetli więcej informacji.",
                            "show:renumber: naciśnij klawisz, aby zamknąć to okno", "type:x"},
                           {"--fast"}, true, "LANG=pl_PL.UTF-8 LOCPATH=" + test_locales_folder());
    EXPECT_EQ(run.status, 2) << run.shown;
    EXPECT_NE(run.shown.find("renumber: nieznana opcja: --fast"), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find('?'), std::string::npos) << run.shown;
}

// A reason the tool has no word of its own for (a drive not ready, a
// network error) is the system's own text with its number, in the user's
// language; one it has a word for reads as on Linux.
TEST_F(WindowsConsole, FailureReasonsAreTheSystemsOwnWords) {
    if (!windows_build())
        GTEST_SKIP() << "Windows errors exist on Windows only";
    std::string why;
    const std::string helper = helper_beside_tool("windows_error_words.exe", &why);
    if (helper.empty())
        GTEST_SKIP() << why;
    const auto words_for = [&](const std::string &language, const std::string &errors) {
        std::string line = "env LANG=" + language + " LC_ALL=" + language;
        for (const std::string &word : runner_command())
            line += " '" + word + "'";
        line += " '" + helper + "' " + errors + " </dev/null 2>/dev/null";
        std::string words;
        if (FILE *said = popen(line.c_str(), "r")) {
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, said)) > 0;)
                words.append(chunk, n);
            pclose(said);
        }
        std::string no_carriage_returns;
        for (char c : words)
            if (c != '\r')
                no_carriage_returns += c;
        return no_carriage_returns;
    };
    // 21 not ready, 1326 a share's logon failure; 80, 2, 17, 32 mapped.
    const std::string english = words_for("C.UTF-8", "21 1326 80 2 17 32");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = english.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(english.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << english;
    for (const auto &unmapped : {std::make_pair(0, "21"), std::make_pair(1, "1326")}) {
        const std::string &said = lines[static_cast<size_t>(unmapped.first)];
        const std::string number = std::string(" (error ") + unmapped.second + ")";
        ASSERT_GT(said.size(), number.size()) << said;
        EXPECT_EQ(said.substr(said.size() - number.size()), number) << said;
        EXPECT_EQ(said.find("Invalid argument"), std::string::npos) << said;
    }
    EXPECT_EQ(lines[2], "File exists");
    // Windows calls a directory a folder.
    EXPECT_EQ(lines[3], "No such file or folder");
    EXPECT_EQ(lines[4], "Invalid cross-device link");
    EXPECT_EQ(lines[5], "in use by another program");
    // In Polish the system's own part is the system's Polish.
    const std::string polish = words_for("pl_PL.UTF-8", "21");
    EXPECT_NE(polish, lines[0] + "\n");
    EXPECT_NE(polish.find(" (error 21)"), std::string::npos) << polish;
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
    EXPECT_EQ(run.errors, error_lines("renumber: backed out at the first wait: nothing renamed\n"));
    EXPECT_EQ(run.transcript, "zakres ramek: 1000 - 2000\r\n");
    EXPECT_EQ(snapshot(directory_), before);
}

// In a console shared with a command prompt, each wait's prompt stands where
// the cursor is until its key, and then is gone: with the transcript in a
// file, nothing else is there to move it off the screen. The window's title
// names the tool while it runs, and is the command prompt's again after.
TEST_F(WindowsConsole, ACommandPromptsConsoleShowsEachPromptUntilItsKey) {
    if (!windows_build())
        GTEST_SKIP() << windows_only;
    std::string why;
    if (helper_missing(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    const ConsoleRun run = run_in_own_console(
        directory_,
        {"screen:renumber: press a key to rename frames 1000 to 1998",
         "title-now:renumber - " + windows_path(directory_), "type:x", "gone:press a key to rename",
         "screen:renumber: done; press a key", "type:x", "gone:done; press a key", "ended",
         "title-now:Command Prompt"},
        {"1000"}, false, "", true);
    EXPECT_EQ(run.status, 0) << run.shown;
    EXPECT_TRUE(same_bytes(run.transcript, expected_transcript(1000)));
    EXPECT_EQ(run.errors, error_lines(summary_line(999, 0, 0, "")));
    expect_renamed(1000);
}

} // namespace
