// The module's list of plug-in libraries.
#include "zrtlcorvelplugin.h"

#include <gtest/gtest.h>

#include <QLibrary>
#include <QString>

namespace {

// Every adapter creation and every start asks for a library object; asking
// again for a file name must not add another object that lives for good.
TEST(PluginLibraryTest, OneLibraryObjectPerFileName)
{
    const QString name = QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_full.so");
    QLibrary* const first = zrtlNewPluginLibrary(name);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(name, first->fileName());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first, zrtlNewPluginLibrary(name));

    QLibrary* const other = zrtlNewPluginLibrary(QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_nocallback.so"));
    EXPECT_NE(first, other);
    EXPECT_EQ(other, zrtlNewPluginLibrary(QStringLiteral(ZRTL_ADPFIX_DIR "/libzrtladpfix_nocallback.so")));
    // The empty name of an adapter made without arguments is a name too.
    EXPECT_EQ(zrtlNewPluginLibrary(QString()), zrtlNewPluginLibrary(QString()));
}

}  // namespace
