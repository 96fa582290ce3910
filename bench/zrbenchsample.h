// What the benchmarks of the sample service share: its stubs resolved by
// name and adapter objects handed out by the module.
#ifndef ZRBENCHSAMPLE_H
#define ZRBENCHSAMPLE_H

#include <corvelsample.hh>
#include <zrsfw/zrsfworbmanager.h>

#include <QObject>
#include <QString>

namespace zrbench {

// The stub of the sample published as `name`, resolved through `manager`;
// nil (the caller owns a non-nil one) when it does not resolve to a
// CorvelSample::Service.
CorvelSample::Service_ptr resolveSample(ZrSfwOrbManager* manager, const char* name);

// An adapter object of the module for `objectName` under the service name
// `service`, with an empty lastError; null, with a line naming `program` on
// standard error, otherwise. Given back with releaseAdapterObject(service).
QObject* adapterFor(const char* program, const char* objectName, const char* service);

// `adapter`'s Q_INVOKABLE echo of `text`, called directly on this thread
// through QMetaObject::invokeMethod, as a client with only the module and
// the client shell call it; false on a failed call or an answer of another
// length.
bool adapterEcho(QObject* adapter, const QString& text);

}  // namespace zrbench

#endif
