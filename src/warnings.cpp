#include "warnings.h"

#include "directory.h"
#include "error_text.h"
#include "messages.h"
#include "permissions.h"

#include <cstdio>
#include <cstring>

void warn_of_borrowed_names(RangeNames &scratch, std::int32_t from, std::int32_t to) {
    char shown[5][sizeof frame_name_templates.old_name];
    int count = 0;
    for (std::int64_t frame = from; frame <= to; ++frame) {
        const FrameNames names = names_of_frame(static_cast<std::int32_t>(frame));
        if (name_set_contains(scratch.borrowed_names_seen, names.old_name))
            continue;
        name_set_insert(scratch.borrowed_names_seen, names.old_name);
        if (count < 5)
            std::memcpy(shown[count], names.old_name, sizeof shown[count]);
        ++count;
    }
    // A range that reaches just one frame beyond 0 to 9999 has it alone here.
    if (from == to) {
        std::fprintf(stderr, _("renumber: frame %ld takes the name %s\n"), static_cast<long>(from),
                     shown[0]);
        return;
    }
    if (count == 1) {
        std::fprintf(stderr, _("renumber: frames %ld to %ld all take the one name %s\n"),
                     static_cast<long>(from), static_cast<long>(to), shown[0]);
        return;
    }
    // "A, B and C", or "A, B, C, D, E and 45 more".
    char list[200] = "";
    for (int i = 0; i < count && i < 5; ++i) {
        if (i > 0)
            append_text(list, sizeof list, i == count - 1 ? _(" and ") : ", ");
        append_text(list, sizeof list, shown[i]);
    }
    if (count > 5)
        append_count(list, sizeof list,
                     translated_plural(" and %d more", " and %d more", count - 5), count - 5);
    std::fprintf(stderr, _("renumber: frames %ld to %ld have no four-digit names: they take %s\n"),
                 static_cast<long>(from), static_cast<long>(to), list);
}

namespace {

// A listing costs a read of the directory for some 500 to 1000 names, a
// lookup one call a name: past some four names a frame, the range's names
// looked up by themselves cost less than reading on.
const int listing_bound = 4 * frame_count;

void mark_listed(RangeNames::Side &side, const char *name, Listed kind, bool may_be_output) {
    const int slot = name_set_slot(side.names, name);
    if (slot < 0)
        return;
    // A name in another letter case asks a lookup only where the name
    // itself was not read.
    if (kind != Listed::ask_by_name || side.listed[slot] == Listed::absent)
        side.listed[slot] = kind;
    side.may_be_output[slot] = side.may_be_output[slot] || may_be_output;
}

void take_listed_name(void *context, const char *name, ListedKind kind,
                      unsigned long long file_number) {
    RangeNames &scratch = *static_cast<RangeNames *>(context);
    const Listed as_listed = kind == ListedKind::plain_file   ? Listed::plain_file
                             : kind == ListedKind::other_kind ? Listed::other_kind
                                                              : Listed::ask_by_name;
    const bool may_be_output = file_number == 0 || file_number == scratch.output.inode;
    mark_listed(scratch.from, name, as_listed, may_be_output);
    mark_listed(scratch.to, name, as_listed, may_be_output);
    // The range's names are ASCII and lower case: a name is one of them in
    // another letter case when its ASCII letters lowered make one.
    char lowered[sizeof frame_name_templates.old_name];
    const std::size_t length = std::strlen(name);
    if (length >= sizeof lowered)
        return;
    bool other = false;
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = name[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        other = other || lowered[i] != c;
    }
    if (!other)
        return;
    mark_listed(scratch.to, lowered, Listed::ask_by_name, may_be_output);
    const int slot = name_set_slot(scratch.from.names, lowered);
    if (slot < 0)
        return;
    mark_listed(scratch.from, lowered, Listed::ask_by_name, may_be_output);
    if (scratch.other_cases == frame_count) {
        scratch.more_other_cases = true;
        return;
    }
    std::memcpy(scratch.other_case[scratch.other_cases], name, length + 1);
    scratch.other_case_slot[scratch.other_cases++] = slot;
}

// What an earlier lookup before the key found of the name in a side's slot,
// where one was made: true, with it in `found`.
bool found_before(const RangeNames::Side &side, int slot, NameLookup *found) {
    if (slot < 0 || !side.known[slot])
        return false;
    const RangeNames::FoundBefore &before = side.found[slot];
    found->exists = before.exists;
    found->regular_file = before.regular_file;
    found->empty = before.empty;
    found->failure = before.failure;
    return true;
}

void keep_found(RangeNames::Side &side, const char *name, const NameLookup &found) {
    const int slot = name_set_slot(side.names, name);
    if (slot < 0)
        return;
    side.known[slot] = true;
    RangeNames::FoundBefore &before = side.found[slot];
    before.exists = found.exists;
    before.regular_file = found.regular_file;
    before.empty = found.empty;
    before.failure = found.failure;
}

// A name of one side as the read showed it, or as a lookup of it finds it
// (the one made before the survey, where there was one).
NameLookup look_up(const RangeNames &scratch, const RangeNames::Side &side, const char *name) {
    NameLookup found;
    const int slot = name_set_slot(side.names, name);
    if (found_before(side, slot, &found))
        return found;
    if (!scratch.listed)
        return look_up_name(name);
    switch (slot < 0 ? Listed::ask_by_name : side.listed[slot]) {
    case Listed::absent:
        break;
    case Listed::plain_file:
        found.exists = true;
        found.regular_file = true;
        break;
    case Listed::other_kind:
        found.exists = true;
        break;
    case Listed::ask_by_name:
        found = look_up_name(name);
        break;
    }
    return found;
}

} // namespace

void read_the_directory(RangeNames &scratch, std::int32_t first, std::int32_t last,
                        Direction direction, const OutputFile &output) {
    scratch.listed = false;
    scratch.output = output;
    scratch.from.names = NameSet();
    scratch.to.names = NameSet();
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const FrameNames names = names_of_frame(static_cast<std::int32_t>(frame));
        const RenamePair pair = rename_pair(names, direction);
        name_set_insert(scratch.from.names, pair.from);
        name_set_insert(scratch.to.names, pair.to);
    }
    for (int slot = 0; slot < NameSet::slots; ++slot) {
        scratch.from.listed[slot] = Listed::absent;
        scratch.to.listed[slot] = Listed::absent;
        scratch.from.may_be_output[slot] = false;
        scratch.to.may_be_output[slot] = false;
        scratch.under_neither[slot] = false;
        scratch.from.known[slot] = false;
        scratch.to.known[slot] = false;
    }
    scratch.other_cases = 0;
    scratch.more_other_cases = false;
    scratch.listed = read_directory_names(listing_bound, take_listed_name, &scratch).whole;
}

bool may_be_the_output(const RangeNames &scratch, const char *name) {
    if (!scratch.listed)
        return true;
    const int from = name_set_slot(scratch.from.names, name);
    const int to = name_set_slot(scratch.to.names, name);
    return (from < 0 && to < 0) || (from >= 0 && scratch.from.may_be_output[from]) ||
           (to >= 0 && scratch.to.may_be_output[to]);
}

NameLookup look_up_before_the_key(RangeNames &scratch, const char *name) {
    const NameLookup found = look_up_name(name);
    keep_found(scratch.from, name, found);
    keep_found(scratch.to, name, found);
    return found;
}

namespace {

// What the names a run starts from show, looked up one by one. `missing`
// counts the frames under neither name (their old names kept in the
// scratch); `renamed` those whose new name is there instead.
struct FrameSurvey {
    int present = 0, not_plain = 0, unknown = 0, missing = 0, renamed = 0;
    char first_not_plain[sizeof frame_name_templates.old_name] = "";
    // The first name that could not be looked up, and why.
    char first_unknown[sizeof frame_name_templates.old_name] = "";
    int unknown_reason = 0;
};

FrameSurvey survey_frames(RangeNames &scratch, std::int32_t first, std::int32_t last,
                          Direction direction, bool listing_usable) {
    // Where the directory's rights refuse or are not known, a name the read
    // showed may not be one the lookups reach: they decide, as ever.
    if (!listing_usable)
        scratch.listed = false;
    FrameSurvey survey;
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const FrameNames names = names_of_frame(static_cast<std::int32_t>(frame));
        const RenamePair pair = rename_pair(names, direction);
        const NameLookup frame_file = look_up(scratch, scratch.from, pair.from);
        if (frame_file.failure != 0 && survey.unknown++ == 0) {
            std::snprintf(survey.first_unknown, sizeof survey.first_unknown, "%s", pair.from);
            survey.unknown_reason = frame_file.failure;
        }
        if (!frame_file.exists) {
            if (frame_file.failure != 0)
                continue;
            // A frame under its new name is no name in another letter case.
            if (look_up(scratch, scratch.to, pair.to).exists) {
                ++survey.renamed;
                continue;
            }
            if (scratch.listed)
                scratch.under_neither[name_set_slot(scratch.from.names, pair.from)] = true;
            if (survey.missing < frame_count)
                std::snprintf(scratch.missing[survey.missing++], sizeof scratch.missing[0], "%s",
                              pair.from);
            continue;
        }
        ++survey.present;
        if (!frame_file.regular_file && survey.not_plain++ == 0)
            std::snprintf(survey.first_not_plain, sizeof survey.first_not_plain, "%s", pair.from);
    }
    return survey;
}

// The first name of the directory that is the name of a frame under neither
// of its names in another letter case, as the read showed them; read anew
// where there was no whole read, or it kept too few of them.
bool find_other_case(const RangeNames &scratch, const FrameSurvey &survey, char *found, int size,
                     int *failure) {
    *failure = 0;
    if (!scratch.listed || scratch.more_other_cases)
        return find_name_in_another_case(scratch.missing[0], sizeof scratch.missing[0],
                                         survey.missing, found, size, failure);
    for (int i = 0; i < scratch.other_cases; ++i) {
        if (scratch.under_neither[scratch.other_case_slot[i]]) {
            std::snprintf(found, static_cast<std::size_t>(size), "%s", scratch.other_case[i]);
            return true;
        }
    }
    return false;
}

} // namespace

void warn_of_failures_ahead(RangeNames &scratch, std::int32_t first, std::int32_t last,
                            Direction direction) {
    int unchecked = 0;
    const int refusal = directory_refusal(&unchecked);
    if (refusal != 0)
        std::fprintf(stderr, _(names_here_may_not_change), describe_error(refusal));
    if (unchecked != 0)
        std::fprintf(stderr, _(names_here_unchecked), describe_error(unchecked));
    const FrameSurvey survey =
        survey_frames(scratch, first, last, direction, refusal == 0 && unchecked == 0);
    // No frame under its old name and none under its new one either, as after
    // a run that is done.
    if (survey.present == 0 && survey.unknown == 0 && survey.renamed == 0)
        std::fputs(_(no_frame_in_the_folder), stderr);
    // Every frame there under its new name: a run that is done, which the
    // operator can back out of.
    if (survey.present == 0 && survey.unknown == 0 && survey.renamed == frame_count)
        std::fprintf(stderr,
                     direction == Direction::undo
                         ? translated_plural("renumber: all %d frames are already under their old "
                                             "names: nothing to put back\n",
                                             "renumber: all %d frames are already under their old "
                                             "names: nothing to put back\n",
                                             static_cast<unsigned long>(frame_count))
                         : translated_plural("renumber: all %d frames are already under their new "
                                             "names: nothing to rename\n",
                                             "renumber: all %d frames are already under their new "
                                             "names: nothing to rename\n",
                                             static_cast<unsigned long>(frame_count)),
                     frame_count);
    // What the survey itself could not see is said, not taken for nothing
    // (unless the directory's refusal, said above, is why).
    if (survey.unknown > 0 && refusal == 0)
        std::fprintf(stderr,
                     translated_plural("renumber: %d frame of the range cannot be looked up "
                                       "before the key (%s: %s)\n",
                                       "renumber: %d frames of the range cannot be looked up "
                                       "before the key (%s first: %s)\n",
                                       static_cast<unsigned long>(survey.unknown)),
                     survey.unknown, survey.first_unknown, describe_error(survey.unknown_reason));
    char other_case[256];
    int listing_failure = 0;
    if (find_other_case(scratch, survey, other_case, sizeof other_case, &listing_failure))
        std::fprintf(stderr,
                     _("renumber: %s is here, in another letter case than the frame's name: "
                       "such frames are not renamed\n"),
                     other_case);
    if (listing_failure != 0)
        std::fprintf(stderr, _(other_case_unread), describe_error(listing_failure));
    if (survey.not_plain == 1)
        std::fprintf(stderr, _("renumber: a frame of the range is no plain file: %s\n"),
                     survey.first_not_plain);
    else if (survey.not_plain > 1)
        std::fprintf(
            stderr,
            translated_plural("renumber: %d frames of the range are no plain files, %s first\n",
                              "renumber: %d frames of the range are no plain files, %s first\n",
                              static_cast<unsigned long>(survey.not_plain)),
            survey.not_plain, survey.first_not_plain);
}
