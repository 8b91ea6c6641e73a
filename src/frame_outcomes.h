#ifndef RENUMBER_FRAME_OUTCOMES_H
#define RENUMBER_FRAME_OUTCOMES_H

// What the frames' renames have come to, counted as they are made, with the
// failure lines said as they come, and made durable at the end.

#include "frame_names.h"
#include "name_set.h"
#include "renames.h"
#include "reports.h"

struct FrameOutcomes {
    Tally tally;
    // The new names this run made, which are not an earlier run's work; the
    // last of them, whose flush some shares need; the first rename that
    // could not be made durable as it was made.
    NameSet names_made;
    char last_renamed[sizeof frame_name_templates.old_name] = "";
    int durability_failure = 0;
    // The row of failures for one reason that is being said.
    FailureRow failures;
};

// Counts a frame's outcome, and says why where it was not renamed. A frame
// whose old name is missing and whose new name holds a file that this run
// did not make was most likely renamed by an earlier run that was cut
// short: it is counted so, in the summary rather than a line.
void count_outcome(FrameOutcomes &outcomes, const RenamePair &pair, const RenameOutcome &outcome);

// The run's end: makes its renames and the transcript durable
// (sync_renames_and_transcript_at_the_end), and says what could not be.
// True lets the run end with "koniec", which says the renames are on the
// disk; a dry run made none. False, after saying why, when they could not
// be made durable, now or as they were made one by one. Where the syncs
// went to a FUSE filesystem's program, which may not pass them on, it says
// once that the renames were handed to the filesystem (and still ends with
// "koniec": that is as far as anything can tell).
bool make_renames_durable_at_the_end_or_say_why(const FrameOutcomes &outcomes, bool dry_run);

#endif
