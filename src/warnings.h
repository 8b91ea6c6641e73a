#ifndef RENUMBER_WARNINGS_H
#define RENUMBER_WARNINGS_H

// What will go wrong, said once before the operator's key rather than frame
// by frame after it. Warnings only: the run goes on as it would.

#include "directory.h"
#include "frame_names.h"
#include "name_set.h"

#include <cstdint>

// What one read of the directory showed of a name of the range: absent, there
// and of its kind, or to be looked up by itself (the listing did not tell
// its kind, or showed it in another letter case only, which a filesystem
// that ignores case finds under the frame's name).
enum class Listed : unsigned char { absent, plain_file, other_kind, ask_by_name };

// The range's names and what the directory showed of them, as the checks
// before the key find them; kept with the run, too big for a stack.
struct RangeNames {
    NameSet borrowed_names_seen;
    // The old names not found, to look for in another letter case.
    char missing[frame_count][sizeof frame_name_templates.old_name];
    // Whether the directory's one read was whole.
    bool listed;
    // The names the frames are renamed from, or those they are renamed to,
    // and beside each of the set's slots what that read showed of the name
    // and what a lookup of it before the key found, where one was made
    // (`known`): the survey asks no name a second time. Without
    // initializers, so that the run's start writes none of it.
    struct FoundBefore {
        bool exists, regular_file, empty;
        int failure;
    };
    struct Side {
        NameSet names;
        Listed listed[NameSet::slots];
        // Whether a name the read showed there may be standard output's
        // file: the read did not tell which file it is, or told that one.
        bool may_be_output[NameSet::slots];
        bool known[NameSet::slots];
        FoundBefore found[NameSet::slots];
    };
    Side from, to;
    // Standard output's file, which a name the read showed may be.
    OutputFile output;
    // Names of the directory that are a from-name in another letter case, in
    // the order read (the first `frame_count` of them), with that name's slot.
    char other_case[frame_count][sizeof frame_name_templates.old_name];
    int other_case_slot[frame_count];
    int other_cases;
    bool more_other_cases;
    // Beside each from-name's slot: some frame of it is under neither name.
    bool under_neither[NameSet::slots];
};

// Reads the directory once for the checks before the key, unless it holds
// too many other names for that to cost less than looking up the range's
// names one by one. `output` is standard output's file.
void read_the_directory(RangeNames &scratch, std::int32_t first, std::int32_t last,
                        Direction direction, const OutputFile &output);

// False only where that read proves that the name holds no file, or not
// standard output's.
bool may_be_the_output(const RangeNames &scratch, const char *name);

// Looks a name of the range up before the key, and keeps what it found for
// the survey, which then need not ask again.
NameLookup look_up_before_the_key(RangeNames &scratch, const char *name);

// Frames outside 0 to 9999 have no four-digit names: their old names are
// the first characters of their number's text, which they share with other
// frames (10000 to 10009 all take ramka1000.bin). Says which names the part
// from..to of a run takes.
void warn_of_borrowed_names(RangeNames &scratch, std::int32_t from, std::int32_t to);

// A directory without any frame of the range (the wrong one?), a directory
// whose names may not change, the transcript going to a name the run needs,
// names of the range that are not plain files, a frame's name present only
// in another letter case.
void warn_of_failures_ahead(RangeNames &scratch, std::int32_t first, std::int32_t last,
                            Direction direction);

#endif
