// Checks the number text and both frame names of every one of the 2^32
// frame numbers, split over the machine's cores. Not part of the ordinary
// test suite: it takes minutes. Usage: full_range_check [THREADS]

#include "frame_names.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace {

std::mutex report_lock;
std::atomic<long> failures{0};

void report(std::int32_t frame, const char *what, const char *got, const char *wanted) {
    if (failures++ >= 20)
        return;
    std::lock_guard<std::mutex> hold(report_lock);
    std::printf("frame %ld: %s: \"%s\", wanted \"%s\"\n", static_cast<long>(frame), what, got,
                wanted);
}

// "ramka", digit positions with no separator and no terminator, ".bin" and
// the terminator right after it: a name of exactly this length. Compared
// by fixed sizes, which keeps the check of 2^32 names to minutes.
bool plain_name(const char *name, size_t length) {
    if (std::memcmp(name, "ramka", 5) != 0 || std::memcmp(name + length - 4, ".bin", 5) != 0)
        return false;
    for (size_t i = 5; i < length - 4; ++i)
        if (name[i] == '\0' || name[i] == '/' || name[i] == '\\')
            return false;
    return true;
}

std::atomic<long long> library_conversions{0};

// The C library's text of the frame number; strfromd is snprintf's "%.5g"
// conversion without the stream machinery, in the C locale (this program
// never sets another).
void check_against_library(std::int32_t frame, const NumberText &text) {
    char reference[32];
    strfromd(reference, sizeof reference, "%.5g", static_cast<double>(frame));
    ++library_conversions;
    if (std::strcmp(text.chars, reference) != 0)
        report(frame, "number text", text.chars, reference);
}

void check_names(std::int32_t frame, const NumberText &text, FrameNames &names) {
    if (text.chars[sizeof text.chars - 1] != '\0')
        report(frame, "number text longer than 11", text.chars, "");
    make_frame_names(frame, text, names);
    if (!plain_name(names.old_name, 13))
        report(frame, "old name", names.old_name, "ramka????.bin");
    if (!plain_name(names.new_name, 12))
        report(frame, "new name", names.new_name, "ramka???.bin");
    if (frame >= 0 && frame <= 9999) {
        char old_wanted[16], new_wanted[16];
        std::snprintf(old_wanted, sizeof old_wanted, "ramka%04d.bin", static_cast<int>(frame));
        std::snprintf(new_wanted, sizeof new_wanted, "ramka%03d.bin",
                      static_cast<int>(frame % 1000));
        if (std::strcmp(names.old_name, old_wanted) != 0)
            report(frame, "old name", names.old_name, old_wanted);
        if (std::strcmp(names.new_name, new_wanted) != 0)
            report(frame, "new name", names.new_name, new_wanted);
    }
}

// Frame numbers first .. last (as 64-bit bounds, last included).
//
// The library's "%.5g" text is the correctly rounded value, and rounding is
// monotonic: when two frame numbers a < b have the same library text, every
// number between them rounds to that same value and has that text too. So
// the library is asked at both ends of every run of consecutive numbers whose
// format_frame_number text is the same; where those agree, the library's text
// of every number inside the run is that text. Below 100000 in magnitude every
// run is one number long, so there the library is asked for every number.
void check_range(std::int64_t first, std::int64_t last) {
    FrameNames names = frame_name_templates;
    NumberText run_text{};
    std::int32_t run_end = 0;
    for (std::int64_t frame = first; frame <= last; ++frame) {
        const auto number = static_cast<std::int32_t>(frame);
        const NumberText text = format_frame_number(number);
        const bool continues_run =
            frame != first && std::memcmp(text.chars, run_text.chars, sizeof text.chars) == 0;
        if (!continues_run) {
            if (frame != first)
                check_against_library(run_end, run_text);
            check_against_library(number, text);
            run_text = text;
        }
        run_end = number;
        check_names(number, text, names);
    }
    check_against_library(run_end, run_text);
}

} // namespace

int main(int argc, char **argv) {
    unsigned threads =
        argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    if (threads == 0)
        threads = 1;
    const std::int64_t lowest = INT32_MIN, highest = INT32_MAX;
    const std::int64_t count = highest - lowest + 1;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        std::int64_t first = lowest + count * i / threads;
        std::int64_t last = lowest + count * (i + 1) / threads - 1;
        workers.emplace_back(check_range, first, last);
    }
    for (std::thread &worker : workers)
        worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%lld frame numbers checked on %u threads in %.1f s, %.3g per second, with %lld "
                "conversions by the C library; %ld failures\n",
                static_cast<long long>(count), threads, seconds, count / seconds,
                library_conversions.load(), failures.load());
    return failures.load() == 0 ? 0 : 1;
}
