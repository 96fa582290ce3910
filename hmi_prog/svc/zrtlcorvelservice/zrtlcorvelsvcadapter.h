// The client side of the module: the adapter interface class, the registry
// that gives every service name its instance class, and the exported adapter
// functions client code calls.
#ifndef ZRTLCORVELSVCADAPTER_H
#define ZRTLCORVELSVCADAPTER_H

#include <zrorb/zrtao.h>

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

// The exports, with C linkage. Each successful getAdapterObject is balanced
// by one releaseAdapterObject of the same service name.
//
// Without an adapter (the name has no instance class, or the creation
// failed) none of them uses one: getAdapterObject stores null and returns
// getAdapterPointer's negative result; activateTransientObject and
// deactivateTransientObject neither activate nor deactivate, release nothing
// and return that same negative result, so a caller can tell the case from
// success (0).
extern "C" {

// Stores the adapter object of the service's adapter (owned by the adapter;
// null when the library supplied none, or without adapter) in
// `adapterObject` and returns getAdapterPointer's result.
long getAdapterObject(QObject*& adapterObject, const QString& objectName, const QString& serviceName);
// releaseAdapterPointer itself.
long releaseAdapterObject(const QString& serviceName);
// Activates `servant` as a transient object through the service's adapter,
// creating the adapter with an empty object name for the call if there is
// none; `obj` receives the reference. Returns the result of the closing
// release; a failed activation is traced, not returned.
long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj, const QString& serviceName);
// Deactivates the transient object `obj` in the same way.
long deactivateTransientObject(CORBA::Object* obj, const QString& serviceName);

}  // extern "C"

#endif
