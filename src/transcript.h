#ifndef RENUMBER_TRANSCRIPT_H
#define RENUMBER_TRANSCRIPT_H

// The transcript on standard output, in its exact bytes in every language
// and locale: the banner, a block for every frame and the end word. Each
// line goes out as it is written; the first write that fails is kept.

#include "frame_names.h"

#include <cstdint>

struct Transcript {
    // The reason the transcript could not be written whole; 0 while it could.
    int failure = 0;
    // The frame of the last block; a run's first frame does not follow it.
    std::int32_t previous = 0;
};

// Flushes standard output, keeping the reason where it is the first failure.
void flush_transcript(Transcript &transcript);

// "zakres ramek: FIRST - FIRST + 1000".
void write_banner(Transcript &transcript, std::int32_t first);

// A frame's block: error0 where it does not follow the previous frame,
// error1 below 1000, its two names in the order of its rename, its number's
// text and the text's first four bytes one per line.
void write_frame_block(Transcript &transcript, std::int32_t frame, const NumberText &text,
                       const RenamePair &pair);

// "koniec", without a line end and not yet flushed: the renames are on the
// disk.
void write_end_word();
// How many characters "koniec" takes on its line.
const int end_word_length = 6;

#endif
