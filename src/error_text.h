#ifndef RENUMBER_ERROR_TEXT_H
#define RENUMBER_ERROR_TEXT_H

// A reason the system has no errno for: a frame that another program holds
// open without letting it be renamed (Windows' sharing violation), which is
// not a matter of access rights.
const int in_use_by_another_program = -1000;

// The system's description of an errno-style code.
const char *describe_error(int code);

#endif
