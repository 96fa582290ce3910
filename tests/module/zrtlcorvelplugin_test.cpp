// The module's list of plug-in libraries.
#include "zrtlcorvelplugin.h"
#include "zrtestrows.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

namespace {

using zrtest::operator<<;  // rows print by their names

// Every adapter creation and every start asks for a library object; asking
// again for a file name must not add another object that lives for good.
TEST(PluginLibraryTest, OneLibraryObjectPerFileName)
{
    const QString name = QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_full.so");
    QLibrary* const first = zrtlPluginLibrary(name);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(name, first->fileName());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first, zrtlPluginLibrary(name));

    QLibrary* const other = zrtlPluginLibrary(QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_nocallback.so"));
    EXPECT_NE(first, other);
    EXPECT_EQ(other, zrtlPluginLibrary(QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_nocallback.so")));
    // The empty name of an adapter made without arguments is a name too.
    EXPECT_EQ(zrtlPluginLibrary(QString()), zrtlPluginLibrary(QString()));
}

QByteArray fixtureBytes()
{
    QFile file(QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_full.so"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// What the file of a library holds at the first look-up and at the second.
enum class Content { Missing, CutShort, Complete };

struct FileChangeCase {
    const char* name;
    Content before;
    Content after;
};

class PluginFileChangeTest : public ::testing::TestWithParam<FileChangeCase> {};

// The answer about a library's file is remembered, but only while the file
// stays as it was: a missing library that then appears cut short must still
// not be loaded (the process would die of SIGBUS), and one that is fixed must
// load.
TEST_P(PluginFileChangeTest, TheFileIsLookedAtAgainWhenItChanges)
{
    const QByteArray complete = fixtureBytes();
    ASSERT_GT(complete.size(), 3000);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/libplugin.so");
    auto put = [&](Content content) {
        if (content == Content::Missing)
            return QFile::remove(path) || !QFile::exists(path);
        return writeFile(path, content == Content::Complete ? complete : complete.left(3000));
    };

    QLibrary* const lib = zrtlPluginLibrary(path);
    ASSERT_TRUE(put(GetParam().before));
    EXPECT_EQ(nullptr, zrtlResolve(*lib, "getAdapterObject"));
    EXPECT_EQ(nullptr, zrtlResolve(*lib, "setCorbaObj"));

    ASSERT_TRUE(put(GetParam().after));
    const QFunctionPointer found = zrtlResolve(*lib, "getAdapterObject");
    if (GetParam().after == Content::Complete) {
        EXPECT_NE(nullptr, found) << zrtlResolveError(*lib).toStdString();
    } else {
        EXPECT_EQ(nullptr, found);
        EXPECT_TRUE(zrtlResolveError(*lib).contains(QStringLiteral("not a complete shared library")))
            << zrtlResolveError(*lib).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PluginFileChangeTest,
                         ::testing::Values(FileChangeCase{"MissingThenCutShort", Content::Missing, Content::CutShort},
                                           FileChangeCase{"CutShortThenFixed", Content::CutShort, Content::Complete}),
                         zrtest::RowName());

}  // namespace
