#include "zrtlcorvelplugin.h"

#include <QLibrary>

#include <mutex>
#include <vector>

namespace {

std::mutex s_libraryMutex;  // guards the list below
// Allocated once and never destroyed: destroying it at module unload would
// make the libraries unreachable, which is exactly what it exists to avoid.
std::vector<QLibrary*>* s_pLibraries = new std::vector<QLibrary*>;

}  // namespace

QLibrary* zrtlNewPluginLibrary(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(s_libraryMutex);
    QLibrary* const library = new QLibrary(fileName);
    s_pLibraries->push_back(library);
    return library;
}
