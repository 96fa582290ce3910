// File search by area for the operator panel's programs.
#ifndef ZRHMIUTILITIESLIB_ZRHMIFILEACCESSQT_H
#define ZRHMIUTILITIESLIB_ZRHMIFILEACCESSQT_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

class QString;

// True when `name` is a bare file name: not empty, not "." or "..", and
// holding neither '/' nor '\'. Only such a name is searched for (searchFile)
// or handed to a loader by the operator panel's programs; any other could
// reach outside the directories meant for it. Any thread.
bool zrHmiIsBareFileName(const QString& name);

// The installed plug-in folder: the folder ZRHMI_PLUGIN_SUBDIR ("zrsfw")
// beside this library's own file, which is installed in the library folder
// (P/lib/zrsfw, /usr/lib/<multiarch>/zrsfw). It need not exist (the build
// tree has none). Any thread.
QString zrHmiPluginDir();

// The file to load as the adapter implementation library of `serviceName`,
// a bare name (zrHmiIsBareFileName): lib<serviceName>.so in the first folder
// of LD_LIBRARY_PATH that holds it, else in zrHmiPluginDir(), as an absolute
// path; when neither holds it, `serviceName` itself, for the loader's own
// search by name (the program's RUNPATH, the system's library folders).
// Any thread.
QString zrHmiAdapterLibraryFile(const QString& serviceName);

class ZRSFW_EXPORT ZrHmiFileAccessQt {
public:
    ZrHmiFileAccessQt();
    ~ZrHmiFileAccessQt();

    // Looks for `fileName` in the directories of `area`: those listed in
    // ZRHMI_AREA_<AREA in upper case>, separated by ':' and searched in order
    // (empty entries skipped); when that is unset or empty, the running
    // executable's directory, then its ../lib, then the installed plug-in
    // folder (zrHmiPluginDir).
    // In each directory the exact name is tried first; a name ending in ".dll"
    // is then tried as lib<base>.so and <base>.so (base: the name without
    // that ".dll", when not empty). Only regular files (or links to one) are
    // found. A name that is not a bare file name (zrHmiIsBareFileName) is
    // never found.
    // Returns 0 and writes the absolute, cleaned path of the file found into
    // `foundPath`; returns -1 and leaves `foundPath` as it was when nothing
    // is found, and notes why (the names and directories tried) for the
    // program that asked (zrHmiNoteLoadCause).
    long searchFile(const QString& fileName, const QString& area, QString& foundPath) const;
};

ZRSFW_EXPORTS_END

#endif
