// The client shell's "names" command: what is bound in a naming context and
// whether each object answers.
#ifndef ZRSFWCLIENTNAMES_H
#define ZRSFWCLIENTNAMES_H

#include <QString>
#include <QStringList>

// The answer lines of "names [CONTEXT]" for the context `context` (a
// stringified name such as "panel/left", resolved from the process's
// NameService; the root context when empty): one line per binding,
//   name <bound name> <alive|dead|unreachable> <endpoint>
// then "names <count>". alive: the object answered a _non_existent call
// within `timeoutMs` with false. dead: it answered true, or OBJECT_NOT_EXIST,
// or nothing accepts connections at its endpoint any more (its process is
// gone). unreachable: no answer (a timeout, no route, a broken connection).
// <endpoint> is giop:tcp:HOST:PORT of the object's first IIOP profile, "-"
// when it has none. A context that cannot be listed gives the one line
// "names error <reason>". Never throws. Uses the process's ORB through the
// framework's ORB manager.
//
// With `prune` ("names --prune [CONTEXT]") it unbinds every binding of a
// dead object instead, never one that is alive or unreachable (a partition
// is no proof of death) nor a naming context, and answers one line per
// dead binding,
//   pruned <bound name> <endpoint>        (unbound)
//   kept <bound name> <endpoint> <why>    (the unbind failed)
// then "names pruned <count unbound>".
QStringList zrNamesAnswer(const QString& context, int timeoutMs, bool prune = false);

#endif
