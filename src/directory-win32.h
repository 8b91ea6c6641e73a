#ifndef RENUMBER_DIRECTORY_WIN32_H
#define RENUMBER_DIRECTORY_WIN32_H

// The working directory as the Windows files below the run reach it.

// Whether a Windows error (GetLastError) says that a name is not there,
// which is no failure of a look-up.
bool no_such_name(unsigned long error);

#endif
