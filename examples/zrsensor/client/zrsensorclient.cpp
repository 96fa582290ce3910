// zrsensorclient [-ORB<option> <value>]... VALUE: records VALUE with the
// sensor published as "ZrSensor" and prints "reading <value>" as the sensor
// answers it. Exit status 0, or 1 with the reason on standard error.
//
// The adapter library libzrsensoradapter.so is loaded by its name, so its
// folder must be on the loader's path (LD_LIBRARY_PATH).
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QMetaObject>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zrsensorclient [-ORB<option> <value>]... VALUE\n");
        return 1;
    }
    const double value = std::atof(argv[argc - 1]);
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
    // its meta object.
    double reading = 0;
    const bool called = QMetaObject::invokeMethod(sensor, "record", Qt::DirectConnection, Q_ARG(double, value)) &&
                        QMetaObject::invokeMethod(sensor, "reading", Qt::DirectConnection,
                                                  Q_RETURN_ARG(double, reading));
    const QString error = sensor->property("lastError").toString();
    releaseAdapterObject(QStringLiteral("zrsensoradapter"));
    manager.shutdownAdapters();
    if (!called || !error.isEmpty()) {
        std::fprintf(stderr, "zrsensorclient: %s\n", called ? error.toLocal8Bit().constData() : "no such method");
        return 1;
    }
    std::printf("reading %g\n", reading);
    return 0;
}
