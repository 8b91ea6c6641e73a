// The end-to-end harness's oracle: what the tool's rules say the names, the
// transcript and the summary line are, and the files as they are.
#ifndef RENUMBER_TESTS_ORACLE_H
#define RENUMBER_TESTS_ORACLE_H

#include <gtest/gtest.h>

#include <map>
#include <string>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents);

std::string four_digit_name(int frame);
std::string three_digit_name(int frame);
std::string frame_contents(int frame);

// Compares two byte strings and, when they differ, says where, without
// printing a whole transcript.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);

// Standard error is a text stream on Windows too, with CR LF line ends.
std::string error_lines(std::string text);

// The line that ends standard error at a run's end: that all 999 are under
// their new names, or the counts and the old name of the first that failed.
std::string summary_line(int renamed_now, int already_renamed, int failed_otherwise,
                         const std::string &first_failed);

// A message as the tool under test words it: what a POSIX system calls a
// directory, Windows calls a folder, in the tool's texts too.
std::string platform_words(const std::string &posix, const std::string &windows);

// The reason said for a frame whose name is missing.
std::string missing_name_reason();

// Every file of a directory with its contents (a symbolic link as "-> target").
std::map<std::string, std::string> snapshot(const std::string &directory);

// The transcript of a whole run from first (0 to 9001, where every frame's
// names are its zero-padded number), written out from the tool's rules.
std::string expected_transcript(int first);

// The transcript of an undo of the run from `first`: the forward run's with
// each frame's two name lines in the order of the rename.
std::string undo_transcript(int first);

// The line that ends standard error at an undo's end, as summary_line.
std::string undo_summary(int renamed_now, int already, int failed, const std::string &first_failed);

// A dry run's standard error after the line that says it is one, with its
// summary in the words of the real run ("would be renamed" is "renamed
// now").
std::string errors_after_dry_run_notice(const std::string &errors);

// An exit status as a number, a death by signal as -1000 - the signal.
int exited_with(int status);

#endif
