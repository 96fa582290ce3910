// The client side of the module: the adapter interface class, the registry
// that gives every service name its instance class, and the exported adapter
// functions client code calls.
#ifndef ZRTLCORVELSVCADAPTER_H
#define ZRTLCORVELSVCADAPTER_H

#include <zrorb/zrtao.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QObject>
#include <QString>

// The adapter interface: a plain QObject (no meta object of its own).
class ZrTlCorvelSvcAdapter : public QObject {
public:
    explicit ZrTlCorvelSvcAdapter(QObject* parent);
    ~ZrTlCorvelSvcAdapter() override;
};

class ZrTlCorvelSvcAdapterImpl;

// The registry. The first ten distinct service names, in the order of their
// first request, get instance classes 1 to 10; later names stay in the list
// but never get an adapter. Names are compared exactly (case-sensitive, full
// Unicode) and never removed. Both functions take the registry lock, and
// under it the creator's class lock.

// Sets `adapter` to the service's adapter, creating it with `objectName` on
// first use, and takes one reference on it. Returns the creator's result (0,
// or negative with `adapter` null), or -1, with `adapter` untouched, when the
// name has no instance class or the registry lock cannot be taken.
long getAdapterPointer(ZrTlCorvelSvcAdapterImpl*& adapter, const QString& objectName, const QString& serviceName);
// Gives one reference of the service's adapter back; the adapter goes with
// its last one. 0, also when the class has no adapter now; -1 when the name
// has no instance class or a lock cannot be taken.
long releaseAdapterPointer(const QString& serviceName);

// The exports, with C linkage, are declared with their contracts in
// <zrtlcorvelservice/zrtlcorvelentrypoints.h> (ZRTL_CLIENT_EXPORTS is set for
// the module and for whatever links it). Without an adapter (the name has no
// instance class, or the creation failed) none of them uses one:
// getAdapterObject stores null and returns getAdapterPointer's negative
// result; activateTransientObject and deactivateTransientObject neither
// activate nor deactivate, release nothing and return that same negative
// result, so a caller can tell the case from success (0). With an adapter,
// activateTransientObject creates it with an empty object name for the call
// if there is none; a failed activation is traced, not returned.

#endif
