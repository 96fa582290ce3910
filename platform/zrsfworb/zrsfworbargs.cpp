/*
 * Recognises -ORB options in an argument list: 2 words with a value, -1 without one, otherwise 0.
 */
#include <zrsfw/zrsfworbargs.h>

#include <cstring>

const char* zrSfwOrbOptionName(const char* word)
{
    return word && std::strncmp(word, "-ORB", 4) == 0 ? word + 4 : nullptr;
}

int zrSfwOrbOptionWords(int argc, char* const argv[], int k)
{
    if (!zrSfwOrbOptionName(argv[k]))
        return 0;
    return k + 1 < argc && argv[k + 1] ? 2 : -1;
}
