// libFuzzer target: arbitrary bytes as a command line (arguments separated by
// zero bytes), read as the tool reads it, checked against a plain model of
// the options, the first frame number and when it is refused.

#include "arguments.h"
#include "first_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Model {
    bool dry_run = false, no_wait = false, undo = false, help = false, version = false;
    const char *first_frame = nullptr, *unknown_option = nullptr;
};

// Options until "--"; one that begins with "-" and a letter, or with "--".
Model model_arguments(const std::vector<const char *> &argv) {
    Model model;
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string argument = argv[i];
        const bool option = options && argument.size() >= 2 && argument[0] == '-' &&
                            (argument[1] == '-' || (argument[1] >= 'a' && argument[1] <= 'z') ||
                             (argument[1] >= 'A' && argument[1] <= 'Z'));
        if (options && (argument == "/?" || argument == "-?")) {
            model.help = true;
            break;
        }
        if (!option) {
            if (!model.first_frame)
                model.first_frame = argv[i];
        } else if (argument == "--") {
            options = false;
        } else if (argument == "--dry-run" || argument == "-n") {
            model.dry_run = true;
        } else if (argument == "--no-wait") {
            model.no_wait = true;
        } else if (argument == "--undo") {
            model.undo = true;
        } else if (argument == "--help" || argument == "-h") {
            model.help = true;
            break;
        } else if (argument == "--version") {
            model.version = true;
            break;
        } else {
            model.unknown_option = argv[i];
            break;
        }
    }
    return model;
}

// Blanks, one sign, digits, blanks and nothing else; 64-bit accumulation that stops
// growing once it is far past any frame number, so that it never overflows.
FirstFrameText model_first_frame(const char *p, std::int32_t *first) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return FirstFrameText::not_a_number;
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (magnitude < (std::int64_t{1} << 40))
            magnitude = magnitude * 10 + (*p - '0');
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p != '\0')
        return FirstFrameText::not_a_number;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > 2147482647)
        return FirstFrameText::out_of_range;
    *first = static_cast<std::int32_t>(value);
    return FirstFrameText::number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Arguments end at zero bytes, as on a command line.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words = {"renumber"};
    for (std::size_t start = 0; start <= bytes.size() && words.size() < 9;) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        words.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    const Arguments arguments = read_arguments(static_cast<int>(argv.size()), argv.data());
    const Model model = model_arguments(argv);
    if (arguments.dry_run != model.dry_run || arguments.no_wait != model.no_wait ||
        (arguments.direction == Direction::undo) != model.undo || arguments.help != model.help ||
        arguments.version != model.version || arguments.first_frame != model.first_frame ||
        arguments.unknown_option != model.unknown_option)
        std::abort();
    if (arguments.first_frame) {
        std::int32_t parsed = 7, modelled = 7;
        if (parse_first_frame(arguments.first_frame, &parsed) !=
                model_first_frame(arguments.first_frame, &modelled) ||
            parsed != modelled)
            std::abort();
    }
    return 0;
}
