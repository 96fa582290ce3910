// The causes a failed search notes for the program that asked, and the text
// of a caught exception.
#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A failed search tells what it tried; a found file notes nothing.
TEST(ZrHmiLoadCauses, AFailedSearchTellsTheNamesAndFoldersTried)
{
    QTemporaryDir a, b;
    ASSERT_TRUE(a.isValid() && b.isValid());
    // The area's folders are a list split at ':' and tried in order, so a's path comes before b's
    // in the expected text.
    setenv("ZRHMI_AREA_APPL", (a.path() + ":" + b.path()).toUtf8().constData(), 1);
    // Causes left on this thread by earlier code would otherwise turn up in the exact comparison
    // below.
    zrHmiTakeLoadCauses();
    QString found;
    // One Windows-style name leads to three tries in each folder: the name as given, then
    // libsvc.so and svc.so made from its stem.
    EXPECT_EQ(-1, ZrHmiFileAccessQt().searchFile(QStringLiteral("svc.dll"), QStringLiteral("appl"), found));
    // A name holding '/' is refused before any folder is tried, so its cause lists no folders, but
    // it is still noted and the search still returns -1.
    EXPECT_EQ(-1, ZrHmiFileAccessQt().searchFile(QStringLiteral("../svc.dll"), QStringLiteral("appl"), found));
    EXPECT_EQ(QStringList({QStringLiteral("svc.dll not found in the area appl (ZRHMI_AREA_APPL): tried svc.dll, "
                                          "libsvc.so, svc.so in ") +
                               a.path() + ", " + b.path(),
                           QStringLiteral("../svc.dll not searched for: not a bare file name (it holds '/' or '\\', or "
                                          "is \".\" or \"..\")")}),
              zrHmiTakeLoadCauses());
    // Taking hands the causes over and empties the list, so a second take finds nothing.
    EXPECT_TRUE(zrHmiTakeLoadCauses().isEmpty()) << "taken";
    // Both folders vanish with a and b at the end of the test, and the variable would still name
    // them for later tests in this process.
    unsetenv("ZRHMI_AREA_APPL");
}

// Without the area's setting the search ends in the installed plug-in
// folder, which the cause names last; the executable's folder is the
// kernel's name of it, links resolved.
TEST(ZrHmiLoadCauses, AFailedSearchOfAnUnsetAreaEndsInThePluginFolder)
{
    unsetenv("ZRHMI_AREA_NOSUCHAREA");
    const QString exeDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    zrHmiTakeLoadCauses();
    QString found;
    EXPECT_EQ(-1, ZrHmiFileAccessQt().searchFile(QStringLiteral("nosuchsvc.dll"), QStringLiteral("nosucharea"), found));
    EXPECT_EQ(QStringList({QStringLiteral("nosuchsvc.dll not found in the area nosucharea (ZRHMI_AREA_NOSUCHAREA): "
                                          "tried nosuchsvc.dll, libnosuchsvc.so, nosuchsvc.so in %1, %1/../lib, %2")
                               .arg(exeDir, zrHmiPluginDir())}),
              zrHmiTakeLoadCauses());
}

// One line each, once each, at most eight, each of at most 1000 characters,
// and the calling thread's own.
TEST(ZrHmiLoadCauses, AreBoundedAndKeptPerThread)
{
    zrHmiTakeLoadCauses();
    zrHmiNoteLoadCause(QStringLiteral("two\nlines"));
    // The repeat adds no entry, which is why the x text below is at index 1 and not 2.
    zrHmiNoteLoadCause(QStringLiteral("two\nlines"));
    zrHmiNoteLoadCause(QString(5000, QLatin1Char('x')));
    // Two causes are already held, so only 0 to 5 fit under the bound of eight. The earliest are
    // kept and 6 to 19 are dropped, which puts "5" at index 7.
    for (int i = 0; i < 20; ++i)
        zrHmiNoteLoadCause(QString::number(i));
    std::thread([] { zrHmiNoteLoadCause(QStringLiteral("elsewhere")); }).join();
    const QStringList causes = zrHmiTakeLoadCauses();
    // An assertion that ends the test here, because the indexes below need all eight entries.
    ASSERT_EQ(8, causes.size());
    EXPECT_EQ(QStringLiteral("two lines"), causes[0]);
    // The cut is plain: the first 1000 characters remain, with no mark for the 4000 left out.
    EXPECT_EQ(QString(1000, QLatin1Char('x')), causes[1]);
    EXPECT_EQ(QStringLiteral("5"), causes[7]);
}

// One kind of thrown object and the text expected for it. The throw sits in a callable so that
// rows can throw unrelated types.
struct ThrownRow {
    const char* name;
    std::function<void()> raise;
    const char* text;
};

// Has no text of its own and no base class, so its demangled type name is all that can be
// reported.
class Plain {};

TEST(ZrHmiExceptionText, NamesWhatWasThrown)
{
    // Text from what() is put on one line, and an empty one falls back to the type name. A CORBA
    // exception gives its name and repository id.
    const ThrownRow rows[] = {
        {"std::exception with text", [] { throw std::runtime_error("refused\nfor good"); }, "refused for good"},
        {"std::exception without text", [] { throw std::runtime_error(""); }, "std::runtime_error"},
        {"CORBA exception", [] { throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO); },
         "TRANSIENT (IDL:omg.org/CORBA/TRANSIENT:1.0)"},
        {"int", [] { throw 42; }, "int"},
        {"own class", [] { throw Plain(); }, "(anonymous namespace)::Plain"},
    };
    for (const ThrownRow& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            // Reached only if raise() returns; it records a failure without throwing, so the
            // handler below is not entered.
            ADD_FAILURE() << "nothing thrown";
        } catch (...) {
            // Has to be called inside the handler, since the exception is the current one only
            // while it is being handled.
            EXPECT_EQ(std::string(row.text), zrHmiCurrentExceptionText().toStdString());
        }
    }
    // Outside any handler there is no current exception, and a fixed text is returned.
    EXPECT_EQ("no exception", zrHmiCurrentExceptionText().toStdString());
}

}  // namespace

namespace {

struct LoaderTextRow {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* text;
    const char* readable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace;
// failures then show the row's name.
void PrintTo(const LoaderTextRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReadableLoaderTextTest : public ::testing::TestWithParam<LoaderTextRow> {};

// C++ names in a loader's message are given demangled, a stub's with the
// hint; everything else stays as the loader wrote it.
TEST_P(ReadableLoaderTextTest, NamesSymbolsAsTheAuthorWroteThem)
{
    EXPECT_EQ(GetParam().readable, zrHmiReadableLoaderText(QString::fromLatin1(GetParam().text)).toStdString());
}

// A string literal, so that it joins with the literals next to it in the rows.
#define ZRHMI_STUB_HINT \
    " [part of the IDL stubs and skeletons, which the library lacks: add them to it with zrsfw_add_idl(<target> " \
    "<file>.idl)]"

// A mangled name becomes its readable form followed by the original in parentheses: _ZN3foo3barEi
// gives foo::bar(int) (_ZN3foo3barEi). The hint follows directly after that, so in StubHelper the
// loader's own closing parenthesis comes last.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadableLoaderTextTest,
    ::testing::Values(
        LoaderTextRow{"CName", "a.so: undefined symbol: zrpfNotLinkedAnywhere",
                      "a.so: undefined symbol: zrpfNotLinkedAnywhere"},
        LoaderTextRow{"CxxName", "a.so: undefined symbol: _ZN3foo3barEi",
                      "a.so: undefined symbol: foo::bar(int) (_ZN3foo3barEi)"},
        LoaderTextRow{"SkeletonVtable", "a.so: undefined symbol: _ZTVN16POA_CorvelSample8ListenerE",
                      "a.so: undefined symbol: vtable for POA_CorvelSample::Listener "
                      "(_ZTVN16POA_CorvelSample8ListenerE)" ZRHMI_STUB_HINT},
        LoaderTextRow{"StubHelper", "(a.so: undefined symbol: _ZN12CorvelSample15Listener_Helper4_nilEv)",
                      "(a.so: undefined symbol: CorvelSample::Listener_Helper::_nil() "
                      "(_ZN12CorvelSample15Listener_Helper4_nilEv)" ZRHMI_STUB_HINT ")"},
        LoaderTextRow{"TwoSymbols", "undefined symbol: _ZN1a1fEv; undefined symbol: _ZN1b1gEv",
                      "undefined symbol: a::f() (_ZN1a1fEv); undefined symbol: b::g() (_ZN1b1gEv)"},
        LoaderTextRow{"NoSymbol", "a.so: cannot open shared object file: No such file or directory",
                      "a.so: cannot open shared object file: No such file or directory"}),
    [](const ::testing::TestParamInfo<LoaderTextRow>& info) { return std::string(info.param.name); });

}  // namespace
