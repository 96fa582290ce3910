// What the framework's libraries (libzrsfw, libzrsfworb, libzrtrc,
// libzrhmiutilitieslib) export. They are built with hidden visibility, like
// every plug-in; their dynamic symbol tables hold what their public headers
// declare, for the programs and plug-ins that link them, and nothing else:
// a public header declares its functions between ZRSFW_EXPORTS_BEGIN and
// ZRSFW_EXPORTS_END (everything after its own includes), and marks each of
// its classes with ZRSFW_EXPORT, which holds also where the class was
// declared before without it (class X;).
#ifndef ZRSFW_ZRSFWEXPORT_H
#define ZRSFW_ZRSFWEXPORT_H

#define ZRSFW_EXPORT __attribute__((visibility("default")))
#define ZRSFW_EXPORTS_BEGIN _Pragma("GCC visibility push(default)")
#define ZRSFW_EXPORTS_END _Pragma("GCC visibility pop")

#endif
