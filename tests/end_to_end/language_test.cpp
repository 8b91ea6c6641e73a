// The operator's language: the messages, the prompts and the help follow
// the locale (Polish beside English), in the character set the locale or
// the console shows; the transcript's bytes follow nothing.

#include "fixture.h"
#include "test_locales.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

using Language = Run;

// `text` (UTF-8) in the character set `charset`, with what the C library
// writes for a character the set lacks (Polish quotes in Latin-2), as
// iconv's transliteration does.
std::string in_charset(const std::string &text, std::string charset) {
    if (charset != "UTF-8")
        charset += "//TRANSLIT";
    iconv_t conversion = iconv_open(charset.c_str(), "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1))
        return "(no conversion to " + charset + ")";
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char *from = &in[0], *to = &out[0];
    size_t from_left = in.size(), to_left = out.size();
    const size_t converted = iconv(conversion, &from, &from_left, &to, &to_left);
    iconv_close(conversion);
    if (converted == static_cast<size_t>(-1))
        return "(not convertible to " + charset + ")";
    out.resize(out.size() - to_left);
    return out;
}

// The tool started with only these locale variables set (and the catalogs
// of the build).
ToolRun::Options with_locale(const std::vector<std::string> &variables) {
    ToolRun::Options options;
    options.wrapper = {"env",
                       "-u",
                       "LANGUAGE",
                       "-u",
                       "LC_ALL",
                       "-u",
                       "LC_MESSAGES",
                       "-u",
                       "LC_CTYPE",
                       "-u",
                       "LC_NUMERIC",
                       "LANG=C",
                       "LOCPATH=" + test_locales_folder(),
                       "RENUMBER_TEXTDOMAINDIR=" RENUMBER_LOCALE_BUILD_DIR};
    options.wrapper.insert(options.wrapper.end(), variables.begin(), variables.end());
    return options;
}

struct Speaker {
    const char *name;
    std::vector<std::string> variables;
    bool polish;
    const char *charset; // what the messages are written in
    bool linux_only;
};

// The languages tried: on Linux in the locale's character set. The Windows
// program writes to a file in UTF-8, which Notepad reads, whatever the
// console's code page (wine gives a Polish console 852, a German one 850).
std::vector<Speaker> speakers() {
    return {
        {"C", {"LANG=C"}, false, "ASCII", false},
        {"German", {"LANG=de_DE.UTF-8"}, false, "ASCII", false},
        {"Polish", {"LANG=pl_PL.UTF-8"}, true, "UTF-8", false},
        {"Polish by LC_MESSAGES",
         {"LC_MESSAGES=pl_PL.UTF-8", "LC_CTYPE=pl_PL.UTF-8"},
         true,
         "UTF-8",
         false},
        {"Polish by LANGUAGE", {"LANG=de_DE.UTF-8", "LANGUAGE=pl:de"}, true, "UTF-8", false},
        {"Polish in Latin-2", {"LANG=pl_PL.ISO-8859-2"}, true, "ISO-8859-2", true},
        {"C over Polish", {"LANG=pl_PL.UTF-8", "LC_ALL=C"}, false, "ASCII", true},
    };
}

// Frames 1000 to 1998, of which the first `renamed` are under their new
// names already and the new names of `taken` from 1101 on hold other files.
void renamed_before_and_taken(const std::string &directory, int renamed, int taken) {
    for (int frame = 1000; frame <= 1998; ++frame) {
        const bool done = frame < 1000 + renamed;
        write_file(directory + "/" + (done ? three_digit_name(frame) : four_digit_name(frame)),
                   frame_contents(frame));
    }
    for (int frame = 1101; frame < 1101 + taken; ++frame)
        write_file(directory + "/" + three_digit_name(frame), "another file");
}

TEST_F(Language, MessagesHelpAndPromptsAreInTheOperatorsLanguage) {
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    const std::string try_help_en = "Try 'renumber --help' for more information.\n";
    const std::string try_help_pl = "Polecenie „renumber --help” wyświetli więcej informacji.\n";
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        std::function<void(const std::string &)> fixture; // makes the directory's files
        std::string english, polish;                      // a part of standard error, or of output
        bool on_output;
        int status;
    } cases[] = {
        {"not a number",
         {"x"},
         nullptr,
         "renumber: not a frame number: 'x'\n" + try_help_en,
         "renumber: to nie jest numer ramki: „x”\n" + try_help_pl,
         false,
         2},
        {"an unknown option",
         {"--fast", "1000"},
         nullptr,
         "renumber: unknown option: --fast\n" + try_help_en,
         "renumber: nieznana opcja: --fast\n" + try_help_pl,
         false,
         2},
        {"the help",
         {"--help"},
         nullptr,
         "usage: renumber [-n|--dry-run] [--no-wait] [--undo] [--] FIRST\n",
         "składnia: renumber [-n|--dry-run] [--no-wait] [--undo] [--] PIERWSZA\n",
         true,
         0},
        {"a dry run of an empty directory",
         {"-n", "--no-wait", "1000"},
         nullptr,
         platform_words("renumber: dry run: nothing will be renamed\nrenumber: no frame of the "
                        "range is in this directory, under its old name or its new one: is it "
                        "the right directory?\n",
                        "renumber: dry run: nothing will be renamed\nrenumber: no frame of the "
                        "range is in this folder, under its old name or its new one: is it the "
                        "right folder?\n"),
         platform_words("renumber: próba: żadna nazwa nie zostanie zmieniona\nrenumber: w tym "
                        "katalogu nie ma żadnej ramki z zakresu, ani pod starą nazwą, ani pod "
                        "nową: czy to właściwy katalog?\n",
                        "renumber: próba: żadna nazwa nie zostanie zmieniona\nrenumber: w tym "
                        "folderze nie ma żadnej ramki z zakresu, ani pod starą nazwą, ani pod "
                        "nową: czy to właściwy folder?\n"),
         false,
         1},
        // Each count in its own plural form: 1, 22 and 976, then 2, 12 and 985.
        {"a run with 1 frame renamed before and 22 new names taken",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 1, 22); },
         "renumber: rename ramka1101.bin to ramka101.bin: ",
         "renumber: nie można zmienić nazwy ramka1101.bin na ramka101.bin: ",
         false,
         1},
        {"its summary",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 1, 22); },
         summary_line(976, 1, 22, "ramka1101.bin"),
         "renumber: 999 ramek: 976 zmieniło nazwy w tym przebiegu, 1 już pod nową nazwą (nie ma "
         "jej starej nazwy), 22 nie zmieniły nazwy z innych powodów (pierwsza: "
         "ramka1101.bin)\n",
         false,
         1},
        {"a summary of 2 renamed before and 12 taken",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 2, 12); },
         summary_line(985, 2, 12, "ramka1101.bin"),
         "renumber: 999 ramek: 985 zmieniło nazwy w tym przebiegu, 2 już pod nowymi nazwami (nie "
         "ma ich starych nazw), 12 nie zmieniło nazwy z innych powodów (pierwsza: "
         "ramka1101.bin)\n",
         false,
         1},
        {"a range reaching 10000",
         {"-n", "--no-wait", "9002"},
         nullptr,
         "renumber: frame 10000 takes the name ramka1000.bin\n",
         "renumber: ramka 10000 dostaje nazwę ramka1000.bin\n",
         false,
         1},
        {"a range reaching 10009",
         {"-n", "--no-wait", "9011"},
         nullptr,
         "renumber: frames 10000 to 10009 all take the one name ramka1000.bin\n",
         "renumber: ramki od 10000 do 10009 dostają wszystkie tę samą nazwę ramka1000.bin\n",
         false,
         1},
        // The rest of a row of frames that fail for one reason, counted.
        {"17 more frames of the row of 22 taken names",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 1, 22); },
         "renumber: ... and 17 more frames: ",
         "renumber: ... i jeszcze 17 ramek: ",
         false,
         1},
        {"2 more frames of a row of 7",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 1, 7); },
         "renumber: ... and 2 more frames: ",
         "renumber: ... i jeszcze 2 ramki: ",
         false,
         1},
        {"1 more frame of a row of 6",
         {"--no-wait", "1000"},
         [](const std::string &directory) { renamed_before_and_taken(directory, 1, 6); },
         "renumber: ... and 1 more frame: ",
         "renumber: ... i jeszcze 1 ramka: ",
         false,
         1},
        {"an undo beyond 9999",
         {"--undo", "9500"},
         nullptr,
         "renumber: --undo 9500: frames 9500 to 10498 go beyond 0 to 9999, where frames share "
         "names and no name says which frame it was\n",
         "renumber: --undo 9500: ramki od 9500 do 10498 wychodzą poza zakres od 0 do 9999, a poza "
         "nim ramki mają wspólne nazwy i z nazwy nie da się poznać, która to była ramka\n",
         false,
         2},
    };
    for (const Speaker &speaker : speakers()) {
        if (speaker.linux_only && windows_build())
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(speaker.name) + ", " + c.name);
            remove_files();
            if (c.fixture)
                c.fixture(directory_);
            ToolRun run(directory_, c.arguments, with_locale(speaker.variables));
            ASSERT_EQ(exited_with(run.wait_for_end()), c.status) << run.errors();
            const std::string expected =
                speaker.polish ? in_charset(c.polish, speaker.charset) : c.english;
            const std::string said = c.on_output ? run.transcript() : run.errors();
            EXPECT_NE(said.find(error_lines(expected)), std::string::npos) << "expected:\n"
                                                                           << expected << "said:\n"
                                                                           << said.substr(0, 2000);
        }
    }
}

// On Windows the help sent to a file (renumber /? > pomoc.txt) is UTF-8,
// which Notepad reads, while wine's Polish console shows code page 852:
// the file decodes as UTF-8 and has the letters Polish has.
TEST_F(Language, TheHelpInAFileIsUtf8OnWindows) {
    if (!windows_build())
        GTEST_SKIP() << "/? is the help on Windows only; on Linux a file has the locale's "
                        "character set, which the table above tries";
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    ToolRun run(directory_, {"/?"}, with_locale({"LANG=pl_PL.UTF-8"}));
    ASSERT_EQ(exited_with(run.wait_for_end()), 0) << run.errors();
    const std::string help = run.transcript();
    EXPECT_EQ(in_charset(help, "UTF-8"), help) << "not UTF-8";
    EXPECT_NE(help.find("Zmienia nazwy 999 plików ramek"), std::string::npos) << help;
    // Windows calls a directory a folder.
    EXPECT_NE(help.find("w folderze\r\nroboczym"), std::string::npos) << help;
    EXPECT_EQ(help.find("katalog"), std::string::npos) << help;
}

// With four descriptors (ulimit -n 4) the working directory takes the last
// one: the catalogs, the tool's and the C library's, are open before it,
// so that every line is still Polish, the system's error texts with them.
// Each line is set against the same run's in English: none is the same.
TEST_F(Language, NoDescriptorToSpareLeavesNoLineInEnglish) {
    if (skipped_under_wine("a limit on open files", "wine needs descriptors of its own"))
        return;
#ifdef RENUMBER_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    std::vector<std::string> said[2];
    for (int polish = 0; polish < 2; ++polish) {
        remove_files();
        renamed_before_and_taken(directory_, 1, 22);
        ToolRun::Options options = with_locale({polish ? "LANG=pl_PL.UTF-8" : "LANG=C"});
        options.open_files_limit = 4;
        options.close_standard_input = true;
        ToolRun run(directory_, {"--no-wait", "1000"}, options);
        ASSERT_EQ(exited_with(run.wait_for_end()), 1) << run.errors();
        const std::string errors = run.errors();
        for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1)
            said[polish].push_back(errors.substr(at, end - at));
    }
    // Of the 22 taken names in a row five named and the rest counted, and the
    // summary, and the system's text in each.
    ASSERT_EQ(said[0].size(), 7u);
    ASSERT_EQ(said[1].size(), said[0].size());
    EXPECT_NE(said[0][0].find("File exists"), std::string::npos) << said[0][0];
    for (size_t line = 0; line < said[0].size(); ++line)
        EXPECT_NE(said[1][line], said[0][line]);
    EXPECT_NE(
        said[1][0].find("nie można zmienić nazwy ramka1101.bin na ramka101.bin: Plik istnieje"),
        std::string::npos)
        << said[1][0];
}

// The wait's line on the terminal, and the answer to a back-out key, in the
// terminal's language; the key is the same in every language.
TEST_F(Language, TheWaitSpeaksTheOperatorsLanguage) {
    if (skipped_under_wine("the wait's prompt",
                           "wine's console shows the prompt on the terminal in its own way; "
                           "the Windows prompt is checked in a window of its own"))
        return;
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    make_frames(1000, 1998);
    for (const Speaker &speaker : speakers()) {
        SCOPED_TRACE(speaker.name);
        ToolRun::Options options = with_locale(speaker.variables);
        ToolRun run(directory_, {"1000"}, options);
        ASSERT_TRUE(run.waits_at_first_key());
        run.type("\x03");
        ASSERT_EQ(exited_with(run.wait_for_end()), 2);
        const std::string prompt =
            speaker.polish ? "renumber: naciśnij klawisz, aby zmienić nazwy ramek od 1000 do 1998 "
                             "(Ctrl+C, Ctrl+\\ lub Ctrl+D, aby się wycofać)"
                           : "renumber: press a key to rename frames 1000 to 1998 (Ctrl+C, "
                             "Ctrl+\\ or Ctrl+D, to back out)";
        const std::string backed_out =
            speaker.polish
                ? "renumber: wycofano się przy pierwszym czekaniu: żadna nazwa nie została "
                  "zmieniona\n"
                : "renumber: backed out at the first wait: nothing renamed\n";
        EXPECT_NE(run.terminal_shows().find(in_charset(prompt, speaker.charset)), std::string::npos)
            << run.terminal_shows();
        EXPECT_NE(run.errors().find(in_charset(backed_out, speaker.charset)), std::string::npos)
            << run.errors();
        expect_renamed(1000, [] {
            std::vector<int> all;
            for (int frame = 1000; frame <= 1998; ++frame)
                all.push_back(frame);
            return all;
        }());
    }
}

// No locale changes a byte of the transcript: not the language, not a
// decimal comma (de_DE, pl_PL), not another character set. Frames from
// 100010 up are numbered 1.0001e+05 and so on, with the decimal point that
// a locale would turn into a comma.
TEST_F(Language, TheTranscriptIsTheSameInEveryLocale) {
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    ToolRun plain(directory_, {"--no-wait", "100010"}, with_locale({"LANG=C"}));
    ASSERT_EQ(exited_with(plain.wait_for_end()), 1);
    const std::string in_c = plain.transcript();
    ASSERT_NE(in_c.find("\n1.0001e+05"), std::string::npos) << in_c.substr(0, 300);
    const std::vector<std::vector<std::string>> locales = {
        {"LANG=pl_PL.UTF-8"},        {"LC_ALL=pl_PL.UTF-8"},
        {"LANG=de_DE.UTF-8"},        {"LC_ALL=de_DE.UTF-8"},
        {"LC_NUMERIC=de_DE.UTF-8"},  {"LANG=pl_PL.ISO-8859-2"},
        {"LC_ALL=tr_TR.ISO-8859-9"}, {"LANGUAGE=pl", "LC_ALL=de_DE.UTF-8"},
    };
    make_frames(1000, 1998);
    for (const auto &locale : locales) {
        SCOPED_TRACE(locale.back());
        ToolRun beyond(directory_, {"--no-wait", "100010"}, with_locale(locale));
        ASSERT_EQ(exited_with(beyond.wait_for_end()), 1);
        EXPECT_TRUE(same_bytes(beyond.transcript(), in_c));
        ToolRun dry(directory_, {"-n", "--no-wait", "1000"}, with_locale(locale));
        ASSERT_EQ(exited_with(dry.wait_for_end()), 0) << dry.errors();
        EXPECT_TRUE(same_bytes(dry.transcript(), expected_transcript(1000)));
    }
    ToolRun whole(directory_, {"--no-wait", "1000"}, with_locale({"LANG=pl_PL.UTF-8"}));
    ASSERT_EQ(exited_with(whole.wait_for_end()), 0) << whole.errors();
    EXPECT_TRUE(same_bytes(whole.transcript(), expected_transcript(1000)));
    expect_renamed(1000);
}

// A frame's name in another letter case is found by ASCII's letters in
// every locale: Turkish has I's small letter dotless, and RAMKA1000.BIN is
// still ramka1000.bin in another case.
TEST_F(Language, AnotherLetterCaseIsFoundInEveryLocale) {
    if (skipped_under_wine("another letter case", "Windows names ignore letter case"))
        return;
    std::string why;
    if (!make_test_locales(&why))
        GTEST_SKIP() << why;
    write_file(path("RAMKA1000.BIN"), frame_contents(1000));
    for (const char *locale : {"LANG=C", "LC_ALL=tr_TR.ISO-8859-9"}) {
        SCOPED_TRACE(locale);
        ToolRun run(directory_, {"-n", "--no-wait", "1000"}, with_locale({locale}));
        ASSERT_EQ(exited_with(run.wait_for_end()), 1);
        EXPECT_NE(run.errors().find("renumber: RAMKA1000.BIN is here, in another letter case than "
                                    "the frame's name: such frames are not renamed\n"),
                  std::string::npos)
            << run.errors().substr(0, 1000);
    }
}

} // namespace
