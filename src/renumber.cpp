// renumber: renames 999 consecutive frame files from the four-digit naming
// (ramka1000.bin) to the three-digit naming (ramka000.bin), writing a
// transcript of every frame to standard output.

#include "arguments.h"
#include "console.h"
#include "directory_lock.h"
#include "error_text.h"
#include "files.h"
#include "first_frame.h"
#include "frame_names.h"
#include "messages.h"
#include "preview.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef RENUMBER_VERSION
#define RENUMBER_VERSION "unknown"
#endif

namespace {

const std::int32_t frame_count = 999;

const char usage_text[] =
    N_("usage: renumber [-n|--dry-run] [--no-wait] [--undo] [--] FIRST\n"
       "       renumber --help | --version\n"
       "\n"
       "Renames the 999 frame files FIRST to FIRST + 998 of the working directory\n"
       "from the four-digit naming (ramka1000.bin) to the three-digit naming\n"
       "(ramka000.bin), never replacing an existing file, and writes a transcript\n"
       "of every frame to standard output. It waits for a key before it touches\n"
       "any file and again at the end.\n"
       "\n"
       "  FIRST          the number of the first frame, in decimal digits (with a\n"
       "                 sign if need be)\n"
       "  -n, --dry-run  the same transcript and the same failure reports, but\n"
       "                 nothing is renamed\n"
       "  --no-wait      wait for no key, for scripts and scheduled tasks\n"
       "  --undo         put the run FIRST back: ramka000.bin ... to ramka1000.bin ...\n"
       "                 (FIRST to FIRST + 998 within 0 to 9999)\n"
       "  --             the options end here\n"
       "  -h, --help     show this help and exit\n"
       "%s"
       "  --version      show the version and exit\n"
       "\n"
       "The names come from the number's text with five significant digits (%%.5g):\n"
       "from 1000 up the old name takes its first four characters and the new name\n"
       "its second to fourth, so frames 1000 to 1998 become 000 to 998; below 1000 a\n"
       "frame keeps its number with one leading zero fewer (ramka0042.bin becomes\n"
       "ramka042.bin). Beyond 9999 frames share names (10000 to 10009 all take\n"
       "ramka1000.bin), and the run says so before its first wait.\n"
       "\n"
       "At the first wait any key starts the renames but these, which back out and\n"
       "rename nothing: %s.\n"
       "At the end any key ends the wait; a cursor, function or Alt key pressed at\n"
       "the first wait ends both.\n"
       "%s\n"
       "\n"
       "Exit status: 0 all renamed, 1 some rename failed or the transcript could\n"
       "not be written whole, 2 refused before anything was touched.\n"
       "\n"
       "Example: renumber 1000   renames ramka1000.bin ... ramka1998.bin\n"
       "                         to ramka000.bin ... ramka998.bin\n");

// The reason the transcript could not be written whole; 0 while it could.
int transcript_failure = 0;

void flush_transcript() {
    const int reason = flush_output();
    if (transcript_failure == 0)
        transcript_failure = reason;
}

void end_line() {
    std::fputs(transcript_line_end, stdout);
    flush_transcript();
}

// A line said in parts, each of which a language may word as it needs:
// `text`, or what `format` (a message that says one count) makes of
// `count`, appended to the text in `line` (of `size` bytes), cut where it
// does not fit.
void append_text(char *line, std::size_t size, const char *text) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, "%s", text);
}

void append_count(char *line, std::size_t size, const char *format, int count) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, size - used, format, count);
}

// Frames outside 0 to 9999 have no four-digit names: their old names are
// the first characters of their number's text, which they share with other
// frames (10000 to 10009 all take ramka1000.bin). Says which names the part
// from..to of a run takes, before the operator's key.
void warn_of_borrowed_names(std::int32_t from, std::int32_t to) {
    static NameSet seen;
    char shown[5][sizeof frame_name_templates.old_name];
    int count = 0;
    FrameNames names = frame_name_templates;
    for (std::int64_t frame = from; frame <= to; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        make_frame_names(number, format_frame_number(number), names);
        if (name_set_contains(seen, names.old_name))
            continue;
        name_set_insert(seen, names.old_name);
        if (count < 5)
            std::memcpy(shown[count], names.old_name, sizeof shown[count]);
        ++count;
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

// The two names of a frame in the order of its rename: the four-digit name
// to the three-digit one, or back for --undo.
struct RenamePair {
    const char *from;
    const char *to;
};

RenamePair rename_pair(const FrameNames &names, bool undo) {
    return undo ? RenamePair{names.new_name, names.old_name}
                : RenamePair{names.old_name, names.new_name};
}

// What would go wrong for every frame, or for some, said once before the
// operator's key rather than frame by frame after it: a directory without
// any frame of the range (the wrong one?), a directory whose names may not
// change, the transcript going to a name the run needs, names of the range
// that are not plain files. Warnings only: the run goes on as it would.
void warn_of_failures_ahead(std::int32_t first, std::int32_t last, bool undo) {
    const int refusal = directory_refusal();
    if (refusal != 0)
        std::fprintf(stderr,
                     _("renumber: this directory's names may not be changed: %s (every "
                       "rename will fail)\n"),
                     describe_error(refusal));
    char output[256];
    const bool output_here = output_file_in_directory(output, sizeof output);
    FrameNames names = frame_name_templates;
    int present = 0, not_plain = 0, unknown = 0;
    char first_not_plain[sizeof names.old_name] = "";
    // The names not found, to look for in another letter case.
    static char missing[frame_count][sizeof names.old_name];
    int missing_count = 0;
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        make_frame_names(number, format_frame_number(number), names);
        const RenamePair pair = rename_pair(names, undo);
        if (output_here &&
            (std::strcmp(output, names.old_name) == 0 || std::strcmp(output, names.new_name) == 0))
            std::fprintf(stderr,
                         _("renumber: the transcript is written to %s, a name this run needs: "
                           "frame %ld will not be renamed\n"),
                         output, static_cast<long>(number));
        const NameLookup frame_file = look_up_name(pair.from);
        unknown += frame_file.failure != 0 ? 1 : 0;
        if (!frame_file.exists) {
            if (frame_file.failure == 0 && missing_count < frame_count)
                std::snprintf(missing[missing_count++], sizeof missing[0], "%s", pair.from);
            continue;
        }
        ++present;
        if (!frame_file.regular_file && not_plain++ == 0)
            std::snprintf(first_not_plain, sizeof first_not_plain, "%s", pair.from);
    }
    if (present == 0 && unknown == 0) {
        // Not even under their new names, as after a run that is done.
        int renamed_before = 0;
        for (std::int64_t frame = first; frame <= last && renamed_before == 0; ++frame) {
            const auto number = static_cast<std::int32_t>(frame);
            make_frame_names(number, format_frame_number(number), names);
            renamed_before += look_up_name(rename_pair(names, undo).to).exists ? 1 : 0;
        }
        if (renamed_before == 0)
            std::fputs(_("renumber: no frame of the range is in this directory, under its old "
                         "name or its new one: is it the right directory?\n"),
                       stderr);
    }
    char other_case[256];
    if (find_name_in_another_case(missing[0], sizeof missing[0], missing_count, other_case,
                                  sizeof other_case))
        std::fprintf(stderr,
                     _("renumber: %s is here, in another letter case than the frame's name: "
                       "such frames are not renamed\n"),
                     other_case);
    if (not_plain == 1)
        std::fprintf(stderr, _("renumber: a frame of the range is no plain file: %s\n"),
                     first_not_plain);
    else if (not_plain > 1)
        std::fprintf(
            stderr,
            translated_plural("renumber: %d frames of the range are no plain files, %s first\n",
                              "renumber: %d frames of the range are no plain files, %s first\n",
                              static_cast<unsigned long>(not_plain)),
            not_plain, first_not_plain);
}

// A console window that opened for the tool closes as it ends: every end
// but the one after the final wait keeps it open until the operator has
// read what it says.
bool keep_console_open = false;

int finish(int status) {
    if (keep_console_open) {
        flush_transcript();
        ConsoleFailure ignored;
        read_console_key(_("renumber: press a key to close this window"), false, &ignored);
    }
    return status;
}

// The run that a second one met, by its process where the system says; a
// lock that another program took (flock(1), say) is no run.
void say_who_holds_the_lock() {
    LockHolder holder;
    if (!find_lock_holder(&holder))
        std::fputs(_("renumber: another run is working in this directory\n"), stderr);
    else if (std::strcmp(holder.program, "renumber") == 0)
        std::fprintf(stderr,
                     _("renumber: another run is working in this directory (process %ld)\n"),
                     holder.process);
    else
        std::fprintf(stderr,
                     _("renumber: another program holds this directory's lock (%s, process %ld)\n"),
                     holder.program[0] ? holder.program : _("its name unknown"), holder.process);
}

// A command line that cannot be run: its one line has been said, and where
// the whole help is.
int refuse() {
    std::fputs(_("Try 'renumber --help' for more information.\n"), stderr);
    return finish(2);
}

// "koniec" says the renames are on the disk; a dry run made none. False,
// after saying why, when they could not be made durable, now or as they were
// made (`earlier_failure`).
bool make_durable(bool dry_run, int earlier_failure, const char *renamed) {
    int failure = dry_run ? 0 : make_renames_durable(renamed);
    if (failure == 0)
        failure = earlier_failure;
    if (failure != 0)
        std::fprintf(stderr, _("renumber: cannot make the renames durable: %s\n"),
                     describe_error(failure));
    return failure == 0;
}

void report_rename_failure(const RenamePair &pair, const RenameOutcome &outcome, const char *note) {
    std::fprintf(stderr, _("renumber: rename %s to %s: %s%s\n"), pair.from, pair.to,
                 describe_error(outcome.failure), note);
}

void report_transcript_failure() {
    if (transcript_failure != 0)
        std::fprintf(stderr, _("renumber: cannot write the transcript: %s\n"),
                     describe_error(transcript_failure));
}

// A window that closes with the tool shows what failed at its end, where the
// transcript does not bury it.
void report_frames_left_behind(int renamed_now, bool dry_run) {
    const int left = frame_count - renamed_now;
    if (keep_console_open && left > 0)
        std::fprintf(
            stderr,
            dry_run
                ? translated_plural("renumber: %d of %d frames would not be renamed (see above)\n",
                                    "renumber: %d of %d frames would not be renamed (see above)\n",
                                    static_cast<unsigned long>(left))
                : translated_plural("renumber: %d of %d frames were not renamed (see above)\n",
                                    "renumber: %d of %d frames were not renamed (see above)\n",
                                    static_cast<unsigned long>(left)),
            left, frame_count);
}

// The counts of a run that did not rename every frame, in one line; each
// count is said in its own plural form. The English says each the same for
// any count.
void report_summary(int renamed_now, int already_renamed, int failed_otherwise, bool dry_run,
                    bool undo) {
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
    append_count(line, sizeof line,
                 undo ? translated_plural(", %d already under their old names (their new names are "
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
    append_count(line, sizeof line,
                 dry_run ? translated_plural(", %d would fail otherwise",
                                             ", %d would fail otherwise", count(failed_otherwise))
                         : translated_plural(", %d failed otherwise", ", %d failed otherwise",
                                             count(failed_otherwise)),
                 failed_otherwise);
    std::fprintf(stderr, "%s\n", line);
}

} // namespace

int main(int argc, char **argv) {
    choose_message_language();
    prepare_output();
    watch_for_interrupts();
    const Arguments arguments = read_arguments(argc, argv);
    // --no-wait is for scheduled tasks, whose console nobody reads.
    keep_console_open = console_is_its_own() && !arguments.no_wait;
    if (arguments.unknown_option) {
        std::fprintf(stderr, _("renumber: unknown option: %s\n"), arguments.unknown_option);
        return refuse();
    }
    if (arguments.help) {
        std::printf(_(usage_text), _(more_help_options), _(back_out_keys), _(more_about_keys));
        return finish(0);
    }
    if (arguments.version) {
        std::puts("renumber " RENUMBER_VERSION);
        std::puts(_("Copyright (c) 2026 The renumber authors. License: MIT "
                    "<https://opensource.org/license/mit>."));
        return finish(0);
    }
    const char *first_frame_text = arguments.first_frame;
    // A folder dropped onto the program arrives as its one argument: the run
    // works there, and asks for the number as after a double-click.
    std::int32_t first = 0;
    if (first_frame_text && keep_console_open &&
        parse_first_frame(first_frame_text, &first) == FirstFrameText::not_a_number &&
        enter_folder(first_frame_text))
        first_frame_text = nullptr;
    title_the_console();
    // Started from a desktop, with no command line to give the number on.
    char answer[64];
    if (!first_frame_text && keep_console_open &&
        ask_console_line(arguments.undo ? _("first frame number of the run to undo: ")
                                        : _("first frame number: "),
                         answer, sizeof answer)) {
        if (interrupt_requested()) {
            std::fputs(_("renumber: interrupted before any rename\n"), stderr);
            return finish(2);
        }
        if (answer[0] != '\0')
            first_frame_text = answer;
    }
    if (!first_frame_text) {
        std::fputs(_("renumber: missing the first frame number\n"), stderr);
        return refuse();
    }
    const FirstFrameText reading = parse_first_frame(first_frame_text, &first);
    if (reading == FirstFrameText::not_a_number) {
        std::fprintf(stderr, _("renumber: not a frame number: %s\n"), first_frame_text);
        return refuse();
    }
    if (reading == FirstFrameText::out_of_range) {
        std::fprintf(stderr,
                     _("renumber: first frame number out of range: %s (it must be from "
                       "-2147483648 to %ld)\n"),
                     first_frame_text, static_cast<long>(largest_first_frame));
        return refuse();
    }
    const std::int32_t last = first + (frame_count - 1);
    // Beyond 0 to 9999 frames share names: no name there says which frame
    // to put back.
    if (arguments.undo && (first < 0 || last > 9999)) {
        std::fprintf(stderr,
                     _("renumber: --undo %ld: frames %ld to %ld go beyond 0 to 9999, where "
                       "frames share names and no name says which frame it was\n"),
                     static_cast<long>(first), static_cast<long>(first), static_cast<long>(last));
        return finish(2);
    }
    // Every name is looked up and renamed relative to the directory as it
    // was opened now, and the lock and the sync are its own.
    const DirectoryOpening opening = open_working_directory();
    if (!opening.usable) {
        std::fprintf(stderr, _("renumber: cannot open the working directory: %s\n"),
                     describe_error(opening.reason));
        return finish(2);
    }
    const bool dry_run = arguments.dry_run;
    // Two runs in one directory would each take the other's half-done
    // renames for their own; dry runs only look.
    if (lock_working_directory(dry_run) == DirectoryLock::busy) {
        say_who_holds_the_lock();
        return finish(2);
    }
    if (dry_run)
        std::fputs(_("renumber: dry run: nothing will be renamed\n"), stderr);
    if (opening.without_reading)
        std::fprintf(stderr,
                     _("renumber: cannot open the working directory: %s (working without the "
                       "lock that keeps a second run out)\n"),
                     describe_error(opening.reason));

    // Said before the banner, so that it stands before the wait on every
    // console, whichever of the two streams shows first.
    if (first < 0)
        warn_of_borrowed_names(first, last < 0 ? last : -1);
    if (last > 9999)
        warn_of_borrowed_names(first > 10000 ? first : 10000, last);
    warn_of_failures_ahead(first, last, arguments.undo);
    std::printf("zakres ramek: %ld - %ld", static_cast<long>(first),
                static_cast<long>(first) + 1000);
    end_line();
    // Nothing is renamed unless the operator pressed a key after seeing the
    // range, or there is no terminal to press one at, or the command line
    // says that nobody will.
    ConsoleFailure terminal;
    int key = -1;
    if (!arguments.no_wait) {
        // A window of its own says where it works: a double-click in the
        // wrong folder shows before any rename.
        char folder[1024], where[1100] = "";
        if (keep_console_open && working_directory_name(folder, sizeof folder))
            std::snprintf(where, sizeof where, _(" in %s"), folder);
        char prompt[1200];
        std::snprintf(
            prompt, sizeof prompt,
            dry_run ? _("renumber: press a key to preview frames %ld to %ld%s (%s, to back "
                        "out)")
            : arguments.undo ? _("renumber: press a key to put back frames %ld to %ld%s (%s, to "
                                 "back out)")
                             : _("renumber: press a key to rename frames %ld to %ld%s (%s, to back "
                                 "out)"),
            static_cast<long>(first), static_cast<long>(last), where, _(back_out_keys));
        key = read_console_key(prompt, true, &terminal);
    }
    if (key == back_out_key) {
        std::fputs(_("renumber: backed out at the first wait: nothing renamed\n"), stderr);
        return finish(2);
    }
    if (key == terminal_taken) {
        std::fputs(_("renumber: another program is reading the terminal (a pager showing the "
                     "transcript?), so no key is the tool's: nothing renamed; to read the "
                     "transcript, send it to a file (renumber FIRST > transcript.txt) and read "
                     "that\n"),
                   stderr);
        return finish(2);
    }
    if (terminal.reason != 0) {
        if (terminal.opening)
            std::fprintf(stderr,
                         _("renumber: cannot open the terminal: %s (--no-wait runs without key "
                           "presses)\n"),
                         describe_error(terminal.reason));
        else
            std::fprintf(stderr, _("renumber: cannot read a key from the terminal: %s\n"),
                         describe_error(terminal.reason));
        return finish(2);
    }

    std::int32_t previous = 0;
    FrameNames names = frame_name_templates;
    bool anything_failed = false;
    static PreviewedRenames previewed;
    // What became of the frames, for the summary of a run that did not rename
    // them all, and the new names this run made, which are not an earlier
    // run's work.
    int renamed_now = 0, already_renamed = 0, failed_otherwise = 0;
    // The first rename that could not be made durable as it was made, and
    // the last new name made, whose flush some shares need.
    int durability_failure = 0;
    char renamed_name[sizeof names.old_name] = "";
    const char *last_renamed = nullptr;
    static NameSet names_made;
    for (std::int32_t frame = first;; ++frame) {
        // A stop the operator asked for (the console's interrupt or break
        // key, its window closing) is taken between two frames.
        if (interrupt_requested()) {
            flush_transcript();
            if (frame == first) {
                std::fputs(_("renumber: interrupted before any rename\n"), stderr);
                return finish(2);
            }
            make_durable(dry_run, durability_failure, last_renamed);
            std::fprintf(stderr, _("renumber: interrupted after frame %ld\n"),
                         static_cast<long>(frame) - 1);
            report_transcript_failure();
            report_frames_left_behind(renamed_now, dry_run);
            return finish(1);
        }
        // Only the first frame can miss its predecessor; the difference is
        // taken in 64 bits so that no first frame number can overflow it.
        if (std::int64_t{frame} - previous != 1) {
            std::fputs("error0", stdout);
            end_line();
        }
        previous = frame;
        std::fputs(".", stdout);
        if (previous < 1000) {
            std::fputs("error1", stdout);
            end_line();
        }
        const NumberText text = format_frame_number(previous);
        make_frame_names(frame, text, names);
        const RenamePair pair = rename_pair(names, arguments.undo);
        std::fputs("nr ramki: ", stdout);
        std::fputs(pair.from, stdout);
        end_line();
        std::fputs("nr ramki: ", stdout);
        std::fputs(pair.to, stdout);
        end_line();
        std::fputs(text.chars, stdout);
        end_line();
        static const char *const position_marks[] = {" [0] ", " [1] ", " [2] ", " [3] "};
        for (int k = 0; k < 4; ++k) {
            // The raw byte, a zero byte when the text is shorter.
            std::fputc(text.chars[k], stdout);
            std::fputs(position_marks[k], stdout);
            end_line();
        }
        RenameOutcome outcome;
        if (dry_run)
            outcome = preview_rename(previewed, pair.from, pair.to);
        else
            outcome = rename_without_replacing(pair.from, pair.to);
        if (durability_failure == 0)
            durability_failure = outcome.durability_failure;
        // A frame whose old name is missing and whose new name holds a file
        // was most likely renamed by an earlier run that was cut short.
        const NameLookup found =
            outcome.failure == ENOENT && !name_set_contains(names_made, pair.to)
                ? look_up_name(pair.to)
                : NameLookup();
        if (outcome.failure == 0) {
            ++renamed_now;
            name_set_insert(names_made, pair.to);
            std::snprintf(renamed_name, sizeof renamed_name, "%s", pair.to);
            last_renamed = renamed_name;
        } else if (found.regular_file && !found.empty) {
            // Nothing proves that file to be this frame (a wrong FIRST in a
            // directory renumbered before looks the same), so it is counted
            // as not renamed by this run, in the summary rather than a line.
            ++already_renamed;
            anything_failed = true;
        } else {
            ++failed_otherwise;
            anything_failed = true;
            if (found.failure != 0) {
                char note[160];
                std::snprintf(note, sizeof note, _(", and %s cannot be looked up: %s"), pair.to,
                              describe_error(found.failure));
                report_rename_failure(pair, outcome, note);
            } else if (found.empty) {
                // What a power cut during an earlier run leaves of a frame
                // on a filesystem that writes its renames out of order.
                report_rename_failure(pair, outcome,
                                      _(", and the new name is an empty file (a frame lost by a "
                                        "power cut in an earlier run looks like this)"));
            } else {
                report_rename_failure(
                    pair, outcome,
                    outcome.under_both_names ? _(" (the frame is now under both names)") : "");
            }
        }
        if (frame == last) {
            if (already_renamed + failed_otherwise > 0)
                report_summary(renamed_now, already_renamed, failed_otherwise, dry_run,
                               arguments.undo);
            // "koniec" only once the renames are on the disk.
            const bool durable = make_durable(dry_run, durability_failure, last_renamed);
            if (!durable)
                anything_failed = true;
            report_frames_left_behind(renamed_now, dry_run);
            if (durable)
                std::fputs("koniec", stdout);
            // A terminal that fails now just ends the wait, which is also
            // the one a window of the tool's own closes after.
            if (!arguments.no_wait && !interrupt_requested()) {
                read_console_key(_("renumber: done; press a key"), false, &terminal);
                keep_console_open = false;
            }
            flush_transcript();
            report_transcript_failure();
            return finish(anything_failed || transcript_failure != 0 ? 1 : 0);
        }
    }
}
