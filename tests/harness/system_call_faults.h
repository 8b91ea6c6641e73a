// Runs of the tool with chosen system calls failing, through strace's
// fault injection (-e inject=), and what a traced run's log says.

#ifndef RENUMBER_TESTS_SYSTEM_CALL_FAULTS_H
#define RENUMBER_TESTS_SYSTEM_CALL_FAULTS_H

#include <string>
#include <vector>

// Why strace cannot make the tool's calls fail here (no strace, a Windows
// build under wine); empty when it can.
std::string why_calls_cannot_fail_here();

// The words that run a command under strace, following its children, with
// each of `expressions` as one -e option (trace=..., inject=...), the
// trace written to `log`, and, when `path` is given, only calls on it traced
// (and so failed): a name in the run's directory, since strace matches an
// absolute path against no call made relative to a directory descriptor.
std::vector<std::string> under_strace(const std::vector<std::string> &expressions,
                                      const std::string &log = "/dev/null",
                                      const std::string &path = "");

// In a strace log: the count of the calls named `call` up to and including
// the nth whose line holds `needle`, which is the number strace's when=
// takes to fail that one; 0 when there is no such call.
int occurrence_in_log(const std::string &log, const std::string &call, const std::string &needle,
                      int nth = 1);

// How many calls named `call` the log holds.
int calls_in_log(const std::string &log, const std::string &call);

#endif
