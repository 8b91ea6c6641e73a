#ifndef RENUMBER_REPORTS_H
#define RENUMBER_REPORTS_H

// What a run says on standard error about its frames and its end, in the
// operator's language.

#include "frame_names.h"
#include "renames.h"

// What became of the frames: renamed by this run, found under their new
// names already (their old ones missing), and not renamed for another
// reason.
struct Tally {
    int renamed_now = 0;
    int already_renamed = 0;
    int failed_otherwise = 0;
    // The name the first frame that failed otherwise was to be renamed from.
    char first_failed[sizeof frame_name_templates.old_name] = "";
};

// The run that a second one met, by its process where the system says; a
// lock that another program took (flock(1), say) is no run.
void say_who_holds_the_lock();

// The frames in a row that failed for one reason: how many, how many of them
// not named, and the frame now begun (counted from the first) and the last
// that failed.
struct FailureRow {
    char reason[400] = "";
    int length = 0;
    int unnamed = 0;
    long frame = 0;
    long last_failed = -2;
};

// One frame not renamed, with the reason and what more is known (`note`).
// Of frames in a row that fail for the same reason only the first few are
// named; the rest are counted in one line where the row ends.
void report_rename_failure(FailureRow &row, const RenamePair &pair, const RenameOutcome &outcome,
                           const char *note);

// Called as each frame's rename begins: a row of failures ends at a frame
// that did not fail for the row's reason.
void report_next_frame(FailureRow &row);

// Says the count of a row of failures not yet said: called before the
// summary and at an interrupted end.
void end_failure_reports(FailureRow &row);

// The reason the transcript could not be written whole, if it could not.
void report_transcript_failure(int failure);

// What the folder holds at the end, in one line: that every frame is under
// its new name (this run's renames and an earlier run's together), or how
// many were renamed now, were already, and failed, with the first that
// failed. A run interrupted with `not_reached` frames still to go says
// them too.
void report_summary(const Tally &tally, bool dry_run, Direction direction, int not_reached);

#endif
