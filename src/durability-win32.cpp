#include "durability.h"

#include "windows_error-win32.h"

#include <cstdio>
#include <windows.h>

void learn_how_renames_reach_the_disk() {
    // Each rename is written through to the disk as it is made, on every
    // filesystem: there is nothing to learn.
}

DurabilityFailure sync_renames_and_transcript_at_the_end(const char *) {
    // Each rename was written through as it was made; the transcript, when
    // it is a file, is flushed to the disk with them.
    DurabilityFailure failure;
    std::fflush(stdout);
    HANDLE transcript = GetStdHandle(STD_OUTPUT_HANDLE);
    if (transcript != INVALID_HANDLE_VALUE && transcript != nullptr &&
        GetFileType(transcript) == FILE_TYPE_DISK && !FlushFileBuffers(transcript) &&
        GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_INVALID_FUNCTION)
        failure.transcript = reason_of_windows_error(GetLastError());
    return failure;
}
