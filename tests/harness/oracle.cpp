/*
 * Works out what a run should leave behind and reads back what it did, so that tests can compare
 * the two. The name functions feed the forward transcript, the undo transcript is made from the
 * forward one by swapping name lines, and both summaries come from one shared sentence builder.
 * The remaining helpers bring real results into comparable form: a directory as a map, a wait
 * status as one number, a dry run's messages in a real run's words. Nothing is kept between calls.
 */
#include "oracle.h"

#include "tool_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps line ends as they are.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const std::string &path, const std::string &contents) {
    // The temporary stream closes at the end of the statement, so the contents are written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << contents;
}

std::string four_digit_name(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "ramka%04d.bin", frame);
    return name;
}

std::string three_digit_name(int frame) {
    char name[32];
    // Frames 1000 apart share a name: 7 and 1007 both give ramka007.bin. Within one run of 999
    // consecutive frames the names still differ.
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
        // Shows up to 40 bytes before the difference and 40 from it on: at 100 that is bytes 60 to
        // 139. The test for at < 40 keeps the unsigned subtraction from wrapping.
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
    // After the insertion the newline sits at at + 1, so the step of 2 passes it. A smaller step
    // would find the same newline again and never end.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.insert(at, 1, '\r');
    return text;
}

// Every file of a directory with its contents (a symbolic link as "-> target").
std::string platform_words(const std::string &posix, const std::string &windows) {
    return windows_build() ? windows : posix;
}

std::string missing_name_reason() {
    return platform_words(std::strerror(ENOENT), "No such file or folder");
}

// Hidden entries are included. The directory goes into a shell command between single quotes, so
// its path must not contain one. A listing that fails gives an empty map, just as an empty
// directory does.
std::map<std::string, std::string> snapshot(const std::string &directory) {
    std::map<std::string, std::string> files;
    std::string command = "cd '" + directory + "' && ls -A";
    FILE *list = popen(command.c_str(), "r");
    char line[512];
    while (list && std::fgets(line, sizeof line, list)) {
        std::string name(line, std::strcspn(line, "\n"));
        std::string path = directory + "/" + name;
        struct stat info;
        // lstat looks at the link itself, so a link whose target is gone is still recorded. A name
        // that vanished since the listing is left out.
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[512];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            // readlink does not end the target with a null byte, so the length comes from its
            // result; a failure gives an empty target.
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
    // The range line names first + 1000 as its end, but the loop below covers 999 frames, up to
    // first + 998.
    std::string out =
        "zakres ramek: " + std::to_string(first) + " - " + std::to_string(first + 1000) + "\r\n";
    int previous = 0;
    for (int frame = first; frame <= first + 998; ++frame) {
        // As previous starts at 0, this holds at most for the first frame: a run from 1 has no
        // error0 line, a run from 0 or from 5 has one.
        if (frame - previous != 1)
            out += "error0\r\n";
        previous = frame;
        out += ".";
        if (frame < 1000)
            out += "error1\r\n";
        out += "nr ramki: " + four_digit_name(frame) + "\r\n";
        out += "nr ramki: " + three_digit_name(frame) + "\r\n";
        // The zero fill matters for short numbers, because four characters are always printed.
        // Frame 7 gives "7 [0] " and then three lines that begin with a null byte.
        char text[16] = {};
        std::snprintf(text, sizeof text, "%.5g", static_cast<double>(frame));
        out += std::string(text) + "\r\n";
        for (int k = 0; k < 4; ++k)
            out += std::string(1, text[k]) + " [" + std::to_string(k) + "] \r\n";
    }
    return out + "koniec";
}

namespace {

std::string end_line(int renamed_now, int already, int failed, const std::string &first_failed,
                     const std::string &names, const std::string &other_names) {
    // Three shapes: with no failures and nothing renamed before, no counts at all; with 9 already
    // done, ": 990 renamed now, 9 already were"; with failures, all the counts and the first
    // failed name, which is otherwise unused.
    if (failed == 0)
        return "renumber: all 999 frames are under their " + names + " names" +
               (already == 0 ? std::string()
                             : ": " + std::to_string(renamed_now) + " renamed now, " +
                                   std::to_string(already) + " already were") +
               "\n";
    return "renumber: 999 frames: " + std::to_string(renamed_now) + " renamed now, " +
           std::to_string(already) + " already under their " + names + " names (their " +
           other_names + " names are missing), " + std::to_string(failed) +
           " failed otherwise (the first: " + first_failed + ")\n";
}

} // namespace

std::string summary_line(int renamed_now, int already_renamed, int failed_otherwise,
                         const std::string &first_failed) {
    return end_line(renamed_now, already_renamed, failed_otherwise, first_failed, "new", "old");
}

// The transcript of an undo: the forward run's with each frame's two name
// lines in the order of the rename, the three-digit name first.
std::string undo_transcript(int first) {
    std::string transcript = expected_transcript(first);
    for (int frame = first; frame <= first + 998; ++frame) {
        const std::string forward = "nr ramki: " + four_digit_name(frame) +
                                    "\r\nnr ramki: " + three_digit_name(frame) + "\r\n";
        const std::string back = "nr ramki: " + three_digit_name(frame) +
                                 "\r\nnr ramki: " + four_digit_name(frame) + "\r\n";
        const size_t at = transcript.find(forward);
        // Both texts have the same length, so the rest of the transcript does not move.
        if (at != std::string::npos)
            transcript.replace(at, forward.size(), back);
    }
    return transcript;
}

std::string undo_summary(int renamed_now, int already, int failed,
                         const std::string &first_failed) {
    return end_line(renamed_now, already, failed, first_failed, "old", "new");
}

// An exit status as a number, a death by signal as -1000 - the signal.
int exited_with(int status) {
    // Exit statuses are 0 to 255, so the two kinds cannot meet: exit(3) gives 3, death by signal 9
    // gives -1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

std::string errors_after_dry_run_notice(const std::string &errors) {
    const std::string notice = error_lines("renumber: dry run: nothing will be renamed\n");
    EXPECT_EQ(errors.compare(0, notice.size(), notice), 0) << errors.substr(0, 200);
    // The expectation above does not stop the function, so the text may be shorter than the
    // notice; the minimum keeps substr from throwing.
    std::string rest = errors.substr(std::min(notice.size(), errors.size()));
    for (const auto &[dry, real] :
         {std::pair<std::string, std::string>{" would be renamed, ", " renamed now, "},
          {" would fail otherwise", " failed otherwise"},
          {" would be under their ", " are under their "},
          {" would be renamed now, ", " renamed now, "}}) {
        // Searching from the end finds the summary, which is the last line, before similar words
        // in earlier messages. Each phrase is replaced once at most.
        const size_t at = rest.rfind(dry);
        if (at != std::string::npos)
            rest.replace(at, dry.size(), real);
    }
    return rest;
}
