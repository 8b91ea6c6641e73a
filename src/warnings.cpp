#include "warnings.h"

#include "error_text.h"
#include "files.h"
#include "messages.h"

#include <cstdio>
#include <cstring>

void warn_of_borrowed_names(WarningScratch &scratch, std::int32_t from, std::int32_t to) {
    char shown[5][sizeof frame_name_templates.old_name];
    int count = 0;
    FrameNames names = frame_name_templates;
    for (std::int64_t frame = from; frame <= to; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        make_frame_names(number, format_frame_number(number), names);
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

// What the names a run starts from show, looked up one by one.
struct FrameSurvey {
    int present = 0, not_plain = 0, unknown = 0, missing = 0;
    char first_not_plain[sizeof frame_name_templates.old_name] = "";
    // The first name that could not be looked up, and why.
    char first_unknown[sizeof frame_name_templates.old_name] = "";
    int unknown_reason = 0;
};

FrameSurvey survey_frames(WarningScratch &scratch, std::int32_t first, std::int32_t last,
                          bool undo) {
    FrameSurvey survey;
    FrameNames names = frame_name_templates;
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        make_frame_names(number, format_frame_number(number), names);
        const RenamePair pair = rename_pair(names, undo);
        const NameLookup frame_file = look_up_name(pair.from);
        if (frame_file.failure != 0 && survey.unknown++ == 0) {
            std::snprintf(survey.first_unknown, sizeof survey.first_unknown, "%s", pair.from);
            survey.unknown_reason = frame_file.failure;
        }
        if (!frame_file.exists) {
            if (frame_file.failure == 0 && survey.missing < frame_count)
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

// No frame under its old name: none under its new one either (the wrong
// folder?), or every one (a run that is done, which the operator can back
// out of).
void warn_of_no_frame_here(std::int32_t first, std::int32_t last, bool undo) {
    FrameNames names = frame_name_templates;
    int renamed = 0;
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        make_frame_names(number, format_frame_number(number), names);
        const NameLookup found = look_up_name(rename_pair(names, undo).to);
        const bool renamed_before = found.regular_file && !found.empty;
        if (found.exists && !renamed_before)
            return;
        renamed += renamed_before ? 1 : 0;
        // Some frames there and some not: neither is to be said.
        if (renamed > 0 && renamed < frame - first + 1)
            return;
    }
    if (renamed == frame_count)
        std::fprintf(stderr,
                     undo ? translated_plural("renumber: all %d frames are already under their old "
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
    else if (renamed == 0)
        std::fputs(_("renumber: no frame of the range is in this directory, under its old "
                     "name or its new one: is it the right directory?\n"),
                   stderr);
}

} // namespace

void warn_of_failures_ahead(WarningScratch &scratch, std::int32_t first, std::int32_t last,
                            bool undo) {
    int unchecked = 0;
    const int refusal = directory_refusal(&unchecked);
    if (refusal != 0)
        std::fprintf(stderr,
                     _("renumber: this directory's names may not be changed: %s (every "
                       "rename will fail)\n"),
                     describe_error(refusal));
    if (unchecked != 0)
        std::fprintf(stderr,
                     _("renumber: cannot check whether this directory's names may be changed: "
                       "%s\n"),
                     describe_error(unchecked));
    const FrameSurvey survey = survey_frames(scratch, first, last, undo);
    if (survey.present == 0 && survey.unknown == 0)
        warn_of_no_frame_here(first, last, undo);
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
    if (find_name_in_another_case(scratch.missing[0], sizeof scratch.missing[0], survey.missing,
                                  other_case, sizeof other_case))
        std::fprintf(stderr,
                     _("renumber: %s is here, in another letter case than the frame's name: "
                       "such frames are not renamed\n"),
                     other_case);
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
