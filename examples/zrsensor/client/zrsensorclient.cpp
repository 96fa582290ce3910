// zrsensorclient [-ORB<option> <value>]... VALUE: records VALUE with the
// sensor published as "ZrSensor" and prints "reading <value>" as the sensor
// answers it. Exit status 0, or 1 with the reason on standard error: VALUE
// is not a number, or a call failed (the sensor refused the reading, or
// could not be reached).
//
// The adapter library libzrsensoradapter.so is loaded by its name: from a
// folder of LD_LIBRARY_PATH, or else from the installed plug-in folder,
// where cmake --install puts it.
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QMetaObject>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

// Calls `method` of the adapter object `sensor` with `args`; the failure,
// or empty when it worked: the adapter object tells a failed call in its
// property lastError, which each call sets anew.
template <class... Args>
static QString callSensor(QObject* sensor, const char* method, Args... args)
{
    if (!QMetaObject::invokeMethod(sensor, method, Qt::DirectConnection, args...))
        return QStringLiteral("the adapter object has no method %1").arg(QLatin1String(method));
    return sensor->property("lastError").toString();
}

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zrsensorclient [-ORB<option> <value>]... VALUE\n");
        return 1;
    }
    const char* text = argv[argc - 1];
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "zrsensorclient: VALUE %s is not a number\n", text);
        return 1;
    }
    ZrSfwOrbManager::setProcessArguments(argc - 2, argv + 1);
    // The process's adapter manager: it shuts the adapters down at the end.
    ZrSfwAdapterManager manager;

    // The adapter object belongs to the module: released below, never deleted.
    QObject* sensor = nullptr;
    const long result = getAdapterObject(sensor, QStringLiteral("ZrSensor"), QStringLiteral("zrsensoradapter"));
    if (result < 0 || !sensor) {
        std::fprintf(stderr, "zrsensorclient: no sensor adapter (result %ld)\n", result);
        return 1;
    }
    // The adapter object's class is the adapter library's: reach it through
    // its meta object. Each call's lastError is read before the next call
    // clears it.
    double reading = 0;
    QString error = callSensor(sensor, "record", Q_ARG(double, value));
    if (error.isEmpty())
        error = callSensor(sensor, "reading", Q_RETURN_ARG(double, reading));
    releaseAdapterObject(QStringLiteral("zrsensoradapter"));
    manager.shutdownAdapters();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "zrsensorclient: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("reading %g\n", reading);
    return 0;
}
