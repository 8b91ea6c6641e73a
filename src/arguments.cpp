/*
 * Goes through the command line once from left to right, sorting each argument into an option or
 * the frame number, and returns at the first request for help or the version or the first unknown
 * option, so nothing after it is looked at.
 */
#include "arguments.h"

#include <cstring>

namespace {

// "-5" is a frame number and "-n" an option. The letters are ASCII's in
// every locale.
bool is_option(const char *argument) {
    // An empty argument gives '\0' without a look at argument[1]; a lone "-" gives its terminator,
    // so neither is an option.
    const char second = argument[0] == '-' ? argument[1] : '\0';
    return second == '-' || (second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z');
}

// What a Windows user types for the help; no frame number looks like either.
bool is_help_question(const char *argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-?") == 0;
}

} // namespace

Arguments read_arguments(int argc, const char *const *argv) {
    Arguments arguments;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // Asked before is_option, which takes neither spelling for an option: they would end up as
        // first_frame.
        if (!options_ended && is_help_question(argument)) {
            arguments.help = true;
            return arguments;
        }
        if (options_ended || !is_option(argument)) {
            // Points into argv, which must outlive the result.
            if (!arguments.first_frame)
                arguments.first_frame = argument;
        } else if (std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(argument, "--dry-run") == 0 || std::strcmp(argument, "-n") == 0) {
            arguments.dry_run = true;
        } else if (std::strcmp(argument, "--no-wait") == 0) {
            arguments.no_wait = true;
        } else if (std::strcmp(argument, "--undo") == 0) {
            arguments.direction = Direction::undo;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            arguments.help = true;
            return arguments;
        } else if (std::strcmp(argument, "--version") == 0) {
            arguments.version = true;
            return arguments;
        } else {
            // Whole strings are compared, so "-nh" ends here too.
            arguments.unknown_option = argument;
            return arguments;
        }
    }
    return arguments;
}
