#include "frame_outcomes.h"

#include "directory.h"
#include "durability.h"
#include "error_text.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>

void count_outcome(FrameOutcomes &outcomes, const RenamePair &pair, const RenameOutcome &outcome) {
    if (outcomes.durability_failure == 0)
        outcomes.durability_failure = outcome.durability_failure;
    if (outcome.failure == 0) {
        ++outcomes.tally.renamed_now;
        name_set_insert(outcomes.names_made, pair.to);
        std::snprintf(outcomes.last_renamed, sizeof outcomes.last_renamed, "%s", pair.to);
        return;
    }
    // A frame whose old name is missing and whose new name holds a file
    // was most likely renamed by an earlier run that was cut short.
    const NameLookup found =
        outcome.failure == ENOENT && !name_set_contains(outcomes.names_made, pair.to)
            ? look_up_name(pair.to)
            : NameLookup();
    if (found.regular_file && !found.empty) {
        // Nothing proves that file to be this frame (a wrong FIRST in a
        // directory renumbered before looks the same), so it is counted as
        // not renamed by this run, in the summary rather than a line.
        ++outcomes.tally.already_renamed;
        return;
    }
    if (outcomes.tally.failed_otherwise++ == 0)
        std::snprintf(outcomes.tally.first_failed, sizeof outcomes.tally.first_failed, "%s",
                      pair.from);
    if (found.failure != 0) {
        char note[160];
        std::snprintf(note, sizeof note, _(", and %s cannot be looked up: %s"), pair.to,
                      describe_error(found.failure));
        report_rename_failure(outcomes.failures, pair, outcome, note);
    } else if (found.empty) {
        // What a power cut during an earlier run leaves of a frame on a
        // filesystem that writes its renames out of order.
        report_rename_failure(outcomes.failures, pair, outcome,
                              _(", and the new name is an empty file (a frame lost by a "
                                "power cut in an earlier run looks like this)"));
    } else {
        report_rename_failure(outcomes.failures, pair, outcome,
                              outcome.under_both_names ? _(" (the frame is now under both names)")
                              : outcome.names_hold_other_bytes
                                  ? _(" (the new name holds other bytes than the old one: both "
                                      "are left)")
                                  : "");
    }
}

bool make_renames_durable_at_the_end_or_say_why(const FrameOutcomes &outcomes, bool dry_run) {
    if (dry_run)
        return true;
    DurabilityFailure failure = sync_renames_and_transcript_at_the_end(
        outcomes.last_renamed[0] ? outcomes.last_renamed : nullptr);
    if (failure.renames == 0)
        failure.renames = outcomes.durability_failure;
    if (failure.renames != 0)
        std::fprintf(stderr, _("renumber: cannot make the renames durable: %s\n"),
                     describe_error(failure.renames));
    else if (failure.handed_to_the_filesystem)
        std::fputs(_("renumber: the renames were handed to the filesystem, a FUSE filesystem "
                     "whose program may not pass syncs on to its disk\n"),
                   stderr);
    if (failure.transcript != 0)
        std::fprintf(stderr, _("renumber: cannot make the transcript durable: %s\n"),
                     describe_error(failure.transcript));
    return failure.renames == 0 && failure.transcript == 0;
}
