// Fuzz target: the start argument vector of ZrTlCorvelService, on the real
// framework bases and the replacement ORB manager.
//
// Input: byte 0 switches the ORB manager's answers (bit 0 activation fails,
// bit 1 binding fails, bit 2 activation throws TRANSIENT, bit 3 binding
// throws NotFound, bit 4 unbinding fails once, bit 5 deactivation fails
// once, bit 6 the manager cannot be had, so init fails, bit 7 a second
// start); the rest are the elements of
// the vector, separated by zero bytes. With bit 7 the elements are split in
// two halves, and the second start runs after the first vector is gone.
//
// The file area "appl" is a directory of the build with the module tests'
// service libraries under short names (full, noinst, null, bare) and a file
// that is no library (junk). Besides what the sanitizers find, every start
// and fini must answer 0 or -1, every element must be traced once with at
// most its first 40 bytes, a successful start must have bound the object
// under the last "-class" value, and fini must leave nothing bound.
#include "zrfuzzinput.h"

#include "zrtlcorvelservice.h"

#include <zrsfwmockorb.h>
#include <zrtrc/zrtrctesting.h>

#include <omniORB4/Naming.hh>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#if !defined(ZRFUZZ_SVCFIX_DIR) || !defined(ZRFUZZ_WORK_DIR)
#error "ZRFUZZ_SVCFIX_DIR and ZRFUZZ_WORK_DIR must be defined by the build"
#endif

namespace {

// The ORB manager of one input: what DefaultCalls does, unless the input's
// switches say otherwise, with the names bound and unbound.
class FuzzOrbManager : public zrsfwmockorb::DefaultCalls {
public:
    uint8_t switches = 0;
    bool withdrawalFails = false;  // bits 4 and 5 while true
    std::vector<std::string> bound;
    std::size_t unbinds = 0;

    long getObject() override { return (switches & 0x40) ? -1 : DefaultCalls::getObject(); }
    long activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj) override
    {
        if (switches & 0x04)
            throw CORBA::TRANSIENT();
        if (switches & 0x01)
            return -1;
        return DefaultCalls::activatePersistentObject(servant, name, obj);
    }
    long bindObjectToName(CORBA::Object*, const char* name) override
    {
        bound.push_back(name ? name : "(null)");
        if (switches & 0x08)
            throw CosNaming::NamingContext::NotFound();
        return (switches & 0x02) ? -1 : 0;
    }
    long unbindObject(const char*) override
    {
        ++unbinds;
        return withdrawalFails && (switches & 0x10) ? -1 : 0;
    }
    long deactivatePersistentObject(CORBA::Object*) override
    {
        return withdrawalFails && (switches & 0x20) ? -1 : 0;
    }
};

FuzzOrbManager* s_orb = nullptr;  // the current input's

// The lines of the module trace of the current input. Written by the sink
// on the fuzzing thread only.
std::vector<std::string> s_lines;

const std::string s_area = ZRFUZZ_WORK_DIR "/appl";  // the file area "appl"

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "zrfuzz_start: %s\n", what.c_str());
    std::abort();
}

// What the scan of `args` gives, by the rules of start: the last "-lib" and
// the last "-class" with a following element.
struct Scan {
    bool hasLib = false;
    std::string lib;
    bool hasClass = false;
    std::string objectName;
};

Scan scan(const std::vector<std::string>& args, Scan previous)
{
    Scan s;
    s.hasClass = previous.hasClass;  // an earlier start's "-class" stays
    s.objectName = previous.objectName;
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "-lib") {
            s.hasLib = true;
            s.lib = args[k + 1];
        }
        if (args[k] == "-class") {
            s.hasClass = true;
            s.objectName = args[k + 1];
        }
    }
    return s;
}

// Runs start on `args` and checks what it must have done.
void checkedStart(ZrTlCorvelService& service, const std::vector<std::string>& args, Scan& state)
{
    s_lines.clear();
    s_orb->bound.clear();
    zrfuzz::ArgVector vector(args);
    const int result = service.start(vector.argc(), vector.argv());
    if (result != 0 && result != -1)
        fail("start returned " + std::to_string(result));

    std::vector<std::string> elementLines;
    for (const std::string& line : s_lines) {
        if (line.compare(0, 13, "Service  --> ") == 0 && !args.empty())
            elementLines.push_back(line.substr(13));
    }
    if (elementLines.size() != args.size())
        fail("start traced " + std::to_string(elementLines.size()) + " elements of " + std::to_string(args.size()));
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (elementLines[k] != args[k].substr(0, 40))
            fail("element " + std::to_string(k) + " traced as \"" + elementLines[k] + "\"");
    }

    state = scan(args, state);
    if (result == 0) {
        if (!state.hasLib || state.lib.empty() || !state.hasClass || state.objectName.empty())
            fail("start succeeded without a library name and an object name");
        const std::vector<std::string>& bound = s_orb->bound;
        const QByteArray expected = QString::fromUtf8(state.objectName.c_str()).toLatin1();
        if (bound.size() != 1 || bound[0] != std::string(expected.constData()))
            fail("start succeeded but bound " + std::to_string(bound.size()) + " names, not the object name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!zrfuzz::freshDirectory(s_area))
        fail("cannot make the file area " + s_area);
    const std::string fixtures = ZRFUZZ_SVCFIX_DIR;
    for (const char* variant : {"full", "noinst", "nullinst", "bare"}) {
        const std::string name = std::string(variant) == "nullinst" ? "null" : variant;
        std::filesystem::create_symlink(fixtures + "/libzrtlsvcfix_" + variant + ".so",
                                        s_area + "/lib" + name + ".so");
    }
    std::ofstream(s_area + "/libjunk.so") << "no library\n";
    ::setenv("ZRHMI_AREA_APPL", s_area.c_str(), 1);
    ::setenv("ZRTRC_MASK", "0xffffffff", 1);  // every line reaches the sink

    zrtrc::setSink([](const zrtrc::Line& line) {
        if (line.module == "ZrTlCorvelService")
            s_lines.push_back(line.text);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t switches = zrfuzz::byteAt(data, size, 0);
    std::vector<std::string> elements = zrfuzz::splitElements(data, size, 1);

    FuzzOrbManager orb;
    orb.switches = switches;
    orb.withdrawalFails = true;
    s_orb = &orb;
    zrsfwmockorb::install(&orb);
    std::size_t binds = 0;

    ACE_Service_Object_Exterminator deleter = nullptr;
    ACE_Service_Object* object = _make_ZrTlCorvelService(&deleter);
    ZrTlCorvelService* service = dynamic_cast<ZrTlCorvelService*>(object);
    if (!service || !deleter)
        fail("no service object");

    {
        zrfuzz::ArgVector initArgs(elements);
        service->init(initArgs.argc(), initArgs.argv());
    }
    Scan state;
    if (switches & 0x80) {
        const std::size_t half = elements.size() / 2;
        checkedStart(*service, std::vector<std::string>(elements.begin(), elements.begin() + half), state);
        binds += orb.bound.size();
        checkedStart(*service, std::vector<std::string>(elements.begin() + half, elements.end()), state);
        binds += orb.bound.size();
    } else {
        checkedStart(*service, elements, state);
        binds += orb.bound.size();
    }

    int result = service->fini();
    if (result == -1 && (switches & 0x30)) {
        // The withdrawal failed as scripted; the next fini tries it again.
        orb.withdrawalFails = false;
        result = service->fini();
    }
    if (result != 0 && result != -1)
        fail("fini returned " + std::to_string(result));
    if (result == 0 && binds > 0 && orb.unbinds == 0)
        fail("fini succeeded and left the object bound");
    deleter(object);
    zrsfwmockorb::install(nullptr);
    s_orb = nullptr;
    return 0;
}
