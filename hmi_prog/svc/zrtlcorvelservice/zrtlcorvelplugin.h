// Plug-in libraries of the module: the service and adapter implementation
// libraries.
#ifndef ZRTLCORVELPLUGIN_H
#define ZRTLCORVELPLUGIN_H

#include <QtGlobal>

class QLibrary;
class QString;

// The QLibrary for `fileName`, without parent: a new one, not yet loaded, on
// the first call with that file name (compared as given, case and all), the
// same object on every later call. When that object's library is not loaded
// (the last attempt failed, or none was made), the call resets it so that
// the next look-up tries to load the library afresh: a library installed or
// put right after a failed attempt is loaded by the next adapter creation or
// start. The library is loaded with every symbol bound at once
// (QLibrary::ResolveAllSymbolsHint): one with an undefined symbol does not
// load. It is never deleted and its library never
// unloaded: servants and adapter objects of a plug-in may be called by the
// ORB, or deleted, long after the service or adapter that loaded it is gone.
// The module keeps every such object in a list that lives until the process
// ends, so it stays reachable for leak checkers. The caller does not own it.
// Any thread.
QLibrary* zrtlPluginLibrary(const QString& fileName);

// For a name that must never reach the loader (an adapter library's service
// name that is not a bare file name): a QLibrary without file name, one per
// name as above, that is never loaded. Every zrtlResolve on it gives null and
// zrtlResolveError tells that `name` is not a library name. Any thread.
QLibrary* zrtlRefusedPluginLibrary(const QString& name);

// The address of `symbol` in `lib`, loading the library first when it is not
// loaded yet, as QLibrary::resolve does; null when the library cannot be
// loaded or lacks the symbol. A library named by a path whose file is cut
// short (see zrHmiIsTruncatedElf) is not loaded at all and gives null, since
// loading it would kill the process; for a library of zrtlPluginLibrary
// the file is read only when it is new or has changed since the last look.
// Names without a path are left to QLibrary's search unchecked. Once the
// library is loaded, and before any entry point of it is handed out, its
// plug-in record is read (see zrTlReadPluginRecord): a record of another
// major kit version makes every look-up give null. Any thread:
// look-ups and resets of the module's library objects are serialised, so a
// library's static constructors run under the module's library lock and
// must not load plug-ins through the module.
QFunctionPointer zrtlResolve(QLibrary& lib, const char* symbol);

// As zrtlResolve, for an entry point the plug-in must have: when it gives
// null, the reason is also noted for the program that asked
// (zrHmiNoteLoadCause), where a plug-in's author looks first: the refusal or
// the file cut short (as zrtlResolveError tells them), the missing entry
// point of a loaded library, or else the loader's message
// (zrHmiLoaderMessage).
QFunctionPointer zrtlResolveRequired(QLibrary& lib, const char* symbol);

// Why the last zrtlResolve on `lib` gave null: that its name was refused,
// that its file is cut short, that its plug-in record refuses it, or else the
// library's own errorString().
QString zrtlResolveError(const QLibrary& lib);

#endif
