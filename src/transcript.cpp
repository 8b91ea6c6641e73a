#include "transcript.h"

#include "console.h"

#include <cstdio>

void flush_transcript(Transcript &transcript) {
    const int reason = flush_output();
    if (transcript.failure == 0)
        transcript.failure = reason;
}

namespace {

void end_transcript_line(Transcript &transcript) {
    std::fputs(transcript_line_end, stdout);
    flush_transcript(transcript);
}

} // namespace

void write_banner(Transcript &transcript, std::int32_t first) {
    std::printf("zakres ramek: %ld - %ld", static_cast<long>(first),
                static_cast<long>(first) + 1000);
    end_transcript_line(transcript);
}

void write_frame_block(Transcript &transcript, std::int32_t frame, const NumberText &text,
                       const RenamePair &pair) {
    // Only the first frame can miss its predecessor; the difference is
    // taken in 64 bits so that no first frame number can overflow it.
    if (std::int64_t{frame} - transcript.previous != 1) {
        std::fputs("error0", stdout);
        end_transcript_line(transcript);
    }
    transcript.previous = frame;
    std::fputs(".", stdout);
    if (frame < 1000) {
        std::fputs("error1", stdout);
        end_transcript_line(transcript);
    }
    std::fputs("nr ramki: ", stdout);
    std::fputs(pair.from, stdout);
    end_transcript_line(transcript);
    std::fputs("nr ramki: ", stdout);
    std::fputs(pair.to, stdout);
    end_transcript_line(transcript);
    std::fputs(text.chars, stdout);
    end_transcript_line(transcript);
    static const char *const position_marks[] = {" [0] ", " [1] ", " [2] ", " [3] "};
    for (int k = 0; k < 4; ++k) {
        // The raw byte, a zero byte when the text is shorter.
        std::fputc(text.chars[k], stdout);
        std::fputs(position_marks[k], stdout);
        end_transcript_line(transcript);
    }
}

void write_end_word() {
    std::fputs("koniec", stdout);
}
