// Fuzz target: the init arguments of the adapter implementation, through an
// instance class, on the real framework bases and the replacement ORB
// manager.
//
// Input: byte 0 switches the ORB manager and the library (bit 0 or bit 5 the
// manager cannot be had, so the base's init answers -1; bit 1 unused; bit 2
// the resolution fails, bit 3 it throws TRANSIENT, bit 4 it throws NotFound,
// bit 6 the callback activation fails, bit 7 the library supplies no adapter
// object and no servant); byte 1 picks the library that argv[1] names (0 to 4 the module
// tests' adapter libraries, full, nogetobject, nosetobj, nocallback,
// nosetcallback, by their bare names; else the element itself, which the
// loader looks for on its path, where scripts/fuzz puts a directory of the
// build that holds only libjunk.so, a file that is no library, and which is
// refused unless it is a bare file name); the rest
// are the elements of the vector, separated by zero bytes.
//
// Besides what the sanitizers find: init answers 0x800 or one of the two
// exception codes, and an exception code only when one was thrown; the name
// resolved is argv[0] as it stands; fini leaves no adapter object alive.
#include "zrfuzzinput.h"

#include "adpfixture/zrtladpfixture.h"
#include "zrtlcorvelsvcadapterimpl.h"

#include <zrsfwmockorb.h>

#include <omniORB4/Naming.hh>

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#if !defined(ZRFUZZ_ADPFIX_DIR) || !defined(ZRFUZZ_WORK_DIR)
#error "ZRFUZZ_ADPFIX_DIR and ZRFUZZ_WORK_DIR must be defined by the build"
#endif

namespace {


const int kResult = 0x800;
const int kSystemException = static_cast<int>(static_cast<int32_t>(0x80000808u));
const int kUserException = static_cast<int>(static_cast<int32_t>(0x80000809u));

const char* const kVariants[] = {"full", "nogetobject", "nosetobj", "nocallback", "nosetcallback"};
const int kVariantCount = 5;

// A fixture library's control, looked up once.
struct Fixture {
    std::string name;
    ZrTlAdpFixtureState* (*state)() = nullptr;
    void (*reset)() = nullptr;
};
Fixture s_fixtures[kVariantCount];

// The directory of library names taken from the input.
const std::string s_scratch = ZRFUZZ_WORK_DIR "/libraries";

// The ORB manager of one input: what DefaultCalls does, unless the input's
// switches say otherwise, with the names resolved and whether resolution
// threw.
class FuzzOrbManager : public zrsfwmockorb::DefaultCalls {
public:
    uint8_t switches = 0;
    std::vector<std::string> resolved;
    bool threw = false;

    long getObject() override { return (switches & 0x21) ? -1 : DefaultCalls::getObject(); }
    long resolveObjectByName(const char* name, CORBA::Object*& obj) override
    {
        resolved.push_back(name ? name : "(null)");
        if (switches & 0x08) {
            threw = true;
            throw CORBA::TRANSIENT();
        }
        if (switches & 0x10) {
            threw = true;
            throw CosNaming::NamingContext::NotFound();
        }
        if (switches & 0x04)
            return -1;
        return DefaultCalls::resolveObjectByName(name, obj);
    }
    long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj) override
    {
        return (switches & 0x40) ? -1 : DefaultCalls::activateTransientObject(servant, obj);
    }
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "zrfuzz_adapter_init: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!zrfuzz::freshDirectory(s_scratch))
        fail("cannot make the directory " + s_scratch);
    std::ofstream(s_scratch + "/libjunk.so") << "no library\n";
    ::setenv("ZRTRC_FILE", "/dev/null", 1);

    for (int i = 0; i < kVariantCount; ++i) {
        Fixture& f = s_fixtures[i];
        f.name = std::string("zrtladpfix_") + kVariants[i];
        const std::string path = std::string(ZRFUZZ_ADPFIX_DIR) + "/lib" + f.name + ".so";
        QLibrary lib(QString::fromStdString(path));  // stays loaded
        f.state = reinterpret_cast<ZrTlAdpFixtureState* (*)()>(lib.resolve("zrtlAdpFixtureState"));
        f.reset = reinterpret_cast<void (*)()>(lib.resolve("zrtlAdpFixtureReset"));
        if (!f.state || !f.reset)
            fail("fixture library " + path + ": " + lib.errorString().toStdString());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t switches = zrfuzz::byteAt(data, size, 0);
    const int library = zrfuzz::byteAt(data, size, 1) % 8;
    std::vector<std::string> elements = zrfuzz::splitElements(data, size, 2);
    Fixture* fixture = library < kVariantCount ? &s_fixtures[library] : nullptr;
    // A fixture by its bare name, or the input's own text, which the loader
    // looks for in the scratch directory (see scripts/fuzz) unless it is
    // refused as no bare file name.
    if (elements.size() > 1 && fixture)
        elements[1] = fixture->name;

    FuzzOrbManager orb;
    orb.switches = switches;
    zrsfwmockorb::install(&orb);
    for (Fixture& f : s_fixtures) {
        f.reset();
        f.state()->supplyAdapterObject = !(switches & 0x80);
        f.state()->supplyServant = !(switches & 0x80);
    }

    {
        ZrTlCorvelSvcAdapterInst1 adapter;
        zrfuzz::ArgVector args(elements);
        const int result = adapter.init(args.argc(), args.argv());

        const std::vector<std::string>& resolved = orb.resolved;
        const bool threw = orb.threw;
        if (result != kResult && !(threw && result == ((switches & 0x08) ? kSystemException : kUserException)))
            fail("init returned " + std::to_string(result));
        if (threw != (result != kResult))
            fail("init returned " + std::to_string(result) + " after a resolution that threw: " +
                 std::to_string(threw));
        if (!resolved.empty()) {
            // The registry hands both names over as Latin-1 text, and the
            // object name goes back to the ORB manager as Latin-1: byte for
            // byte what argv[0] held.
            const std::string expected = elements.size() > 1 ? elements[0] : std::string();
            if (resolved.size() != 1 || resolved[0] != expected)
                fail("init resolved \"" + resolved[0] + "\", not argv[0]");
        }

        const int finished = adapter.fini();
        if (finished != kResult && finished != -1)
            fail("fini returned " + std::to_string(finished));
        if (adapter.adapterObject())
            fail("fini left the adapter object");
    }
    if (fixture && fixture->state()->adapterObjectsAlive != 0)
        fail("an adapter object outlived fini");
    for (Fixture& f : s_fixtures)
        f.reset();
    zrsfwmockorb::install(nullptr);
    return 0;
}
