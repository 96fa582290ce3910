// What the framework's libraries (libzrsfw, libzrsfworb, libzrtrc,
// libzrhmiutilitieslib) export. They are built with hidden visibility, like
// every plug-in: only what their public headers mark with ZRSFW_EXPORT is in
// their dynamic symbol tables, for the programs and plug-ins that link them.
#ifndef ZRSFW_ZRSFWEXPORT_H
#define ZRSFW_ZRSFWEXPORT_H

#define ZRSFW_EXPORT __attribute__((visibility("default")))

#endif
