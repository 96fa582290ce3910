// The ORB options of a command line: the word "-ORB<name>" and the word
// after it, its value. The one rule the tools, the ORB manager and its
// settings read them by.
#ifndef ZRSFW_ZRSFWORBARGS_H
#define ZRSFW_ZRSFWORBARGS_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

// The name of the ORB option `word` starts ("endPoint" for "-ORBendPoint"),
// pointing into `word`; null when `word` is null or no ORB option.
const char* zrSfwOrbOptionName(const char* word);

// How many words from argv[k] on are one ORB option: 2 for "-ORB<name>
// <value>", 0 when argv[k] is no ORB option, -1 when it is one but has no
// value (it is the last word, or the value is null). `k` lies in [0, argc).
int zrSfwOrbOptionWords(int argc, char* const argv[], int k);

ZRSFW_EXPORTS_END

#endif
