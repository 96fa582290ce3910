// Conventions of the programs of tools/: --help and --version, and the exit
// status of a usage error.
#ifndef ZRTOOL_H
#define ZRTOOL_H

#include <cstdio>
#include <string>

// The exit status of a usage error: an unknown option, a missing argument
// or value.
const int kZrToolUsageStatus = 2;

// For `arg` "--help" (or "-h"): prints `usage` to `out`; for "--version":
// prints "<tool> (zrsfw) <version>" to `out`. Returns true when it printed,
// and the program then exits with 0 (see zrToolCheckOutputAtExit).
bool zrToolStandardOption(const char* arg, const char* tool, const char* usage, std::FILE* out = stdout);

// Moves the program's results to a private copy of standard output and
// sends everything else written to fd 1 (the module prints caught CORBA
// exceptions there, and so may other libraries) to standard error, so that
// no such print lands among the results. Returns the stream of the
// results, which zrToolResults() returns from then on: stdout when fd 1
// cannot be copied, and all stays as it was. Call first in main, before
// any library code can print and before any other thread exists.
std::FILE* zrToolSeparateResults();

// Where the program's results go: stdout, or after zrToolSeparateResults
// its private copy of standard output.
std::FILE* zrToolResults();

// Makes a failed write of the program's results an error: at the program's
// end, when writing `out` failed (a full file system, a pipe nobody reads)
// or what is still buffered cannot be written, it says so on standard error,
// "<tool>: cannot write standard output: <cause>", and an exit status of 0
// becomes 1. `out` is where the program writes its results: standard
// output, or its own copy of it. Call once, at the start of main.
void zrToolCheckOutputAtExit(const char* tool, std::FILE* out = stdout);

// For a program that flushes its results as it goes: call after each flush;
// when a write has failed, keeps its cause for the report at the end.
void zrToolNoteOutput();

// Ends the process by `signo` as if the signal had never been blocked or
// caught: its default action, so that the parent sees that signal as the
// cause (a service manager, a shell). Flush what must be written first.
[[noreturn]] void zrToolEndBySignal(int signo);

// Reports a usage error on standard error as "<tool>: <reason>" followed by
// a line pointing to --help; returns kZrToolUsageStatus.
int zrToolUsageError(const char* tool, const std::string& reason);

#endif
