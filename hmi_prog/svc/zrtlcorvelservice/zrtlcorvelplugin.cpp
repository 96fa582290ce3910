#include "zrtlcorvelplugin.h"

#include <zrhmiutilitieslib/zrhmilibrarycheck.h>

#include <QLibrary>
#include <QString>

#include <mutex>
#include <vector>

namespace {

// One plug-in library of the process, by the file name it was asked for.
struct PluginLibrary {
    QString fileName;
    QLibrary* pLib;  // never deleted
};

std::mutex s_libraryMutex;  // guards the list below
// Allocated once and never destroyed: destroying it at module unload would
// make the libraries unreachable, which is exactly what it exists to avoid.
// One entry per file name, so that creating adapters or starting services
// again and again does not make it grow.
std::vector<PluginLibrary>* s_pLibraries = new std::vector<PluginLibrary>;

// The file of a library not yet loaded and named by a path is cut short.
bool isCutShort(const QLibrary& lib)
{
    const QString fileName = lib.fileName();
    return !lib.isLoaded() && fileName.contains(QLatin1Char('/')) && zrHmiIsTruncatedElf(fileName);
}

}  // namespace

QLibrary* zrtlNewPluginLibrary(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(s_libraryMutex);
    for (const PluginLibrary& entry : *s_pLibraries) {
        if (entry.fileName == fileName)
            return entry.pLib;
    }
    QLibrary* const library = new QLibrary(fileName);
    s_pLibraries->push_back(PluginLibrary{fileName, library});
    return library;
}

QFunctionPointer zrtlResolve(QLibrary& lib, const char* symbol)
{
    if (isCutShort(lib))
        return nullptr;
    return lib.resolve(symbol);
}

QString zrtlResolveError(const QLibrary& lib)
{
    if (isCutShort(lib))
        return QStringLiteral("Cannot load library %1: not a complete shared library (its segments reach past the "
                              "end of the file)")
            .arg(lib.fileName());
    return lib.errorString();
}
