#ifndef RENUMBER_WINDOWS_ERROR_WIN32_H
#define RENUMBER_WINDOWS_ERROR_WIN32_H

// The errno-style reason of a Windows error (GetLastError) that has an errno
// word, as the C runtime maps them, but for a frame another program holds
// open, which has a reason of its own (in_use_by_another_program); any
// other error is kept as itself, above windows_error_base, for
// describe_error to give in the system's own words.
int reason_of_windows_error(unsigned long error);

#endif
