// Plug-in libraries of the module: the service and adapter implementation
// libraries.
#ifndef ZRTLCORVELPLUGIN_H
#define ZRTLCORVELPLUGIN_H

class QLibrary;
class QString;

// A new QLibrary for `fileName`, without parent, not yet loaded. It is never
// deleted and its library never unloaded: servants and adapter objects of a
// plug-in may be called by the ORB, or deleted, long after the service or
// adapter that loaded it is gone. The module keeps every such object in a
// list that lives until the process ends, so it stays reachable for leak
// checkers. The caller does not own it. Any thread.
QLibrary* zrtlNewPluginLibrary(const QString& fileName);

#endif
