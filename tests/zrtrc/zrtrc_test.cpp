// The trace facility as modules use it: registration and settings, the
// facility's line test and its record, and the lines it writes.
#include <zrtrc/zrtrc.h>
#include <zrtrc/zrtrctesting.h>

#include <gtest/gtest.h>
#include <zrtestoutput.h>
#include <zrtestprocess.h>

#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reaches the facility's protected calls, as a module's trace class does.
class TestTrc : public ZrTrc {
public:
    TestTrc() = delete;
    using ZrTrc::accurateIf;
    using ZrTrc::init;
};

// The per-module state a module keeps: instance cell, default words and the
// record its in-place test reads.
struct TestModule {
    explicit TestModule(std::string n) : name(std::move(n)) {}
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    std::string name;
    ZrTrc* cell = nullptr;
    unsigned int defaultMask = 0x7fffffff;
    unsigned int defaultFlags = 0;
    ZrTrcCachedInfo_ info{&defaultMask, &defaultFlags};
};

const char* const kNames[28] = {"Service", "Service Adapter", "c2", "c3", "c4", "c5", "c6",
                                "c7", "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15",
                                "c16", "c17", "c18", "c19", "c20", "c21", "c22", "c23", "c24",
                                "c25", "c26", "c27"};

void registerModule(TestModule& m, unsigned int defaultMask = 0x3fffffff)
{
    const char* names[28];
    const char* descriptions[28];
    for (int i = 0; i < 28; ++i) {
        names[i] = kNames[i];
        descriptions[i] = "";
    }
    TestTrc::init(m.name.c_str(), names, descriptions, &m.cell, defaultMask, 0x3fffffff);
}

// The module whose getter accurateIf is given.
TestModule* g_module = nullptr;
std::atomic<int> g_getterCalls{0};

ZrTrc* getTrc()
{
    ++g_getterCalls;
    if (!__atomic_load_n(&g_module->cell, __ATOMIC_ACQUIRE))
        registerModule(*g_module);
    return __atomic_load_n(&g_module->cell, __ATOMIC_ACQUIRE);
}

ZrTrc* getNoTrc()
{
    return nullptr;
}

// A line as a module writes it: the in-place test, then the facility.
template <typename... Args>
void emit(TestModule& m, unsigned int mask, const char* file, int line, const char* format, Args... args)
{
    const unsigned int level = mask & 0xf0000000u, categories = mask & 0x0fffffffu;
    // The module reads the words plainly, one aligned word load each; the
    // loads here are relaxed atomics, which compile to the same load, so that
    // ThreadSanitizer accepts the facility's watcher writing them meanwhile.
    const unsigned int word = __atomic_load_n(m.info.pMask, __ATOMIC_RELAXED);
    if ((word & categories) != categories || (__atomic_load_n(m.info.pFlags, __ATOMIC_RELAXED) & 1u) ||
        (level && word < level))
        return;
    g_module = &m;
    if (!TestTrc::accurateIf(level, categories, m.info, &getTrc))
        return;
    m.cell->setLineFile(line, file, static_cast<int>(mask), false)(format, args...);
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, sep))
        out.push_back(field);
    if (!text.empty() && text.back() == sep)
        out.push_back(std::string());
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fields of one output line; fails the test when the layout is wrong.
struct Fields {
    std::string time, pid, tid, module, mask, position, text;
};

Fields parseLine(const std::string& line)
{
    const auto f = split(line, '\t');
    Fields out;
    EXPECT_GE(f.size(), 7u) << line;
    if (f.size() < 7)
        return out;
    out = Fields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    for (size_t i = 7; i < f.size(); ++i)  // tabs in the text stay as they are
        out.text += "\t" + f[i];
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
    EXPECT_TRUE(std::regex_match(out.time, time)) << out.time;
    EXPECT_TRUE(std::regex_match(out.mask, std::regex("0x[0-9a-f]{8}"))) << out.mask;
    return out;
}

class ZrTrcTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* s : {"ZRTRC_MASK", "ZRTRC_FLAGS", "ZRTRC_FILE"})
            unsetenv(s);
        zrtrc::setSink([this](const zrtrc::Line& l) { lines.push_back(l); });  // under the output lock
    }
    void TearDown() override
    {
        zrtrc::setSink({});
        zrtrc::setRefuseRegistration(false);
        for (const std::string& s : setVars)
            unsetenv(s.c_str());
    }

    // A module name of its own for each test (settings are read at registration).
    std::string uniqueName(const std::string& tag = "")
    {
        static int counter = 0;
        return std::string("Trc_") + testing::UnitTest::GetInstance()->current_test_info()->name() +
               tag + "_" + std::to_string(++counter);
    }
    void setVar(const std::string& name, const char* value)
    {
        if (!value)
            return;
        setenv(name.c_str(), value, 1);
        setVars.push_back(name);
    }
    // `leaf` in a fresh folder, removed with the fixture.
    std::string tempPath(const std::string& leaf)
    {
        dirs.push_back(std::make_unique<zrtest::TempDir>());
        return dirs.back()->path() + "/" + leaf;
    }

    std::vector<zrtrc::Line> lines;
    std::vector<std::string> setVars;
    std::vector<std::unique_ptr<zrtest::TempDir>> dirs;
};

TEST(ZrTrcParseWord, AcceptsHexAndDecimalWordsOnly)
{
    struct Row {
        const char* text;
        bool ok;
        unsigned int value;
    };
    const Row rows[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"010", true, 10},  // decimal, not octal
        {"0x1F", true, 0x1f},
        {"0XfF", true, 0xff},
        {"0x7fffffff", true, 0x7fffffff},
        {"0xffffffff", true, 0xffffffffu},
        {"4294967295", true, 0xffffffffu},
        {"4294967296", false, 0},
        {"0x100000000", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x7g", false, 0},
        {"12abc", false, 0},
        {nullptr, false, 0},
    };
    for (const Row& r : rows) {
        unsigned int value = 0xdeadbeef;
        EXPECT_EQ(zrtrc::parseWord(r.text, value), r.ok) << (r.text ? r.text : "(null)");
        EXPECT_EQ(value, r.ok ? r.value : 0xdeadbeefu) << (r.text ? r.text : "(null)");
    }
}

TEST_F(ZrTrcTest, SettingsAtRegistrationGiveTheModuleWords)
{
    struct Row {
        const char* mask;
        const char* moduleMask;
        const char* flags;
        unsigned int wantMask;
        unsigned int wantFlags;
        int warnings;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, 0x3fffffff, 0, 0},  // the registered mask
        {"0x12345678", nullptr, nullptr, 0x12345678, 0, 0},
        {"255", nullptr, nullptr, 255, 0, 0},
        {"0x1", "0x0000ffff", nullptr, 0xffff, 0, 0},  // module setting first
        {nullptr, "0x40000001", nullptr, 0x40000001, 0, 0},
        {"bogus", nullptr, nullptr, 0x3fffffff, 0, 1},
        {"bogus", "0x10", nullptr, 0x10, 0, 1},
        {"0x10", "0xzz", nullptr, 0x10, 0, 1},  // a bad module setting keeps the common one
        {"", nullptr, nullptr, 0x3fffffff, 0, 0},  // empty counts as unset
        {nullptr, nullptr, "1", 0x3fffffff, 1, 0},
        {nullptr, nullptr, "0x2", 0x3fffffff, 2, 0},
        {nullptr, nullptr, "x", 0x3fffffff, 0, 1},
    };
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << i++);
        TestModule m(uniqueName());
        for (const std::string& s : setVars)
            unsetenv(s.c_str());
        setVar("ZRTRC_MASK", r.mask);
        setVar("ZRTRC_MASK_" + m.name, r.moduleMask);
        setVar("ZRTRC_FLAGS", r.flags);

        zrtest::OutputCapture captured(zrtest::OutputCapture::Stderr);
        g_module = &m;
        TestTrc::accurateIf(0, 0, m.info, &getTrc);  // registers and repoints the record
        const std::string err = captured.text();

        ASSERT_NE(m.cell, nullptr);
        EXPECT_EQ(*m.info.pMask, r.wantMask);
        EXPECT_EQ(*m.info.pFlags, r.wantFlags);
        size_t warnings = 0;
        for (size_t p = err.find("zrtrc:"); p != std::string::npos; p = err.find("zrtrc:", p + 1))
            ++warnings;
        EXPECT_EQ(warnings, static_cast<size_t>(r.warnings)) << err;
    }
}

TEST_F(ZrTrcTest, RegistrationIsRecordedAndRefusable)
{
    TestModule m(uniqueName());
    const size_t before = zrtrc::registrations().size();

    zrtrc::setRefuseRegistration(true);
    m.cell = reinterpret_cast<ZrTrc*>(1);
    registerModule(m);
    EXPECT_EQ(m.cell, reinterpret_cast<ZrTrc*>(1)) << "refused: the cell stays as it was";
    EXPECT_FALSE(zrtrc::setModuleMask(m.name, 0));
    zrtrc::setRefuseRegistration(false);

    m.cell = nullptr;
    registerModule(m, 0x2fffffff);
    ASSERT_NE(m.cell, nullptr);
    EXPECT_STREQ(m.cell->moduleName(), m.name.c_str());

    // A second registration of the name yields the same instance.
    ZrTrc* other = nullptr;
    const char* names[28] = {};  // null entries read as empty texts
    TestTrc::init(m.name.c_str(), names, names, &other, 0, 0);
    EXPECT_EQ(other, m.cell);

    const auto regs = zrtrc::registrations();
    ASSERT_EQ(regs.size(), before + 3);
    EXPECT_EQ(regs[before].module, m.name);
    const zrtrc::Registration& r = regs[before + 1];
    EXPECT_EQ(r.defaultMask, 0x2fffffffu);
    EXPECT_EQ(r.defaultLevelMask, 0x3fffffffu);
    ASSERT_EQ(r.names.size(), 28u);
    ASSERT_EQ(r.descriptions.size(), 28u);
    EXPECT_EQ(r.names[0], "Service");
    EXPECT_EQ(r.names[27], "c27");
    EXPECT_EQ(regs[before + 2].names, std::vector<std::string>(28));

    ZrTrc* none = nullptr;
    TestTrc::init("", names, names, &none, 0, 0);
    EXPECT_EQ(none, nullptr) << "an empty name registers nothing";
}

TEST_F(ZrTrcTest, AccurateIfRegistersLazilyAndRepointsTheRecord)
{
    TestModule m(uniqueName());
    g_module = &m;
    const size_t before = zrtrc::registrations().size();

    EXPECT_TRUE(TestTrc::accurateIf(0x20000000, 0x1, m.info, &getTrc));
    ASSERT_NE(m.cell, nullptr);
    EXPECT_EQ(zrtrc::registrations().size(), before + 1);
    EXPECT_NE(m.info.pMask, &m.defaultMask);
    EXPECT_NE(m.info.pFlags, &m.defaultFlags);
    EXPECT_EQ(*m.info.pMask, 0x3fffffffu);

    // The module's words, as the record now shows them to the in-place test.
    ASSERT_TRUE(zrtrc::setModuleMask(m.name, 0x20000002));
    ASSERT_TRUE(zrtrc::setModuleFlags(m.name, 4));
    EXPECT_EQ(*m.info.pMask, 0x20000002u);
    EXPECT_EQ(*m.info.pFlags, 4u);
    EXPECT_EQ(m.defaultMask, 0x7fffffffu) << "the module's defaults are never written";

    EXPECT_TRUE(TestTrc::accurateIf(0x20000000, 0x2, m.info, &getTrc));
    EXPECT_EQ(zrtrc::registrations().size(), before + 1) << "registered once";

    // A record reset to the defaults (a reloaded module) is repointed again.
    unsigned int* moduleWord = m.info.pMask;
    m.info = ZrTrcCachedInfo_{&m.defaultMask, &m.defaultFlags};
    TestTrc::accurateIf(0, 0, m.info, &getTrc);
    EXPECT_EQ(m.info.pMask, moduleWord);
}

TEST_F(ZrTrcTest, AccurateIfWithoutInstanceIsFalseAndLeavesTheRecord)
{
    TestModule m(uniqueName());
    EXPECT_FALSE(TestTrc::accurateIf(0, 0, m.info, &getNoTrc));
    EXPECT_FALSE(TestTrc::accurateIf(0, 0, m.info, nullptr));

    zrtrc::setRefuseRegistration(true);
    g_module = &m;
    EXPECT_FALSE(TestTrc::accurateIf(0, 0, m.info, &getTrc));
    EXPECT_EQ(m.cell, nullptr);
    EXPECT_EQ(m.info.pMask, &m.defaultMask);
    EXPECT_EQ(m.info.pFlags, &m.defaultFlags);
}

TEST_F(ZrTrcTest, AccurateIfAppliesTheModuleTestToTheModuleWords)
{
    struct Row {
        unsigned int mask, flags, level, categories;
        bool want;
    };
    const Row rows[] = {
        {0x3fffffff, 0, 0x20000000, 0x1, true},
        {0x3fffffff, 0, 0x40000000, 0x1, false},
        {0x3fffffff, 0, 0x30000000, 0x1, true},  // equal level
        {0x00000000, 0, 0, 0, true},  // level 0 passes whatever the word
        {0x00000002, 0, 0, 0x10002, false},
        {0x20000002, 0, 0x20000000, 0x10002, false},
        {0x20010000, 0, 0x20000000, 0x10002, false},
        {0x20010002, 0, 0x20000000, 0x10002, true},
        {0x7fffffff, 1, 0, 0x1, false},  // flag bit 0: off
        {0x7fffffff, 3, 0, 0x1, false},
        {0x7fffffff, 2, 0, 0x1, true},  // only bit 0 counts
        {0xffffffff, 0, 0xf0000000, 0x0fffffff, true},
    };
    TestModule m(uniqueName());
    registerModule(m);
    g_module = &m;
    for (const Row& r : rows) {
        zrtrc::setModuleMask(m.name, r.mask);
        zrtrc::setModuleFlags(m.name, r.flags);
        EXPECT_EQ(TestTrc::accurateIf(r.level, r.categories, m.info, &getTrc), r.want)
            << std::hex << "mask 0x" << r.mask << " flags 0x" << r.flags << " level 0x" << r.level
            << " categories 0x" << r.categories;
    }
    g_module = nullptr;  // m ends here
}

TEST_F(ZrTrcTest, LineCarriesPositionMaskAndFormattedText)
{
    TestModule m(uniqueName());
    zrtrc::setModuleMask(m.name, 0);  // not registered yet: no effect
    emit(m, 0x20000100, "\\hmi_prog\\svc\\x/y", 42, "args %s %d %s", "one", 2, ZrTrc::QString2cz(QString("drei")));
    emit(m, 0x00010002, "f", 7, "plain");
    emit(m, 0xf0000001u, "f", 8, "high");  // level 15: stopped by the in-place test
    zrtrc::setModuleMask(m.name, 0xffffffff);
    emit(m, 0xf0000001u, "f", 9, "high");

    ASSERT_EQ(lines.size(), 3u);
    const zrtrc::Line& l = lines[0];
    EXPECT_EQ(l.module, m.name);
    EXPECT_EQ(l.mask, 0x20000100u);
    EXPECT_EQ(l.file, "\\hmi_prog\\svc\\x/y");
    EXPECT_EQ(l.line, 42);
    EXPECT_EQ(l.text, "args one 2 drei");

    const Fields f = parseLine(l.rendered);
    EXPECT_EQ(f.pid, std::to_string(getpid()));
    EXPECT_EQ(f.tid, std::to_string(gettid()));
    EXPECT_EQ(f.module, m.name);
    EXPECT_EQ(f.mask, "0x20000100");
    EXPECT_EQ(f.position, "\\hmi_prog\\svc\\x/y:42");
    EXPECT_EQ(f.text, "args one 2 drei");
    EXPECT_EQ(parseLine(lines[1].rendered).mask, "0x00010002");
    EXPECT_EQ(parseLine(lines[2].rendered).mask, "0xf0000001");
    EXPECT_EQ(lines[2].line, 9);

    // The line function writes the one line announced, not a second one.
    ZrTrc::LineFunction write = m.cell->setLineFile(1, "f", 1, false);
    write("first");
    write("second");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].text, "first");
}

TEST_F(ZrTrcTest, LongTextsAreWrittenWhole)
{
    TestModule m(uniqueName());
    registerModule(m);
    std::vector<size_t> lengths = {0, 1, 254, 255, 256, 257, 4096, 200000};
    for (size_t length = 900; length <= 1030; ++length)  // a short line is made in 1 KiB, a longer one apart
        lengths.push_back(length);
    for (size_t length : lengths) {
        // A line break at each end: blanks in the written line, kept in the text.
        const std::string text = "\n" + std::string(length, 'x') + "\r";
        lines.clear();
        emit(m, 0x20000001, "f", 1, "%s|%d", text.c_str(), 5);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, text + "|5") << length;
        EXPECT_EQ(parseLine(lines[0].rendered).text, " " + std::string(length, 'x') + " |5") << length;
    }
}

TEST_F(ZrTrcTest, AForkedChildWritesItsOwnIds)
{
    TestModule m(uniqueName());
    registerModule(m);
    emit(m, 0x20000001, "f", 1, "parent");  // the parent's ids are read now
    ASSERT_EQ(lines.size(), 1u);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        lines.clear();
        emit(m, 0x20000001, "f", 2, "child");
        const std::string rendered = lines.size() == 1 ? lines[0].rendered : "";
        _exit(write(pipeFds[1], rendered.data(), rendered.size()) == static_cast<ssize_t>(rendered.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string rendered;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        rendered.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rendered;
    const Fields f = parseLine(rendered);
    EXPECT_EQ(f.pid, std::to_string(child));
    EXPECT_EQ(f.tid, std::to_string(child));  // the child's one thread
    EXPECT_EQ(f.text, "child");
}

TEST_F(ZrTrcTest, FileSettingAppendsOneLinePerLine)
{
    zrtrc::setSink({});
    const std::string path = tempPath("trace.log");
    { std::ofstream(path) << "earlier\n"; }
    setVar("ZRTRC_FILE", path.c_str());
    TestModule m(uniqueName());
    registerModule(m, 0x7fffffff);  // level 7: lets the level-4 line through

    errno = ENOMEM;
    emit(m, 0x40010001, "src/a", 10, "Service %s >>>>>", "x");
    EXPECT_EQ(errno, ENOMEM) << "tracing leaves errno alone";
    emit(m, 0x20000001, "src/a", 11, "two\nlines\r\nhere");

    const auto fileLines = split(readFile(path), '\n');
    ASSERT_EQ(fileLines.size(), 4u) << readFile(path);  // the last one is empty: the final line feed
    EXPECT_EQ(fileLines[0], "earlier");
    EXPECT_EQ(fileLines[3], "");
    const Fields a = parseLine(fileLines[1]);
    EXPECT_EQ(a.module, m.name);
    EXPECT_EQ(a.mask, "0x40010001");
    EXPECT_EQ(a.position, "src/a:10");
    EXPECT_EQ(a.text, "Service x >>>>>");
    EXPECT_EQ(parseLine(fileLines[2]).text, "two lines  here");
}

// The settings file named by ZRTRC_CONFIG, written whole and renamed into
// place as an editor or a deployment would, and unset again at the end.
class ZrTrcConfigTest : public ZrTrcTest {
protected:
    void SetUp() override
    {
        ZrTrcTest::SetUp();
        path = tempPath("trace.conf");
        setVar("ZRTRC_CONFIG", path.c_str());
    }
    void TearDown() override
    {
        zrtrc::setWatching(true);
        ZrTrcTest::TearDown();
        zrtrc::reloadSettings();  // ZRTRC_CONFIG is unset again: no file
    }
    void write(const std::string& text)
    {
        const std::string temp = path + ".new";
        { std::ofstream(temp) << text; }
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
    }
    // Reads the file now; what the facility reported on standard error.
    std::string reload()
    {
        zrtest::OutputCapture captured(zrtest::OutputCapture::Stderr);
        zrtrc::reloadSettings();
        return captured.text();
    }
    std::string path;
};

// Each row is one state of the file after the one before it; the module
// registered with 0x3fffffff, and the environment sets the common mask.
TEST_F(ZrTrcConfigTest, FileWinsOverTheEnvironmentAndRemovedSettingsFallBack)
{
    struct Row {
        bool present;  // false: the file is removed
        std::string file;
        unsigned int wantMask;
        unsigned int wantFlags;
        const char* reports;     // the line numbers reported, in order; "-" for "cannot read"
    };
    TestModule m(uniqueName());
    const std::string own = "ZRTRC_MASK_" + m.name;
    const Row rows[] = {
        {true, "", 0x20000001, 0, ""},  // the environment's common mask
        {true, "ZRTRC_MASK=0x7\n", 0x7, 0, ""},
        {true, ("# off for now\n\n  " + own + " = 0x0  \nZRTRC_FLAGS=1\n"), 0, 1, ""},
        {true, ("ZRTRC_MASK=0x7\n" + own + "=\n"), 0x7, 0, ""},  // empty: unset
        {true, "ZRTRC_MASK=0x7\nZRTRC_MASK=0x9\n", 0x9, 0, ""},  // the last line of a name
        {true, ("garbage\nZRTRC_MASK=0xq\nZRTRC_NONSENSE=1\n" + own + "=0x30000003\n"), 0x30000003, 0,
         "1 2 3"},
        // the same bad lines again: already reported
        {true, ("garbage\nZRTRC_MASK=0xq\nZRTRC_NONSENSE=1\n" + own + "=0x30000003\n"), 0x30000003, 0,
         ""},
        {true, "ZRTRC_FLAGS=x\r\nZRTRC_FLAGS=2\r\n", 0x20000001, 2, "1"},  // CR LF lines
        {false, "", 0x20000001, 0, "-"},
        {false, "", 0x20000001, 0, ""},
        {true, "ZRTRC_MASK=0x5", 0x5, 0, ""},  // no final line feed
    };
    zrtrc::setWatching(false);
    setVar("ZRTRC_MASK", "0x20000001");
    write("");
    reload();
    registerModule(m);
    g_module = &m;
    TestTrc::accurateIf(0, 0, m.info, &getTrc);  // repoints the record to the module's words
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "row " << i++ << ": " << (r.present ? r.file : "(removed)"));
        if (r.present)
            write(r.file);
        else
            std::remove(path.c_str());
        const std::string err = reload();
        EXPECT_EQ(*m.info.pMask, r.wantMask);
        EXPECT_EQ(*m.info.pFlags, r.wantFlags);
        std::string reports;
        static const std::regex lineNumber("trace\\.conf:(\\d+): ignoring");
        for (std::sregex_iterator it(err.begin(), err.end(), lineNumber), end; it != end; ++it)
            reports += (reports.empty() ? "" : " ") + (*it)[1].str();
        if (err.find("cannot read ZRTRC_CONFIG") != std::string::npos)
            reports += "-";
        EXPECT_EQ(reports, r.reports) << err;
    }
}

// A settings file whose open would block (a FIFO) is refused at once.
TEST_F(ZrTrcConfigTest, AFifoIsRefusedWithoutBlocking)
{
    zrtrc::setWatching(false);
    std::remove(path.c_str());
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    const std::string err = reload();
    EXPECT_NE(std::string::npos, err.find("cannot read ZRTRC_CONFIG=\"" + path + "\" (a FIFO: refused)")) << err;
}

TEST_F(ZrTrcConfigTest, ChangesReachTheInPlaceTestOfARunningModule)
{
    const std::string out = tempPath("trace.log");
    write("ZRTRC_MASK=0\n");
    zrtrc::reloadSettings();
    TestModule m(uniqueName());
    registerModule(m);  // starts the watcher
    g_module = &m;
    TestTrc::accurateIf(0, 0, m.info, &getTrc);

    emit(m, 0x20000001, "f", 1, "off");
    EXPECT_TRUE(lines.empty());

    // Only the watcher reads the file now; the lines follow within a second
    // or so (10 s here, for a loaded machine).
    write("ZRTRC_MASK=0x3fffffff\nZRTRC_FILE=" + out + "\n");
    zrtrc::setSink({});
    const auto waitFor = [&](bool wantOn) {
        for (int k = 0; k < 500; ++k) {
            // Acquiring, as the watcher writes from its own thread.
            const bool on = (__atomic_load_n(m.info.pMask, __ATOMIC_ACQUIRE) & 1u) != 0;
            if (on == wantOn)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitFor(true)) << "the watcher did not apply the new file";
    emit(m, 0x20000001, "f", 2, "on");
    EXPECT_NE(readFile(out).find("\tf:2\ton\n"), std::string::npos) << readFile(out);

    write("ZRTRC_MASK=0\n");
    ASSERT_TRUE(waitFor(false));
    emit(m, 0x20000001, "f", 3, "off again");
    EXPECT_EQ(readFile(out).find("off again"), std::string::npos);
}

// A file that cannot be opened, or one whose open would block (a FIFO) or
// that is no file (a folder), is refused, and the lines go to standard error.
TEST_F(ZrTrcTest, LinesGoToStandardErrorWithoutFileOrWhenItCannotBeOpened)
{
    zrtrc::setSink({});
    const std::string fifo = tempPath("trace.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string folder = tempPath("folder");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const struct {
        const char* file;
        const char* cause;  // in the refusal, or null when there is none
    } rows[] = {{nullptr, nullptr},
                {"/nonexistent_dir_zrtrc/x.log", "No such file or directory"},
                {fifo.c_str(), "a FIFO: refused"},
                {folder.c_str(), "Is a directory"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file ? row.file : "(unset)");
        for (const std::string& s : setVars)
            unsetenv(s.c_str());
        setVar("ZRTRC_FILE", row.file);
        TestModule m(uniqueName());
        zrtest::OutputCapture captured(zrtest::OutputCapture::Stderr);
        registerModule(m);
        emit(m, 0x20000001, "f", 3, "to stderr");
        const std::string err = captured.text();
        EXPECT_NE(err.find(m.name + "\t0x20000001\tf:3\tto stderr\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot open") != std::string::npos, row.cause != nullptr) << err;
        if (row.cause) {
            EXPECT_NE(err.find(row.cause), std::string::npos) << err;
        }
    }
}

// Writes that fail (the file may grow no more) are told once on standard
// error, and once more when writing works again, with the lines lost.
TEST_F(ZrTrcTest, AFailingOutputIsToldOnceAndAgainWhenItWorks)
{
    zrtrc::setSink({});
    const std::string path = tempPath("full.log");
    { std::ofstream(path) << std::string(4096, '#') << '\n'; }
    setVar("ZRTRC_FILE", path.c_str());
    TestModule m(uniqueName());
    registerModule(m);
    rlimit before{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &before));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4097;  // the file is full
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    std::string err;
    {
        zrtest::OutputCapture captured(zrtest::OutputCapture::Stderr);
        for (int i = 0; i < 5; ++i)
            emit(m, 0x20000001, "f", i, "lost %d", i);
        ::setrlimit(RLIMIT_FSIZE, &before);
        emit(m, 0x20000001, "f", 9, "kept");
        err = captured.text();
    }
    std::signal(SIGXFSZ, oldHandler);
    const std::string name = "ZRTRC_FILE=\"" + path + "\"";
    const std::string failed = "zrtrc: cannot write to " + name + " (File too large): trace lines are lost";
    const std::size_t first = err.find(failed);
    EXPECT_NE(std::string::npos, first) << err;
    EXPECT_EQ(std::string::npos, err.find(failed, first + 1)) << "told more than once:\n" << err;
    EXPECT_NE(std::string::npos, err.find("zrtrc: writing to " + name + " works again; 5 trace line(s) were lost"))
        << err;
    const std::string written = readFile(path);
    EXPECT_NE(std::string::npos, written.find("\tkept\n")) << written;
    EXPECT_EQ(std::string::npos, written.find("lost")) << written;
}

TEST_F(ZrTrcTest, ConcurrentThreadsNeverMixLines)
{
    zrtrc::setSink({});
    const std::string path = tempPath("concurrent.log");
    setVar("ZRTRC_FILE", path.c_str());
    TestModule m(uniqueName());
    registerModule(m);
    g_module = &m;
    TestTrc::accurateIf(0, 0, m.info, &getTrc);  // the record now points to the module's words

    const int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&m, t] {
            const std::string body(300 + 97 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (!TestTrc::accurateIf(0x20000000, 0x1, m.info, &getTrc))
                    continue;
                m.cell->setLineFile(i, "f", 0x20000001, false)("%d %d %s", t, i, body.c_str());
            }
        });
    }
    for (auto& th : threads)
        th.join();

    std::map<int, std::set<int>> seen;
    std::map<int, std::set<std::string>> tids;
    auto fileLines = split(readFile(path), '\n');
    ASSERT_FALSE(fileLines.empty());
    fileLines.pop_back();  // after the final line feed
    ASSERT_EQ(fileLines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : fileLines) {
        const Fields f = parseLine(line);
        int t = -1, i = -1;
        char body[2] = {};
        ASSERT_EQ(std::sscanf(f.text.c_str(), "%d %d %1s", &t, &i, body), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(f.text, std::to_string(t) + " " + std::to_string(i) + " " +
                              std::string(300 + 97 * t, static_cast<char>('a' + t)));
        EXPECT_EQ(f.position, "f:" + std::to_string(i));
        seen[t].insert(i);
        tids[t].insert(f.tid);
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t].size(), static_cast<size_t>(kLines)) << t;
        EXPECT_EQ(tids[t].size(), 1u) << t;
    }
}

TEST_F(ZrTrcTest, ConcurrentRegistrationsOfOneNameYieldOneInstance)
{
    const std::string name = uniqueName();
    const int kThreads = 8;
    std::vector<ZrTrc*> cells(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const char* names[28] = {};
            TestTrc::init(name.c_str(), names, names, &cells[t], 0x3fffffff, 0x3fffffff);
        });
    for (auto& th : threads)
        th.join();
    ASSERT_NE(cells[0], nullptr);
    for (ZrTrc* c : cells)
        EXPECT_EQ(c, cells[0]);
}

TEST(ZrTrcQString2cz, GivesUtf8ThatLastsSixteenConversions)
{
    const char* empty = ZrTrc::QString2cz(QString());
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");

    EXPECT_STREQ(ZrTrc::QString2cz(QString::fromUtf8("Grüße")), "Gr\xc3\xbc\xc3\x9f" "e");

    std::vector<const char*> results;
    for (int i = 0; i < 16; ++i)
        results.push_back(ZrTrc::QString2cz(QString("text %1").arg(i)));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(std::string(results[i]), "text " + std::to_string(i));

    // Another thread's conversions leave this thread's texts alone.
    std::thread([] {
        for (int i = 0; i < 40; ++i)
            ZrTrc::QString2cz(QString("other"));
    }).join();
    EXPECT_STREQ(results[0], "text 0");
}

}  // namespace
