#ifndef RENUMBER_WARNINGS_H
#define RENUMBER_WARNINGS_H

// What will go wrong, said once before the operator's key rather than frame
// by frame after it. Warnings only: the run goes on as it would.

#include "frame_names.h"
#include "name_set.h"

#include <cstdint>

// The room the warnings work in, kept with the run: too big for a stack.
struct WarningScratch {
    NameSet borrowed_names_seen;
    // The old names not found, to look for in another letter case.
    char missing[frame_count][sizeof frame_name_templates.old_name];
};

// Frames outside 0 to 9999 have no four-digit names: their old names are
// the first characters of their number's text, which they share with other
// frames (10000 to 10009 all take ramka1000.bin). Says which names the part
// from..to of a run takes.
void warn_of_borrowed_names(WarningScratch &scratch, std::int32_t from, std::int32_t to);

// A directory without any frame of the range (the wrong one?), a directory
// whose names may not change, the transcript going to a name the run needs,
// names of the range that are not plain files, a frame's name present only
// in another letter case.
void warn_of_failures_ahead(WarningScratch &scratch, std::int32_t first, std::int32_t last,
                            bool undo);

#endif
