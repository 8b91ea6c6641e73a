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
// Shared by all workers, and counts every failure, printed or not.
std::atomic<long> failures{0};

void report(std::int32_t frame, const char *what, const char *got, const char *wanted) {
    // The value before the increment decides, so the first 20 failures are printed and later ones
    // only counted, without waiting for the lock.
    if (failures++ >= 20)
        return;
    std::lock_guard<std::mutex> hold(report_lock);
    std::printf("frame %ld: %s: \"%s\", wanted \"%s\"\n", static_cast<long>(frame), what, got,
                wanted);
}

// The length has to be tested first: for a shorter name, name + length - 4 could point past its
// end. With 5 characters of prefix and 4 of suffix, length 13 leaves four in between and length 12
// leaves three.
bool plain_name(const char *name, size_t length) {
    return std::strlen(name) == length && std::strncmp(name, "ramka", 5) == 0 &&
           std::strcmp(name + length - 4, ".bin") == 0 && !std::strchr(name, '/') &&
           !std::strchr(name, '\\');
}

void check(std::int32_t frame, FrameNames &names) {
    const NumberText text = format_frame_number(frame);
    // strfromd is snprintf's "%.5g" conversion without the stream machinery,
    // in the C locale (this program never sets another).
    char reference[32];
    strfromd(reference, sizeof reference, "%.5g", static_cast<double>(frame));
    if (std::strcmp(text.chars, reference) != 0)
        report(frame, "number text", text.chars, reference);
    // The longest text has 11 characters, as for the lowest frame: -2147483648 becomes
    // "-2.1475e+09".
    if (std::strlen(text.chars) > 11)
        report(frame, "number text longer than 11", text.chars, "");
    make_frame_names(frame, text, names);
    if (!plain_name(names.old_name, 13))
        report(frame, "old name", names.old_name, "ramka????.bin");
    if (!plain_name(names.new_name, 12))
        report(frame, "new name", names.new_name, "ramka???.bin");
    // Only here are the digits themselves compared; other frames have just the shape of their
    // names checked. Frame 1234 must give ramka1234.bin and ramka234.bin.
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
void check_range(std::int64_t first, std::int64_t last) {
    // One set of names serves the whole range, so characters left over from the previous frame can
    // show up as a wrong name.
    FrameNames names = frame_name_templates;
    // The counter is 64 bits wide because last can be INT32_MAX, which a 32-bit counter could not
    // step past to end the loop.
    for (std::int64_t frame = first; frame <= last; ++frame)
        check(static_cast<std::int32_t>(frame), names);
}

} // namespace

int main(int argc, char **argv) {
    unsigned threads =
        argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    // Reached when the argument is not a number, or when the library cannot tell the number of
    // cores and returns 0.
    if (threads == 0)
        threads = 1;
    const std::int64_t lowest = INT32_MIN, highest = INT32_MAX;
    const std::int64_t count = highest - lowest + 1;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        // Multiplying before dividing makes each range end just before the next begins, with the
        // remainder spread out. Three threads get 1431655765, 1431655765 and 1431655766 frames.
        std::int64_t first = lowest + count * i / threads;
        std::int64_t last = lowest + count * (i + 1) / threads - 1;
        workers.emplace_back(check_range, first, last);
    }
    // The total is final only once all workers have been joined.
    for (std::thread &worker : workers)
        worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%lld frame numbers checked on %u threads in %.1f s, %.3g per second, %ld "
                "failures\n",
                static_cast<long long>(count), threads, seconds, count / seconds, failures.load());
    return failures.load() == 0 ? 0 : 1;
}
