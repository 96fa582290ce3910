/*
 * Reaches the sample service in two ways: through a stub resolved by name, and through a module
 * adapter whose echo is found by name in Qt's meta-object system.
 */
#include "zrbenchsample.h"

#include "zrtlcorvelsvcadapter.h"

#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <cstdio>

namespace zrbench {

CorvelSample::Service_ptr resolveSample(ZrSfwOrbManager* manager, const char* name)
{
    CORBA::Object_ptr resolved = nullptr;
    if (manager->resolveObjectByName(name, resolved) != 0)
        return CorvelSample::Service::_nil();
    // Takes over the resolved reference and releases it on return; the narrowed one is a reference
    // of its own.
    CORBA::Object_var obj = resolved;
    return CorvelSample::Service::_narrow(obj.in());
}

QObject* adapterFor(const char* program, const char* objectName, const char* service)
{
    QObject* object = nullptr;
    const long got = getAdapterObject(object, QString::fromLatin1(objectName), QString::fromLatin1(service));
    // A missing lastError property reads as an empty string and so counts as no error.
    if (got != 0 || !object || !object->property("lastError").toString().isEmpty()) {
        std::fprintf(stderr, "%s: no working adapter for %s (%ld, %s)\n", program, objectName, got,
                     object ? object->property("lastError").toString().toLocal8Bit().constData() : "null");
        return nullptr;
    }
    return object;
}

bool adapterEcho(QObject* adapter, const QString& text)
{
    QString answer;
    const bool invoked = QMetaObject::invokeMethod(adapter, "echo", Qt::DirectConnection,
                                                   Q_RETURN_ARG(QString, answer), Q_ARG(QString, text));
    benchmark::DoNotOptimize(answer);
    // An echo that answers a failure with an empty string is caught by the length, provided text
    // is not empty.
    return invoked && answer.size() == text.size();
}

}  // namespace zrbench
