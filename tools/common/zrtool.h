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
// and the program then exits with 0 (after flushing `out`).
bool zrToolStandardOption(const char* arg, const char* tool, const char* usage, std::FILE* out = stdout);

// Reports a usage error on standard error as "<tool>: <reason>" followed by
// a line pointing to --help; returns kZrToolUsageStatus.
int zrToolUsageError(const char* tool, const std::string& reason);

#endif
