#ifndef RENUMBER_HELP_H
#define RENUMBER_HELP_H

// What --help and --version answer, on standard output, in the operator's
// language.
void show_help();
void show_version();

#endif
