// A check of a shared library's file before it is loaded.
#ifndef ZRHMIUTILITIESLIB_ZRHMILIBRARYCHECK_H
#define ZRHMIUTILITIESLIB_ZRHMILIBRARYCHECK_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

class QString;

// True when the regular file `path` starts with the ELF magic but is cut
// short: its ELF header or program header table does not fit in the file, or
// a loadable segment (PT_LOAD) reaches past its end. The dynamic loader maps
// such a segment and dies with SIGBUS when it touches the missing part, so a
// library for which this answers true must not be loaded.
// False for every other file, including a missing or unreadable one, a
// directory, a file that is not ELF and an ELF file whose class or byte
// order is not understood: the loader refuses those with an error of its
// own. ELFCLASS32 and ELFCLASS64, either byte order. Any thread.
bool zrHmiIsTruncatedElf(const QString& path);

// The reason given for a library that zrHmiIsTruncatedElf finds cut short,
// for messages: "not a complete shared library (its segments reach past the
// end of the file)". Any thread.
QString zrHmiCutShortReason();

// For a program about to load the library `path`, when `path` names a file
// (it holds '/') that must not be loaded: zrHmiCutShortReason() when
// zrHmiIsTruncatedElf finds it cut short, and "a FIFO, not a regular file:
// refused" (or a socket, a character or block device) for a file the loader
// would wait on for good; empty otherwise. A bare name is found by the
// loader's search and cannot be checked here. Any thread.
QString zrHmiCutShortReason(const QString& path);

ZRSFW_EXPORTS_END

#endif
