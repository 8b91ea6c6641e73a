/*
 * Turns the results of a run into lines on standard error. A run of failures is folded through one
 * FailureRow that the caller keeps: report_next_frame moves it on before each rename,
 * report_rename_failure adds a failure to it, and end_failure_reports prints what was left unnamed
 * and resets it. The closing summary is built separately from a Tally, piece by piece in a local
 * buffer, and printed as one line. The row must be ended before that summary, or its last count is
 * never said.
 */
#include "reports.h"

#include "console.h"
#include "directory_lock.h"
#include "error_text.h"
#include "messages.h"

#include <cstdio>
#include <cstring>

void say_who_holds_the_lock() {
    LockHolder holder;
    // The order of the tests matters: a process of 0 is ruled out before the number is printed,
    // and the program's name is compared only after that. An empty name is replaced by words
    // saying it is unknown.
    if (!find_lock_holder(&holder))
        std::fputs(_(another_run_in_the_folder), stderr);
    else if (holder.process == 0)
        std::fputs(_(an_unseen_program_holds_the_lock), stderr);
    else if (std::strcmp(holder.program, "renumber") == 0)
        std::fprintf(stderr, _(another_run_in_the_folder_process), holder.process);
    else
        std::fprintf(stderr, _(a_program_holds_the_lock),
                     holder.program[0] ? holder.program : _("its name unknown"), holder.process);
}

namespace {

// A folder without the frames would otherwise fill the screen with 999 lines
// of one reason, burying the summary and any other reason.
const int failures_named_in_a_row = 5;

} // namespace

// Leaves `frame` and `last_failed` alone, so the frame count runs on across rows. A second call in
// succession prints nothing, because `unnamed` is already 0.
void end_failure_reports(FailureRow &row) {
    if (row.unnamed > 0) {
        // Done only when there is a line to print, so a row of five or fewer leaves the progress
        // line untouched.
        erase_progress();
        std::fprintf(stderr,
                     translated_plural("renumber: ... and %d more frame: %s\n",
                                       "renumber: ... and %d more frames: %s\n",
                                       static_cast<unsigned long>(row.unnamed)),
                     row.unnamed, row.reason);
    }
    row.unnamed = 0;
    // A length of 0 is what makes the next failure store its own reason.
    row.length = 0;
}

void report_next_frame(FailureRow &row) {
    ++row.frame;
    // A row goes on only if the frame just before this one failed. If frame 1 fails and frame 2
    // succeeds, the row is still open when frame 2 ends; at frame 3, `last_failed` is 1 and not 2,
    // so it is closed here.
    if (row.last_failed != row.frame - 1)
        end_failure_reports(row);
}

// Needs report_next_frame to have been called for this frame first, since `row.frame` is recorded
// as the one that failed.
void report_rename_failure(FailureRow &row, const RenamePair &pair, const RenameOutcome &outcome,
                           const char *note) {
    // The same size as the stored reason, so both are cut at the same length. With a larger
    // buffer, a long reason would never equal its stored copy and every frame would start a new
    // row.
    char reason[sizeof row.reason];
    std::snprintf(reason, sizeof reason, "%s%s", describe_error(outcome.failure), note);
    // The old row is ended before the new reason is stored, because its closing line still prints
    // the old one.
    if (row.length > 0 && std::strcmp(reason, row.reason) != 0)
        end_failure_reports(row);
    if (row.length == 0)
        std::snprintf(row.reason, sizeof row.reason, "%s", reason);
    ++row.length;
    row.last_failed = row.frame;
    if (row.length <= failures_named_in_a_row) {
        // The line stands where the progress line stood.
        erase_progress();
        std::fprintf(stderr, _("renumber: rename %s to %s: %s%s\n"), pair.from, pair.to,
                     describe_error(outcome.failure), note);
    } else {
        // With seven equal failures in a row, five are named and this reaches 2, giving "... and 2
        // more frames".
        ++row.unnamed;
    }
}

void report_transcript_failure(int failure) {
    if (failure != 0)
        std::fprintf(stderr, _("renumber: cannot write the transcript: %s\n"),
                     describe_error(failure));
}

namespace {

// "all 999 frames are under their new names", and where an earlier run had
// renamed some, how many each run did.
void say_all_under_their_new_names(const Tally &tally, bool dry_run, Direction direction) {
    const auto count = [](int value) { return static_cast<unsigned long>(value); };
    // Starts as an empty string because each piece is added after the text already there.
    char line[800] = "";
    // The total is `frame_count`, not a sum of the tally, so the caller must have counted each
    // frame before coming here.
    append_count(line, sizeof line,
                 dry_run ? (direction == Direction::undo
                                ? translated_plural("renumber: all %d frames would be under their "
                                                    "old names",
                                                    "renumber: all %d frames would be under their "
                                                    "old names",
                                                    count(frame_count))
                                : translated_plural("renumber: all %d frames would be under their "
                                                    "new names",
                                                    "renumber: all %d frames would be under their "
                                                    "new names",
                                                    count(frame_count)))
                 : direction == Direction::undo
                     ? translated_plural("renumber: all %d frames are under their old names",
                                         "renumber: all %d frames are under their old names",
                                         count(frame_count))
                     : translated_plural("renumber: all %d frames are under their new names",
                                         "renumber: all %d frames are under their new names",
                                         count(frame_count)),
                 frame_count);
    // Without earlier renames the split would only repeat the total. With 999 frames, 400 of them
    // renamed before, the line ends ": 599 renamed now, 400 already were".
    if (tally.already_renamed > 0) {
        append_count(line, sizeof line,
                     dry_run
                         ? translated_plural(": %d would be renamed now",
                                             ": %d would be renamed now", count(tally.renamed_now))
                         : translated_plural(": %d renamed now", ": %d renamed now",
                                             count(tally.renamed_now)),
                     tally.renamed_now);
        append_count(line, sizeof line,
                     translated_plural(", %d already were", ", %d already were",
                                       count(tally.already_renamed)),
                     tally.already_renamed);
    }
    std::fprintf(stderr, "%s\n", line);
}

} // namespace

// The counts of a run that did not get every frame under its new name, in
// one line; each count is said in its own plural form. The English says
// each the same for any count.
void report_summary(const Tally &tally, bool dry_run, Direction direction, int not_reached) {
    const int renamed_now = tally.renamed_now, already_renamed = tally.already_renamed,
              failed_otherwise = tally.failed_otherwise;
    // Frames renamed earlier do not count against success: a run that found all of them already
    // renamed takes this path too.
    if (failed_otherwise == 0 && not_reached == 0) {
        say_all_under_their_new_names(tally, dry_run, direction);
        return;
    }
    const auto count = [](int value) { return static_cast<unsigned long>(value); };
    char line[800] = "";
    append_count(
        line, sizeof line,
        translated_plural("renumber: %d frames: ", "renumber: %d frames: ", count(frame_count)),
        frame_count);
    append_count(
        line, sizeof line,
        dry_run
            ? translated_plural("%d would be renamed", "%d would be renamed", count(renamed_now))
            : translated_plural("%d renamed now", "%d renamed now", count(renamed_now)),
        renamed_now);
    // Undo swaps which names are the goal and which are missing; the count is the same field
    // either way.
    append_count(line, sizeof line,
                 direction == Direction::undo
                     ? translated_plural(", %d already under their old names (their new names are "
                                         "missing)",
                                         ", %d already under their old names (their new names are "
                                         "missing)",
                                         count(already_renamed))
                     : translated_plural(", %d already under their new names (their old names are "
                                         "missing)",
                                         ", %d already under their new names (their old names are "
                                         "missing)",
                                         count(already_renamed)),
                 already_renamed);
    // Said even when it is 0, unlike the frames not reached, which are mentioned only when there
    // are some.
    append_count(line, sizeof line,
                 dry_run ? translated_plural(", %d would fail otherwise",
                                             ", %d would fail otherwise", count(failed_otherwise))
                         : translated_plural(", %d failed otherwise", ", %d failed otherwise",
                                             count(failed_otherwise)),
                 failed_otherwise);
    // The name is set only once a frame has failed otherwise; before that it is empty.
    if (failed_otherwise > 0) {
        char first[200];
        // The translated format is filled in here, and the result is then added as plain text.
        std::snprintf(first, sizeof first, _(" (the first: %s)"), tally.first_failed);
        append_text(line, sizeof line, first);
    }
    if (not_reached > 0)
        append_count(line, sizeof line,
                     translated_plural(", %d not reached", ", %d not reached", count(not_reached)),
                     not_reached);
    std::fprintf(stderr, "%s\n", line);
}
