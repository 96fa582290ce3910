// File search by area over a temporary directory tree, and the fallback to
// the executable's directory and its ../lib; where an adapter library is
// found by its service name.
#include <zrhmiutilitieslib/zrhmifileaccessqt.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

const QString kUntouched = QStringLiteral("untouched");

void makeFile(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(ZrHmiFileAccessQt, SearchesTheAreaDirectoriesInOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    for (const char* f : {"a/plain.txt", "b/plain.txt", "b/onlyb.txt", "a/libfoo.so", "b/foo.so",
                          "b/both.dll", "b/libboth.so", "a/bar.so", "b/libbar.so", "b/libbaz.so",
                          "a/baz.so", "c/libdirname.so", "a/libx.dll.so", "a/lib.so", "a/.so", "incwd.dll"})
        makeFile(root + "/" + f);
    ASSERT_TRUE(QDir().mkpath(root + "/c/dirname.dll"));   // a directory is not a file
    ASSERT_TRUE(QDir().mkpath(root + "/a/plaindir"));
    const QString previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root));

    struct Row {
        const char* setting;  // ZRHMI_AREA_APPL, "@" standing for the tree's root
        const char* area;
        const char* name;
        const char* found;  // relative to the root; null: not found
    };
    const Row rows[] = {
        {"@/a:@/b", "appl", "plain.txt", "a/plain.txt"},
        {"@/b:@/a", "appl", "plain.txt", "b/plain.txt"},  // order of the list
        {"@/a:@/b", "Appl", "onlyb.txt", "b/onlyb.txt"},  // area in any case
        {"@/a:@/b", "appl", "missing.txt", nullptr},
        {"@/a:@/b", "appl", "foo.dll", "a/libfoo.so"},
        {"@/b", "appl", "foo.dll", "b/foo.so"},
        {"@/b", "appl", "both.dll", "b/both.dll"},  // the exact name first
        {"@/a:@/b", "appl", "bar.dll", "a/bar.so"},   // each directory in full before the next
        {"@/b:@/a", "appl", "baz.dll", "b/libbaz.so"},
        {"@/c", "appl", "dirname.dll", "c/libdirname.so"},
        {"@/a", "appl", "plaindir", nullptr},
        {"@/a", "appl", "x.dll.dll", "a/libx.dll.so"},  // only the last ".dll" goes
        {"@/a", "appl", "foo.DLL", nullptr},
        {"@/a", "appl", ".dll", nullptr},  // no base: no lib.so, no .so
        {"@/a", "appl", "foo", nullptr},
        {"::@/missing::@/b:", "appl", "onlyb.txt", "b/onlyb.txt"},  // empty and missing entries
        {"::@/a:", "appl", "incwd.dll", nullptr},  // an empty entry is not the current folder
        {"a:b", "appl", "onlyb.txt", "b/onlyb.txt"},  // relative entries, absolute result
        {"@/a:@/b", "other", "plain.txt", nullptr},    // other area: executable's directories
        {"@/a", "appl", "", nullptr},
        {"@/a", "appl", ".", nullptr},
        {"@/a", "appl", "..", nullptr},
        {"@", "appl", "a/plain.txt", nullptr},
        {"@", "appl", "a\\plain.txt", nullptr},
        {"@/b", "appl", "../a/plain.txt", nullptr},
        {"@/a/plaindir", "appl", "..", nullptr},
    };
    for (const Row& r : rows) {
        const QString setting = QString::fromUtf8(r.setting).replace(QLatin1Char('@'), root);
        setenv("ZRHMI_AREA_APPL", setting.toUtf8().constData(), 1);
        QString found = kUntouched;
        const long result = ZrHmiFileAccessQt().searchFile(QString::fromUtf8(r.name), QString::fromUtf8(r.area), found);
        SCOPED_TRACE(std::string(r.setting) + " " + r.area + " \"" + r.name + "\"");
        if (r.found) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(found.toStdString(), (root + "/" + r.found).toStdString());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(found, kUntouched);
        }
    }
    unsetenv("ZRHMI_AREA_APPL");
    QDir::setCurrent(previousDir);
}

// The build puts the test in bin/ and the libraries in the sibling lib/.
TEST(ZrHmiFileAccessQt, UnsetAreaSearchesTheExecutableDirectoryThenItsLib)
{
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    const QString exeDir = exe.absolutePath();
    const QString libPath = QDir::cleanPath(exeDir + "/../lib/libzrhmiutilitieslib.so");
    ASSERT_TRUE(QFileInfo(libPath).isFile()) << libPath.toStdString();

    for (bool withApp : {false, true}) {
        SCOPED_TRACE(withApp ? "with QCoreApplication" : "without QCoreApplication");
        int argc = 1;
        char arg0[] = "zrhmiutilitieslib_test";
        char* argv[] = {arg0, nullptr};
        std::unique_ptr<QCoreApplication> app;
        if (withApp)
            app.reset(new QCoreApplication(argc, argv));
        for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
            if (empty)
                setenv("ZRHMI_AREA_NOSUCHAREA", empty, 1);
            else
                unsetenv("ZRHMI_AREA_NOSUCHAREA");
            ZrHmiFileAccessQt access;
            QString found;
            EXPECT_EQ(access.searchFile(exe.fileName(), QStringLiteral("nosucharea"), found), 0);
            EXPECT_EQ(found, exe.absoluteFilePath());
            EXPECT_EQ(access.searchFile(QStringLiteral("zrhmiutilitieslib.dll"), QStringLiteral("nosucharea"), found), 0);
            EXPECT_EQ(found, libPath);
        }
        unsetenv("ZRHMI_AREA_NOSUCHAREA");
    }
}

// The plug-in folder is zrsfw/ beside this library, found from the library
// itself; LD_LIBRARY_PATH comes before it, in order, empty entries skipped.
TEST(ZrHmiFileAccessQt, AdapterLibrariesFromLdLibraryPathThenThePluginFolder)
{
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    EXPECT_EQ(zrHmiPluginDir(), QDir::cleanPath(exe.absolutePath() + "/../lib/zrsfw"));

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    for (const char* f : {"a/libone.so", "b/libone.so", "b/libtwo.so", "b/three.so", "cwd/libtwo.so"})
        makeFile(root + "/" + f);
    ASSERT_TRUE(QDir().mkpath(root + "/a/libdir.so"));  // a directory is not a library
    // An empty entry must not mean the current folder.
    const QString previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root + "/cwd"));
    const char* const saved = std::getenv("LD_LIBRARY_PATH");
    const std::string keep = saved ? saved : "";
    const struct {
        const char* path;  // LD_LIBRARY_PATH, folders relative to root
        const char* name;
        const char* found;  // relative to root, or the name as handed to the loader
    } rows[] = {
        {"a:b", "one", "a/libone.so"},
        {"b:a", "one", "b/libone.so"},
        {":missing::a:b", "two", "b/libtwo.so"},
        {"a:b", "three", nullptr},  // only lib<name>.so
        {"a", "dir", nullptr},
        {"", "one", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.name);
        QStringList dirs;
        for (const QString& d : QString::fromLatin1(r.path).split(QLatin1Char(':')))
            dirs << (d.isEmpty() ? d : root + "/" + d);
        setenv("LD_LIBRARY_PATH", dirs.join(QLatin1Char(':')).toLocal8Bit().constData(), 1);
        const QString expected = r.found ? root + "/" + r.found : QString::fromLatin1(r.name);
        EXPECT_EQ(zrHmiAdapterLibraryFile(QString::fromLatin1(r.name)).toStdString(), expected.toStdString());
    }
    QDir::setCurrent(previousDir);
    if (saved)
        setenv("LD_LIBRARY_PATH", keep.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
