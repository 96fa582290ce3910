// Two copies of the module in one process, loaded under two file names with
// RTLD_LOCAL as two programs' plug-ins could be: each keeps its own service
// name list and its own adapters, the framework's libraries being shared.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <gtest/gtest.h>

#include <QString>

#include <dlfcn.h>
#include <filesystem>
#include <string>

#if !defined(ZRSYM_MODULE) || !defined(ZRSYM_ADAPTER_DIR)
#error "ZRSYM_MODULE and ZRSYM_ADAPTER_DIR must be defined by the build"
#endif

namespace {

// The client exports of one loaded copy.
struct ModuleCopy {
    explicit ModuleCopy(const std::string& path)
    {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        get = reinterpret_cast<ZrTlGetAdapterObjectExport>(::dlsym(handle, "getAdapterObject"));
        release = reinterpret_cast<ZrTlReleaseAdapterObjectExport>(::dlsym(handle, "releaseAdapterObject"));
    }
    void* handle = nullptr;
    ZrTlGetAdapterObjectExport get = nullptr;
    ZrTlReleaseAdapterObjectExport release = nullptr;
};

TEST(ModuleCopies, EachCopyKeepsItsOwnRegistryAndAdapters)
{
    // The adapter library of the service name "zrtladpfix_nocallback" stores
    // a new adapter object for every adapter made, and has no callback
    // servant (whose ownership is no business of this test).
    setenv("LD_LIBRARY_PATH", ZRSYM_ADAPTER_DIR, 1);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zrmodulecopies-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path copyPath = dir / "libzrtlcorvelservice_copy.so";
    std::filesystem::copy_file(ZRSYM_MODULE, copyPath, std::filesystem::copy_options::overwrite_existing);

    ModuleCopy first(ZRSYM_MODULE);
    ModuleCopy second(copyPath.string());
    ASSERT_NE(first.handle, nullptr) << ::dlerror();
    ASSERT_NE(second.handle, nullptr) << ::dlerror();
    ASSERT_NE(first.handle, second.handle);
    ASSERT_TRUE(first.get && first.release && second.get && second.release);

    // One service name, one adapter in each copy: two adapter objects.
    const QString service = QStringLiteral("zrtladpfix_nocallback");
    QObject* fromFirst = nullptr;
    QObject* fromSecond = nullptr;
    ASSERT_EQ(0, first.get(fromFirst, QStringLiteral("CopyObject"), service));
    ASSERT_EQ(0, second.get(fromSecond, QStringLiteral("CopyObject"), service));
    EXPECT_NE(nullptr, fromFirst);
    EXPECT_NE(nullptr, fromSecond);
    EXPECT_NE(fromFirst, fromSecond) << "the second copy handed out the first one's adapter";

    // Ten more names fill the first copy's ten instance classes: its
    // eleventh distinct name has none, while the second copy's list still
    // holds one name.
    for (int i = 0; i < 9; ++i) {
        QObject* object = nullptr;
        EXPECT_EQ(0, first.get(object, QStringLiteral("CopyObject"), QStringLiteral("copyname%1").arg(i)));
    }
    QObject* object = nullptr;
    EXPECT_EQ(-1, first.get(object, QStringLiteral("CopyObject"), QStringLiteral("eleventh")));
    EXPECT_EQ(0, second.get(object, QStringLiteral("CopyObject"), QStringLiteral("eleventh")));

    EXPECT_EQ(0, second.release(QStringLiteral("eleventh")));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(0, first.release(QStringLiteral("copyname%1").arg(i)));
    EXPECT_EQ(0, first.release(service));
    EXPECT_EQ(0, second.release(service));
    std::filesystem::remove_all(dir);
}

}  // namespace
