// Why a plug-in could not be found or loaded, or its object not published or
// resolved, told to the program that asked.
//
// The searches and loads of plug-ins and the framework's naming calls on a
// thread note their causes here; a host or a shell empties the list before
// an operation (zrHmiTakeLoadCauses)
// and prints what the operation left in it. The trace lines of the module
// stay as they are; these are for the plug-in's author, on standard error.
#ifndef ZRHMIUTILITIESLIB_ZRHMILOADCAUSES_H
#define ZRHMIUTILITIESLIB_ZRHMILOADCAUSES_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

class QLibrary;
class QString;
class QStringList;

// Adds `cause`, one line, to the calling thread's list, unless the list
// already holds it. The list keeps at most 8 causes, each cut to 1000
// characters, so that no input makes it grow without bound.
void zrHmiNoteLoadCause(const QString& cause);

// The calling thread's causes, in the order noted; the list is empty
// afterwards.
QStringList zrHmiTakeLoadCauses();

// A loader's message made readable for a plug-in's author: each C++ symbol
// named after "undefined symbol: " is given demangled, its mangled name
// after it in parentheses, with a hint when it is one of the IDL stubs' or
// skeletons' (the library lacks the code zrsfw_add_idl adds). Other text is
// kept as it is. Any thread.
QString zrHmiReadableLoaderText(const QString& text);

// The loader's message for `lib`, a library that failed to load, for a
// plug-in's author (as zrHmiReadableLoaderText gives it): its errorString()
// when it is named by a path; for a bare
// name, which QLibrary tries as lib<name>.so and then as it stands, reporting
// only the last attempt, the message of lib<name>.so (found and loaded anew
// to learn it), with the names tried and the loader path searched. Loads
// with every symbol bound at once.
QString zrHmiLoaderMessage(const QLibrary& lib);

ZRSFW_EXPORTS_END

#endif
