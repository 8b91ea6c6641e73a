#ifndef RENUMBER_ERROR_TEXT_H
#define RENUMBER_ERROR_TEXT_H

// A reason the system has no errno for: a frame that another program holds
// open without letting it be renamed (Windows' sharing violation), which is
// not a matter of access rights.
const int in_use_by_another_program = -1000;

// A Windows error that no errno word says (a drive not ready, a network
// error): its code above every errno value, so that it is described in the
// system's own words rather than a borrowed one.
const int windows_error_base = 0x10000000;

// The system's description of an errno-style code (or of a Windows error
// above windows_error_base, with its number). One source file per platform:
// the words of a reason are those of Linux on both.
const char *describe_error(int code);

#endif
