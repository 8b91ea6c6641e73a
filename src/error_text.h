#ifndef RENUMBER_ERROR_TEXT_H
#define RENUMBER_ERROR_TEXT_H

// The system's description of an errno-style code.
const char *describe_error(int code);

#endif
