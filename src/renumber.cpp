// renumber: renames 999 consecutive frame files from the four-digit naming
// (ramka1000.bin) to the three-digit naming (ramka000.bin), writing a
// transcript of every frame to standard output.

#include "arguments.h"
#include "console.h"
#include "directory.h"
#include "directory_lock.h"
#include "durability.h"
#include "error_text.h"
#include "first_frame.h"
#include "frame_names.h"
#include "frame_outcomes.h"
#include "help.h"
#include "messages.h"
#include "preview.h"
#include "renames.h"
#include "reports.h"
#include "transcript.h"
#include "warnings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Everything one run knows, from its command line to its end.
struct Run {
    Arguments arguments;
    std::int32_t first = 0, last = 0;
    // The frame the renames stopped before: past `last` once all are done.
    std::int64_t next_frame = 0;
    // A console window that opened for the tool closes as it ends: every end
    // but the one after the final wait keeps it open until the operator has
    // read what it says.
    bool keep_console_open = false;
    Transcript transcript;
    FrameOutcomes outcomes;
    // What the dry run has let succeed so far.
    PreviewedRenames previewed;
    RangeNames range_names;
    // The number typed in a window of the tool's own.
    char answer[64] = "";
};

// A step that went as it should; any other value is the exit status the
// run ends with, after the step said why.
const int go_on = -1;

// Every end of the run passes here: a window of the tool's own stays open
// until the operator has read what it says, unless the run's final wait
// was already that.
int wait_before_the_window_closes(Run &run, int status) {
    if (run.keep_console_open) {
        flush_transcript(run.transcript);
        KeyWait wait;
        wait.prompt = _("renumber: press a key to close this window");
        ConsoleFailure ignored;
        read_console_key(wait, &ignored);
    }
    return status;
}

// A command line that cannot be run: its one line has been said, and where
// the whole help is.
int refuse() {
    std::fputs(_("Try 'renumber --help' for more information.\n"), stderr);
    return 2;
}

// Says why `text` is no first frame number, as `reading` found. The text
// stands in quotes, where a blank shows; a command line's text as the
// operator gave it (argument_as_said).
void say_why_no_first_frame(const char *text, FirstFrameText reading) {
    if (reading == FirstFrameText::not_a_number)
        std::fprintf(stderr, _("renumber: not a frame number: '%s'\n"), text);
    else
        std::fprintf(stderr,
                     _("renumber: first frame number out of range: '%s' (it must be from "
                       "-2147483648 to %ld)\n"),
                     text, static_cast<long>(largest_first_frame));
}

int refuse_without_a_first_frame() {
    std::fputs(_("renumber: missing the first frame number\n"), stderr);
    return refuse();
}

// A folder dropped onto the program arrives as its one argument: the run
// works there, and asks for the number as after a double-click. A frame
// dropped instead (a file) stands for the folder that holds it. False where
// `text` names neither.
bool enter_dropped_folder(const char *text) {
    if (enter_folder(text))
        return true;
    if (!enter_folder_of_file(text))
        return false;
    std::fprintf(stderr,
                 _("renumber: %s is a file, not a folder: working in the folder that "
                   "holds it\n"),
                 argument_as_said(text));
    return true;
}

// The number asked for in a window of the tool's own. A wrong number is
// said and asked for again, until the operator's Ctrl+C or the window's
// closing: nobody there can use the help's advice.
int ask_for_the_first_frame(Run &run, std::int32_t *first) {
    for (;;) {
        const bool answered = ask_console_line(run.arguments.direction == Direction::undo
                                                   ? _("first frame number of the run to undo: ")
                                                   : _("first frame number: "),
                                               run.answer, sizeof run.answer);
        if (interrupt_requested()) {
            std::fputs(_("renumber: interrupted before any rename\n"), stderr);
            return 2;
        }
        if (!answered)
            return refuse_without_a_first_frame();
        // An empty answer (Enter alone) just asks again.
        if (run.answer[std::strspn(run.answer, " \t")] == '\0')
            continue;
        const FirstFrameText reading = parse_first_frame(run.answer, first);
        if (reading == FirstFrameText::number)
            return go_on;
        say_why_no_first_frame(run.answer, reading);
    }
}

// The first frame from the command line, or asked for in a window of the
// tool's own (a double-click, a folder dropped onto the program, or a wrong
// number given to it).
int read_first_frame(Run &run) {
    const char *text = run.arguments.first_frame;
    std::int32_t first = 0;
    const FirstFrameText reading =
        text ? parse_first_frame(text, &first) : FirstFrameText::not_a_number;
    bool dropped = false;
    if (text && run.keep_console_open && reading == FirstFrameText::not_a_number)
        dropped = enter_dropped_folder(text);
    title_the_console();
    if (!text && !run.keep_console_open)
        return refuse_without_a_first_frame();
    if (text && !dropped && reading != FirstFrameText::number) {
        say_why_no_first_frame(argument_as_said(text), reading);
        if (!run.keep_console_open)
            return refuse();
    }
    if (reading != FirstFrameText::number) {
        const int asked = ask_for_the_first_frame(run, &first);
        if (asked != go_on)
            return asked;
    }
    run.first = first;
    run.last = first + (frame_count - 1);
    return go_on;
}

// The working directory, opened once and locked against a second run.
int take_the_directory(Run &run) {
    // Beyond 0 to 9999 frames share names: no name there says which frame
    // to put back.
    if (run.arguments.direction == Direction::undo && (run.first < 0 || run.last > 9999)) {
        std::fprintf(stderr,
                     _("renumber: --undo %ld: frames %ld to %ld go beyond 0 to 9999, where "
                       "frames share names and no name says which frame it was\n"),
                     static_cast<long>(run.first), static_cast<long>(run.first),
                     static_cast<long>(run.last));
        return 2;
    }
    // Every name is looked up and renamed relative to the directory as it
    // was opened now, and the lock and the sync are its own.
    const DirectoryOpening opening = open_working_directory();
    if (opening.opened == DirectoryOpened::not_at_all) {
        std::fprintf(stderr, _(cannot_open_the_folder), describe_error(opening.reason));
        return 2;
    }
    // The syncs the renames need are the directory's filesystem's.
    learn_how_renames_reach_the_disk();
    // Two runs in one directory would each take the other's half-done
    // renames for their own; dry runs only look.
    if (lock_working_directory(run.arguments.dry_run) == DirectoryLock::busy) {
        say_who_holds_the_lock();
        return 2;
    }
    if (run.arguments.dry_run)
        std::fputs(_("renumber: dry run: nothing will be renamed\n"), stderr);
    if (opening.opened == DirectoryOpened::without_reading)
        std::fprintf(stderr, _(cannot_open_the_folder_unlocked), describe_error(opening.reason));
    return go_on;
}

// A transcript that goes onto a name of the range would be written into a
// frame, and renamed with it: refused before a byte of it is written.
int refuse_a_transcript_onto_a_frame(Run &run) {
    const OutputFile &output = run.range_names.output;
    if (!output.regular)
        return go_on;
    // Only a name that is there, and may be the transcript's file by what the
    // directory's read showed, is looked up; what that lookup finds, the
    // survey before the key takes as it is.
    const auto is_output = [&run, &output](const char *name, bool *empty) {
        if (!may_be_the_output(run.range_names, name))
            return false;
        const NameLookup found = look_up_before_the_key(run.range_names, name);
        *empty = found.empty;
        return output_is_the_file(output, found);
    };
    for (std::int64_t frame = run.first; frame <= run.last; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        const FrameNames names = names_of_frame(number);
        bool empty = false;
        const char *name = is_output(names.old_name, &empty)   ? names.old_name
                           : is_output(names.new_name, &empty) ? names.new_name
                                                               : nullptr;
        if (!name)
            continue;
        std::fprintf(stderr,
                     empty ? _("renumber: the transcript goes to %s, a name of frame %ld of this "
                               "run, now an empty file (a shell's > empties it before the tool "
                               "starts): nothing renamed; send the transcript elsewhere\n")
                           : _("renumber: the transcript goes to %s, a name of frame %ld of this "
                               "run: nothing renamed; send the transcript elsewhere\n"),
                     name, static_cast<long>(number));
        return 2;
    }
    return go_on;
}

// The first wait's line: what a key will do to which frames, and where.
void first_wait_prompt(const Run &run, char *prompt, int size) {
    // A window of its own says where it works: a double-click in the wrong
    // folder shows before any rename.
    char folder[1024], where[1100] = "", keys[128];
    describe_back_out_keys(keys, sizeof keys);
    if (run.keep_console_open && working_directory_name(folder, sizeof folder))
        std::snprintf(where, sizeof where, _(" in %s"), folder);
    std::snprintf(prompt, static_cast<std::size_t>(size),
                  run.arguments.dry_run
                      ? _("renumber: press a key to preview frames %ld to %ld%s (%s, to "
                          "back out)")
                  : run.arguments.direction == Direction::undo
                      ? _("renumber: press a key to put back frames %ld to %ld%s (%s, to "
                          "back out)")
                      : _("renumber: press a key to rename frames %ld to %ld%s (%s, to "
                          "back out)"),
                  static_cast<long>(run.first), static_cast<long>(run.last), where, keys);
}

// What will go wrong, the range, and the operator's key: nothing is renamed
// unless the operator pressed a key after seeing the range, or there is no
// terminal to press one at, or the command line says that nobody will.
int announce_and_wait(Run &run) {
    // Said before the banner, so that it stands before the wait on every
    // console, whichever of the two streams shows first.
    if (run.first < 0)
        warn_of_borrowed_names(run.range_names, run.first, run.last < 0 ? run.last : -1);
    if (run.last > 9999)
        warn_of_borrowed_names(run.range_names, run.first > 10000 ? run.first : 10000, run.last);
    warn_of_failures_ahead(run.range_names, run.first, run.last, run.arguments.direction);
    write_banner(run.transcript, run.first);
    if (run.arguments.no_wait)
        return go_on;
    char prompt[1200];
    first_wait_prompt(run, prompt, sizeof prompt);
    KeyWait wait;
    wait.prompt = prompt;
    wait.type_ahead = TypeAhead::dropped;
    ConsoleFailure terminal;
    const int key = read_console_key(wait, &terminal);
    if (key == back_out_key) {
        std::fputs(_("renumber: backed out at the first wait: nothing renamed\n"), stderr);
        return 2;
    }
    if (key == terminal_taken) {
        std::fputs(_("renumber: another program is reading the terminal (a pager showing the "
                     "transcript?), so no key is the tool's: nothing renamed; to read the "
                     "transcript, send it to a file (renumber FIRST > transcript.txt) and read "
                     "that\n"),
                   stderr);
        hand_the_terminal_over();
        return 2;
    }
    if (key == terminal_not_in_line_mode) {
        std::fputs(_("renumber: the terminal is not in its usual line mode (stty sane puts it "
                     "back), so no key can be read: nothing renamed\n"),
                   stderr);
        return 2;
    }
    if (terminal.reason == 0)
        return go_on;
    if (terminal.opening)
        std::fprintf(stderr,
                     _("renumber: cannot open the terminal: %s (--no-wait runs without key "
                       "presses)\n"),
                     describe_error(terminal.reason));
    else
        std::fprintf(stderr, _("renumber: cannot read a key from the terminal: %s\n"),
                     describe_error(terminal.reason));
    return 2;
}

// One frame: its block of the transcript, then its rename (or, in a dry
// run, what the rename would do).
void rename_frame(Run &run, std::int32_t frame) {
    const NumberText text = format_frame_number(frame);
    const FrameNames names = names_of_frame(frame, text);
    const RenamePair pair = rename_pair(names, run.arguments.direction);
    write_frame_block(run.transcript, frame, text, pair);
    report_next_frame(run.outcomes.failures);
    const RenameOutcome outcome = run.arguments.dry_run
                                      ? preview_rename(run.previewed, pair.from, pair.to)
                                      : rename_without_replacing(pair.from, pair.to);
    count_outcome(run.outcomes, pair, outcome);
}

// The end of a run that the operator stopped between two frames (the
// console's interrupt or break key, its window closing).
int end_the_interrupted_run(Run &run) {
    flush_transcript(run.transcript);
    if (run.next_frame == run.first) {
        std::fputs(_("renumber: interrupted before any rename\n"), stderr);
        return 2;
    }
    make_renames_durable_at_the_end_or_say_why(run.outcomes, run.arguments.dry_run);
    std::fprintf(stderr, _("renumber: interrupted after frame %ld\n"),
                 static_cast<long>(run.next_frame) - 1);
    report_transcript_failure(run.transcript.failure);
    // A window that closes with the tool says what the folder holds at its
    // end, where the frames' lines scrolled away.
    if (run.keep_console_open)
        report_summary(run.outcomes.tally, run.arguments.dry_run, run.arguments.direction,
                       static_cast<int>(run.last - run.next_frame + 1));
    return 1;
}

// The end of a run that went through all its frames: what the folder holds,
// "koniec" once the renames are on the disk, and the final wait.
int end_the_finished_run(Run &run) {
    const bool all_renamed =
        run.outcomes.tally.already_renamed + run.outcomes.tally.failed_otherwise == 0;
    const bool durable =
        make_renames_durable_at_the_end_or_say_why(run.outcomes, run.arguments.dry_run);
    // The last line before the final wait; on a terminal it stands after
    // the transcript's last frame.
    flush_transcript(run.transcript);
    report_summary(run.outcomes.tally, run.arguments.dry_run, run.arguments.direction, 0);
    if (durable)
        write_end_word();
    // A terminal that fails now just ends the wait, which is also the one a
    // window of the tool's own closes after.
    int key = -1;
    if (!run.arguments.no_wait && !interrupt_requested()) {
        KeyWait wait;
        wait.prompt = _("renumber: done; press a key");
        wait.transcript_column = durable ? end_word_length : 0;
        ConsoleFailure ignored;
        key = read_console_key(wait, &ignored);
        run.keep_console_open = false;
    }
    flush_transcript(run.transcript);
    report_transcript_failure(run.transcript.failure);
    if (key == terminal_taken)
        hand_the_terminal_over();
    return all_renamed && durable && run.transcript.failure == 0 ? 0 : 1;
}

// Some 150 KB, more than a Windows thread's stack should hold. At namespace
// scope, not a local static: a local one takes the C++ runtime's guard, which
// brings its whole exception machinery into the binary.
Run run;

} // namespace

int main(int argc, char **argv) {
    // Standard error as it will be written, before the messages' character
    // set is chosen for it.
    prepare_output();
    choose_message_language();
    watch_for_interrupts();
    run.arguments = read_arguments(argc, argv);
    // --no-wait is for scheduled tasks, whose console nobody reads.
    run.keep_console_open = console_is_its_own() && !run.arguments.no_wait;
    if (run.arguments.unknown_option) {
        std::fprintf(stderr, _("renumber: unknown option: %s\n"), run.arguments.unknown_option);
        return wait_before_the_window_closes(run, refuse());
    }
    if (run.arguments.help || run.arguments.version) {
        if (run.arguments.help)
            show_help();
        else
            show_version();
        return wait_before_the_window_closes(run, 0);
    }
    int status = read_first_frame(run);
    if (status == go_on)
        status = take_the_directory(run);
    if (status == go_on) {
        read_the_directory(run.range_names, run.first, run.last, run.arguments.direction,
                           output_file());
        status = refuse_a_transcript_onto_a_frame(run);
    }
    if (status == go_on)
        status = announce_and_wait(run);
    if (status != go_on)
        return wait_before_the_window_closes(run, status);
    // A stop the operator asked for is taken between two frames.
    for (run.next_frame = run.first; run.next_frame <= run.last && !interrupt_requested();
         ++run.next_frame) {
        rename_frame(run, static_cast<std::int32_t>(run.next_frame));
        show_progress(static_cast<int>(run.next_frame - run.first + 1), frame_count);
    }
    erase_progress();
    end_failure_reports(run.outcomes.failures);
    return wait_before_the_window_closes(
        run, run.next_frame <= run.last ? end_the_interrupted_run(run) : end_the_finished_run(run));
}
