// A plug-in author's road, as the plug-in author's guide tells it: install
// the framework into a prefix (or build its Debian packages with
// scripts/package, which checks them with lintian, and unpack them; their
// man pages render without a warning), build the example service
// and adapter against that prefix alone with find_package(ZrSfw), install
// them there, check them with the installed zrsfwcheck, and run them with
// the installed host and client shell (the adapter's typed calls, its
// property, its callback signal, and the struct, sequence and exception of
// its IDL mapped to Qt values by the kit) and with the example's own client
// program, which links the module (and fails, saying why, for a value that
// is no number or that the sensor refuses), built once with CMake and once with the
// installed pkg-config files. A listener that never answers, subscribed
// before the client's, delays neither the client's crossing nor its event.
#include "zrtestprocess.h"
#include "zrtestrows.h"

#include <gtest/gtest.h>
#include <zrsensor.hh>
#include <zrtestnaming.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names

namespace fs = std::filesystem;
using zrtest::ChildProcess;
using zrtest::TempDir;

const int kStepMs = 600000;  // one install, configure or build, on a loaded machine
const int kRunMs = 30000;    // until a program has started or answered
// The longest a crossing may take to be answered and told while a listener
// that never answers is subscribed: far below the minutes a connection to it
// takes.
const long long kCrossingBoundMs = 10000;

// The test process's ORB, a client only; lives as long as the program.
CORBA::ORB_ptr testOrb()
{
    static CORBA::ORB_ptr orb = [] {
        const std::string timeout = std::to_string(kRunMs);
        const char* options[][2] = {{"clientCallTimeOutPeriod", timeout.c_str()},
                                    {"endPoint", "giop:tcp:127.0.0.1:"},
                                    {nullptr, nullptr}};
        int argc = 0;
        return CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    }();
    return orb;
}

// Runs `argv` to its end; fails the calling test, with what it wrote, when
// it does not exit with 0.
void runStep(const std::vector<std::string>& argv)
{
    ChildProcess step(argv, {"LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH"});
    step.closeInput();
    std::string line;
    while (step.readLine(line, kStepMs)) {
    }
    ASSERT_TRUE(step.waitExit(kStepMs)) << argv.at(0) << " did not end";
    ASSERT_EQ(0, step.exitCode()) << argv.at(0) << " " << argv.at(1) << " failed:\n"
                                  << step.output() << step.errors();
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the framework was put.
struct Installed {
    std::string prefix;
    std::string libDir;       // the library folder below it
    std::string libraryPath;  // what its programs need in LD_LIBRARY_PATH, or empty
};

// Where the framework lies for a case: a prefix that `install` fills.
struct KitCase {
    const char* name;
    // Puts the framework under `scratch`.
    Installed (*install)(const std::string& scratch);
};

Installed installWithCMake(const std::string& scratch)
{
    const std::string prefix = scratch + "/prefix";
    runStep({ZRKIT_CMAKE, "--install", ZRKIT_BUILD_DIR, "--prefix", prefix});
    return {prefix, prefix + "/lib", ""};
}

// The packages of scripts/package, unpacked into a scratch root with
// dpkg-deb -x, so that no system folder is touched: its programs, built for
// /usr/lib/<multiarch>, which the loader searches anyway, find their
// libraries there through LD_LIBRARY_PATH.
Installed unpackPackages(const std::string& scratch)
{
    const std::string packages = scratch + "/packages";
    const std::string root = scratch + "/root";
    runStep({ZRKIT_SOURCE_DIR "/scripts/package", packages});
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(packages)) {
        if (entry.path().extension() == ".deb") {
            runStep({ZRKIT_DPKG_DEB, "-x", entry.path().string(), root});
            const std::string file = entry.path().filename().string();
            names.insert(file.substr(0, file.find('_')));
        }
    }
    EXPECT_EQ((std::set<std::string>{"libzrsfw-dev", "libzrsfw1", "zrsfw"}), names);
    std::string libDir;
    for (const fs::directory_entry& entry : fs::directory_iterator(root + "/usr/lib")) {
        if (fs::exists(entry.path() / "libzrsfw.so.1"))
            libDir = entry.path().string();
    }
    EXPECT_NE("", libDir) << "no libzrsfw.so.1 in a folder of " << root << "/usr/lib";

    // Every man page renders without a warning.
    int pages = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root + "/usr/share/man")) {
        if (!entry.is_regular_file())
            continue;
        ++pages;
        ChildProcess man({ZRKIT_MAN, "--warnings", "-l", entry.path().string()}, {"MANWIDTH=80"});
        man.closeInput();
        std::string line;
        while (man.readLine(line, kRunMs)) {
        }
        EXPECT_TRUE(man.waitExit(kRunMs));
        EXPECT_EQ(0, man.exitCode()) << entry.path();
        EXPECT_EQ("", man.errors()) << entry.path();
    }
    // One for each source of doc/man.
    for (const fs::directory_entry& entry : fs::directory_iterator(ZRKIT_SOURCE_DIR "/doc/man")) {
        const fs::path page = entry.path().stem();  // NAME.SECTION
        const std::string section = page.extension().string().substr(1);
        EXPECT_TRUE(fs::exists(root + "/usr/share/man/man" + section + "/" + page.string() + ".gz")) << page;
        --pages;
    }
    EXPECT_EQ(0, pages) << "pages without a source in doc/man";
    return {root + "/usr", libDir, libDir};
}

// The client shell's next lines until all of `expected` came, in any order;
// what came instead, when that did not happen within kRunMs.
std::string awaitLines(ChildProcess& shell, std::set<std::string> expected)
{
    std::string seen;
    std::string line;
    while (!expected.empty() && shell.readLine(line, kRunMs)) {
        if (expected.erase(line) == 0)
            seen += line + "\n";
    }
    return expected.empty() ? std::string() : "missing " + *expected.begin() + "; got:\n" + seen;
}

class KitTest : public ::testing::TestWithParam<KitCase> {};

TEST_P(KitTest, ExampleBuildsAndRunsAgainstTheInstalledFramework)
{
    if (GetParam().install == unpackPackages && std::string(ZRKIT_DPKG_DEB).empty())
        GTEST_SKIP() << "no dpkg-deb";
    TempDir scratch;
    const Installed installed = GetParam().install(scratch.path());
    ASSERT_FALSE(HasFailure());
    const std::string& prefix = installed.prefix;

    // The installed package names no folder of the source or build tree.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cmake" && ext != ".pc" && ext != ".h")
            continue;
        const std::string text = readFile(entry.path());
        EXPECT_EQ(std::string::npos, text.find(ZRKIT_SOURCE_DIR)) << entry.path();
        EXPECT_EQ(std::string::npos, text.find(ZRKIT_BUILD_DIR)) << entry.path();
    }

    // The example, configured, built and installed against the prefix alone.
    const std::string build = scratch.path() + "/example-build";
    runStep({ZRKIT_CMAKE, "-S", std::string(ZRKIT_SOURCE_DIR) + "/examples/zrsensor", "-B", build, "-G",
             ZRKIT_GENERATOR, "-DCMAKE_CXX_COMPILER=" ZRKIT_CXX, "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DCMAKE_INSTALL_PREFIX=" + prefix, "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"});
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(std::string::npos, readFile(build + "/CMakeCache.txt").find("ZrSfw_DIR:PATH=" + prefix + "/"))
        << "ZrSfw was not found in the prefix";
    runStep({ZRKIT_CMAKE, "--build", build});
    // Installed into a prefix of its own, every file of the example lies
    // below that prefix, none in the framework's folders.
    const std::string otherPrefix = scratch.path() + "/other";
    runStep({ZRKIT_CMAKE, "--install", build, "--prefix", otherPrefix});
    std::istringstream manifest(readFile(build + "/install_manifest.txt"));
    int files = 0;
    for (std::string file; std::getline(manifest, file); ++files)
        EXPECT_EQ(0u, file.rfind(otherPrefix + "/", 0)) << file;
    EXPECT_EQ(2, files) << "the two plug-ins";
    runStep({ZRKIT_CMAKE, "--install", build});
    ASSERT_FALSE(HasFailure());

    // Installed programs, no settings: no file area, no library path beyond
    // what the unpacked packages need.
    const std::string libraryPath =
        installed.libraryPath.empty() ? std::string("LD_LIBRARY_PATH") : "LD_LIBRARY_PATH=" + installed.libraryPath;
    const std::vector<std::string> env = {libraryPath, "ZRHMI_AREA_APPL", "ZRTRC_FILE=/dev/null"};
    const std::string& libDir = installed.libDir;
    const std::string pluginDir = libDir + "/zrsfw";

    // The installed checker knows both plug-ins for what they are, the
    // adapter library by its name alone.
    const std::pair<std::string, std::string> checks[] = {
        {pluginDir + "/libzrsensor.so", "service implementation library"},
        {"zrsensoradapter", "adapter implementation library"}};
    for (const auto& [library, kind] : checks) {
        ChildProcess check({prefix + "/bin/zrsfwcheck", library}, env);
        std::string line;
        EXPECT_TRUE(check.readLine(line, kRunMs)) << check.errors();
        EXPECT_NE(std::string::npos, line.find(": " + kind)) << line;
        ASSERT_TRUE(check.waitExit(kRunMs));
        EXPECT_EQ(0, check.exitCode()) << check.output() << check.errors();
    }
    zrtest::NamingServiceProcess names;
    ChildProcess host({prefix + "/bin/zrsfwhost", "-ORBInitRef", names.initRef(), "-ORBendPoint",
                       "giop:tcp:127.0.0.1:", libDir + "/libzrtlcorvelservice.so", "-lib", "zrsensor", "-class",
                       "ZrSensor"},
                      env);
    ASSERT_TRUE(host.waitForLine("started ZrTlCorvelService", kRunMs)) << host.output() << host.errors();

    // A stranger subscribes, twice, a listener on a machine that vanished:
    // a connection to it never completes.
    zrtest::SilentListener vanished(0, zrtest::SilentListener::Connecting::Never);
    {
        const std::string name = "corbaname::127.0.0.1:" + std::to_string(names.port()) + "#ZrSensor";
        CORBA::Object_var obj = testOrb()->string_to_object(name.c_str());
        ZrSensor::Sensor_var sensor = ZrSensor::Sensor::_narrow(obj);
        ASSERT_FALSE(CORBA::is_nil(sensor));
        const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(vanished.port()) + "/stranger";
        CORBA::Object_var ref = testOrb()->string_to_object(loc.c_str());
        ZrSensor::LimitListener_var stranger = ZrSensor::LimitListener::_unchecked_narrow(ref);
        sensor->subscribe(stranger);
        sensor->subscribe(stranger);
    }

    ChildProcess shell({prefix + "/bin/zrsfwclient", "-ORBInitRef", names.initRef(), "-ORBendPoint",
                        "giop:tcp:127.0.0.1:", libDir + "/libzrtlcorvelservice.so"},
                       env);
    // The answer to `command`. The stranger's drop, a moment after the
    // first crossing, moves the sensor's epoch: the call whose answer first
    // carries the new one subscribes again, and the signal missed comes
    // before that answer.
    auto ask = [&shell](const std::string& command) {
        std::string answer = shell.ask(command, kRunMs);
        std::string line;
        if (answer.rfind("signal zrsensoradapter missed ", 0) == 0 && shell.readLine(line, kRunMs))
            answer = line;
        return answer;
    };
    ASSERT_EQ("get 0 ZrSensorAdapter", ask("get zrsensoradapter ZrSensor")) << shell.errors();
    EXPECT_EQ("watch 0", ask("watch zrsensoradapter"));
    EXPECT_EQ("prop 10", ask("prop zrsensoradapter limit 10"));
    EXPECT_EQ("call ", ask("call zrsensoradapter record 7.5")) << "below the limit: no crossing";
    // The crossing is answered, and comes back on its own connection
    // (before or after the answer), at once, whatever the stranger does.
    const auto crossing = std::chrono::steady_clock::now();
    ASSERT_TRUE(shell.writeLine("call zrsensoradapter record 12.5"));
    const std::string crossed = "signal zrsensoradapter limitCrossed {\"above\":true,\"limit\":10,\"value\":12.5}";
    EXPECT_EQ("", awaitLines(shell, {"call ", crossed}));
    const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - crossing).count();
    EXPECT_LT(tookMs, kCrossingBoundMs) << "the crossing waited for the stranger";
    EXPECT_EQ("call 12.5", ask("call zrsensoradapter reading"));
    // The struct, the sequence and the exception through the kit's mapping.
    EXPECT_EQ("call {\"above\":true,\"limit\":10,\"value\":12.5}", ask("call zrsensoradapter lastCrossing"));
    EXPECT_EQ("call error record failed: 2e+06 lies outside -1e+06..1e+06", ask("call zrsensoradapter record 2e6"));
    EXPECT_EQ("call error recordAll failed: 2e+06 lies outside -1e+06..1e+06",
              ask("call zrsensoradapter recordAll [11,2e6]"));
    EXPECT_EQ("call ", ask("call zrsensoradapter recordAll [11,12]")) << "above the limit all along: no crossing";
    EXPECT_EQ("call [7.5,12.5,11,12]", ask("call zrsensoradapter history"));
    EXPECT_EQ("release 0", ask("release zrsensoradapter"));
    ASSERT_TRUE(shell.writeLine("quit"));
    ASSERT_TRUE(shell.waitExit(kRunMs));
    EXPECT_EQ(0, shell.exitCode()) << shell.errors();
    // Nothing else came: the first reading crossed nothing.
    EXPECT_EQ(std::string::npos, shell.output().find("limitCrossed 7.5")) << shell.output();

    // An adapter got before its sensor is published subscribes its listener
    // with its first call that reaches the sensor, and hears its crossings.
    // Once that host was killed and another one publishes the sensor, the
    // adapter's next call subscribes there and says that crossings may
    // have been missed; the next crossing is heard.
    auto startLaterHost = [&]() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{prefix + "/bin/zrsfwhost", "-ORBInitRef", names.initRef(), "-ORBendPoint",
                                     "giop:tcp:127.0.0.1:", libDir + "/libzrtlcorvelservice.so", "-lib", "zrsensor",
                                     "-class", "ZrSensorLater"},
            env);
    };
    ChildProcess early({prefix + "/bin/zrsfwclient", "-ORBInitRef", names.initRef(), "-ORBendPoint",
                        "giop:tcp:127.0.0.1:", libDir + "/libzrtlcorvelservice.so"},
                       env);
    ASSERT_EQ("get 0 ZrSensorAdapter", early.ask("get zrsensoradapter ZrSensorLater", kRunMs)) << early.errors();
    EXPECT_EQ("watch 0", early.ask("watch zrsensoradapter", kRunMs));
    std::unique_ptr<ChildProcess> laterHost = startLaterHost();
    ASSERT_TRUE(laterHost->waitForLine("started ZrTlCorvelService", kRunMs)) << laterHost->errors();
    EXPECT_EQ("prop 10", early.ask("prop zrsensoradapter limit 10", kRunMs));
    ASSERT_TRUE(early.writeLine("call zrsensoradapter record 12.5"));
    EXPECT_EQ("", awaitLines(early, {"call ", crossed})) << "the listener was never subscribed";
    laterHost->signal(SIGKILL);
    ASSERT_TRUE(laterHost->waitExit(kRunMs));
    laterHost = startLaterHost();
    ASSERT_TRUE(laterHost->waitForLine("started ZrTlCorvelService", kRunMs)) << laterHost->errors();
    // The call that finds the sensor gone may fail (it was sent to the
    // killed host) or be made again on the new one.
    ASSERT_TRUE(early.writeLine("call zrsensoradapter reading"));
    const std::string missed = "signal zrsensoradapter missed crossings may have been missed: the sensor lost the "
                               "listener, which has been subscribed again";
    std::string first, second;
    ASSERT_TRUE(early.readLine(first, kRunMs) && early.readLine(second, kRunMs)) << early.output();
    EXPECT_EQ(missed, first) << "the signal comes during the call, before its answer";
    EXPECT_TRUE(second == "call 0" || second == "call error reading failed: COMM_FAILURE") << second;
    EXPECT_EQ("prop 10", early.ask("prop zrsensoradapter limit 10", kRunMs));
    ASSERT_TRUE(early.writeLine("call zrsensoradapter record 12.5"));
    EXPECT_EQ("", awaitLines(early, {"call ", crossed}));

    // The sensor drops the listener of the stopped client, whose queue
    // overflows; the client's next call finds another epoch in the answer,
    // subscribes again and says that crossings may have been missed, and
    // the next crossing is heard.
    early.signal(SIGSTOP);
    {
        const std::string name = "corbaname::127.0.0.1:" + std::to_string(names.port()) + "#ZrSensorLater";
        CORBA::Object_var obj = testOrb()->string_to_object(name.c_str());
        ZrSensor::Sensor_var sensor = ZrSensor::Sensor::_narrow(obj);
        ASSERT_FALSE(CORBA::is_nil(sensor));
        CORBA::ULongLong epoch = 0;
        for (int i = 0; i < 110; ++i)
            sensor->record(i % 2 == 0 ? 1 : 12.5, epoch);  // a crossing each
    }
    early.signal(SIGCONT);
    ASSERT_TRUE(early.writeLine("call zrsensoradapter reading"));
    // Crossings sent before the drop may still come, at any moment.
    std::vector<std::string> told;
    std::string line;
    while (told.size() < 2 && early.readLine(line, kRunMs)) {
        if (line.rfind("signal zrsensoradapter limitCrossed ", 0) != 0)
            told.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{missed, "call 12.5"}), told);
    const std::string crossedDown = "signal zrsensoradapter limitCrossed {\"above\":false,\"limit\":10,\"value\":1}";
    ASSERT_TRUE(early.writeLine("call zrsensoradapter record 1"));
    EXPECT_EQ("", awaitLines(early, {"call ", crossedDown}));
    ASSERT_TRUE(early.writeLine("quit"));
    ASSERT_TRUE(early.waitExit(kRunMs));
    EXPECT_EQ(0, early.exitCode()) << early.errors();

    // The same program built without CMake, with the flags of the
    // installed pkg-config files alone.
    const std::string pcClient = scratch.path() + "/zrsensorclient-pc";
    runStep({"/bin/sh", "-c",
             "PKG_CONFIG_PATH=" + libDir + "/pkgconfig; export PKG_CONFIG_PATH; exec " ZRKIT_CXX
             " -std=c++17 -fPIC -o " + pcClient + " " + ZRKIT_SOURCE_DIR +
                 "/examples/zrsensor/client/zrsensorclient.cpp"
                 " $(pkg-config --cflags --libs zrtlcorvelservice) -Wl,-rpath," + libDir});

    // A program that links the module and calls its exports; it finds the
    // adapter library by name on the library path. It says "reading" only
    // when its value was recorded, and tells why not otherwise.
    const struct {
        const char* value;
        std::string output;  // standard output
        int exitCode;
        std::string errors;  // standard error
    } clientRows[] = {
        {"3.5", "reading 3.5\n", 0, ""},
        {"2e6", "", 1, "zrsensorclient: record failed: 2e+06 lies outside -1e+06..1e+06\n"},
        {"12abc", "", 1, "zrsensorclient: VALUE 12abc is not a number\n"},
        {"", "", 1, "zrsensorclient: VALUE  is not a number\n"},
    };
    for (const auto& row : clientRows) {
        SCOPED_TRACE(std::string("zrsensorclient ") + row.value);
        ChildProcess client({build + "/client/zrsensorclient", "-ORBInitRef", names.initRef(), "-ORBendPoint",
                             "giop:tcp:127.0.0.1:", row.value},
                            {"LD_LIBRARY_PATH=" + libDir, "ZRHMI_AREA_APPL", "ZRTRC_FILE=/dev/null"});
        client.closeInput();
        std::string line;
        while (client.readLine(line, kRunMs)) {
        }
        ASSERT_TRUE(client.waitExit(kRunMs));
        EXPECT_EQ(row.output, client.output());
        EXPECT_EQ(row.exitCode, client.exitCode());
        EXPECT_EQ(row.errors, client.errors());
    }
    std::string reading;
    ChildProcess pcBuilt({pcClient, "-ORBInitRef", names.initRef(), "-ORBendPoint", "giop:tcp:127.0.0.1:", "4.5"},
                         {"LD_LIBRARY_PATH=" + libDir, "ZRHMI_AREA_APPL", "ZRTRC_FILE=/dev/null"});
    EXPECT_TRUE(pcBuilt.readLine(reading, kRunMs)) << pcBuilt.errors();
    EXPECT_EQ("reading 4.5", reading);
    ASSERT_TRUE(pcBuilt.waitExit(kRunMs));
    EXPECT_EQ(0, pcBuilt.exitCode()) << pcBuilt.errors();
}

// An installed adapter library is overridden by one of the same name in a
// folder of LD_LIBRARY_PATH, in the checker and in the client shell alike,
// and without it the installed one is found in the plug-in folder: the
// programs' RUNPATH plays no part in either.
TEST(KitInstalledLayoutTest, LdLibraryPathOverridesAnInstalledAdapter)
{
    TempDir scratch;
    const std::string prefix = installWithCMake(scratch.path()).prefix;
    ASSERT_FALSE(HasFailure());
    const std::string installed = prefix + "/lib/zrsfw/libcorvelsampleadapter.so";
    const std::string overrideDir = scratch.path() + "/override";
    fs::create_directory(overrideDir);
    const std::string replacement = overrideDir + "/libcorvelsampleadapter.so";
    fs::copy_file(ZRKIT_OTHER_ADAPTER, replacement);

    const struct {
        const char* name;
        std::string libraryPath;  // LD_LIBRARY_PATH, or empty for none
        std::string resolved;     // the file zrsfwcheck names
        std::string adapterClass;
    } rows[] = {
        {"installed", "", installed, "CorvelSampleAdapter"},
        {"overridden", scratch.path() + "/missing:" + overrideDir, replacement, "ZrItTypedAdapter"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<std::string> env = {
            r.libraryPath.empty() ? std::string("LD_LIBRARY_PATH") : "LD_LIBRARY_PATH=" + r.libraryPath,
            "ZRHMI_AREA_APPL", "ZRTRC_FILE=/dev/null"};
        ChildProcess check({prefix + "/bin/zrsfwcheck", "corvelsampleadapter"}, env);
        std::string line;
        EXPECT_TRUE(check.readLine(line, kRunMs)) << check.errors();
        EXPECT_EQ("corvelsampleadapter: adapter implementation library (" + r.resolved + ")", line);
        ASSERT_TRUE(check.waitExit(kRunMs));

        ChildProcess shell({prefix + "/bin/zrsfwclient", "-ORBendPoint", "giop:tcp:127.0.0.1:",
                            prefix + "/lib/libzrtlcorvelservice.so"},
                           env);
        EXPECT_EQ("get 0 " + r.adapterClass, shell.ask("get corvelsampleadapter Unbound", kRunMs)) << shell.errors();
        ASSERT_TRUE(shell.writeLine("quit"));
        ASSERT_TRUE(shell.waitExit(kRunMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, KitTest,
                         ::testing::Values(KitCase{"CMakeInstall", installWithCMake},
                                           KitCase{"DebianPackages", unpackPackages}),
                         zrtest::RowName());

}  // namespace
