// Helpers of the adapter-side module tests, besides the shared ones of
// zrtltestsupport.h: the module trace and the framework's as these tests read
// them, the fixture adapter libraries, the replacement ORB manager's mock, and
// the teardown of every creator between tests.
#ifndef ZRTLADPTESTSUPPORT_H
#define ZRTLADPTESTSUPPORT_H

#include "adpfixture/zrtladpfixture.h"
#include "zrtlcreatorprobe.h"
#include "zrtlcorvelsvcadapterimpl.h"
#include "zrtltestsupport.h"

#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrsfwmockorbgmock.h>

#include <gtest/gtest.h>

#include <QLibrary>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zrtladptest {

using zrtltest::Args;
using zrtltest::kModule;

// The module trace opened for every line, and its lines collected while this
// lives, each as text, mask and file.
class ModuleTrace {
public:
    struct Line {
        std::string text;
        unsigned int mask;
        std::string file;
        bool operator==(const Line& o) const { return text == o.text && mask == o.mask && file == o.file; }
    };

    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        for (const zrtrc::Line& line : m_capture.lines())
            out.push_back(Line{line.text, line.mask, line.file});
        return out;
    }
    std::vector<std::string> texts() const { return m_capture.texts(); }
    // The lines of the adapters' trace channel (the framework's module), where
    // the creators write.
    std::vector<std::string> frameworkTexts() const { return m_capture.texts(zrtltest::kFrameworkModule); }
    void clear() { m_capture.clear(); }
    // Turns the adapters' trace channel on or off (it starts on).
    static void setFrameworkChannel(bool on)
    {
        zrtrc::setModuleMask(zrtltest::kFrameworkModule, on ? 0xffffffffu : 0u);
    }

private:
    // Opens both traces before m_capture sets its sink; the framework's
    // registers on its first test.
    struct Opened {
        Opened()
        {
            zrtltest::openModuleTrace();
            ZrSfwHmiServiceAdapter().isTraceOn();
            setFrameworkChannel(true);
            zrtrc::setModuleFlags(zrtltest::kFrameworkModule, 0u);
        }
    };
    Opened m_opened;
    zrtltest::TraceCapture m_capture;
};

inline std::ostream& operator<<(std::ostream& os, const ModuleTrace::Line& line)
{
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08x", line.mask);
    return os << "{\"" << line.text << "\", " << mask << ", " << line.file << "}";
}

// Full path of the fixture adapter library of `variant` (full, nogetobject,
// nosetobj, nocallback, nosetcallback), built beside the tests.
inline std::string fixturePath(const std::string& variant)
{
    return std::string(ZRTL_ADPFIX_DIR) + "/libzrtladpfix_" + variant + ".so";
}

// The bare name of the fixture adapter library of `variant`: the service
// name under which the module loads it, through the loader path.
inline std::string fixtureName(const std::string& variant)
{
    return "zrtladpfix_" + variant;
}

// The state of a loaded fixture library, reset at construction.
inline ZrTlAdpFixtureState& fixture(const std::string& variant)
{
    QLibrary lib(QString::fromStdString(fixturePath(variant)));
    auto state = reinterpret_cast<ZrTlAdpFixtureState* (*)()>(lib.resolve("zrtlAdpFixtureState"));
    auto reset = reinterpret_cast<void (*)()>(lib.resolve("zrtlAdpFixtureReset"));
    if (!state || !reset)
        throw std::runtime_error("fixture library " + variant + ": " + lib.errorString().toStdString());
    reset();
    return *state();
}

// Calls f.template operator()<T>() for every instance class T, in order.
template <class F>
void forEachInstanceClass(F&& f)
{
#define ZRTL_CALL_FOR_ADAPTER_INST(N) f.template operator()<ZrTlCorvelSvcAdapterInst##N>();
    ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_CALL_FOR_ADAPTER_INST)
#undef ZRTL_CALL_FOR_ADAPTER_INST
}

struct TearDownCreator {
    template <class T>
    void operator()() const
    {
        if (auto* creator = ZrTlCreatorProbe<T>::current())
            creator->deleteAdapter();
    }
};

// Ends every adapter a test left behind.
inline void resetAdapters()
{
    forEachInstanceClass(TearDownCreator());
}

// The references the replacement ORB manager made from `mark` (a size of
// zrsfwmockorb::references() taken before) on, in order.
inline std::vector<CORBA::Object_ptr> referencesSince(std::size_t mark)
{
    std::vector<CORBA::Object_ptr> all = zrsfwmockorb::references();
    return std::vector<CORBA::Object_ptr>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())),
                                          all.end());
}

// The framework's adapter host (Base ZrSfwAdapterHost) or adapter manager
// (ZrSfwAdapterManager), installed while it lives, whose onAdapterCreated a
// test can script; by default it answers as the framework's does (accepts
// and remembers the creator).
template <class Base>
class ScriptedAnnouncee : public Base {
public:
    ScriptedAnnouncee()
    {
        ON_CALL(*this, onAdapterCreated).WillByDefault(::testing::Invoke(this, &ScriptedAnnouncee::accept));
    }
    MOCK_METHOD(long, onAdapterCreated, (ZrSfwSvcAdpRefCount * creator, const char* name), (override));
    // What the framework's own onAdapterCreated answers.
    long accept(ZrSfwSvcAdpRefCount* creator, const char* name) { return Base::onAdapterCreated(creator, name); }
};
using TestAdapterHost = ::testing::NiceMock<ScriptedAnnouncee<ZrSfwAdapterHost>>;
using TestAdapterManager = ::testing::NiceMock<ScriptedAnnouncee<ZrSfwAdapterManager>>;

// The result of a creation that the framework's host or manager refused.
const long kRefused = static_cast<long>(static_cast<int32_t>(0x80800020u));

// Base of the adapter-side fixtures: every case starts and ends with no
// adapter left, has the ORB manager's mock installed (doing by default what
// zrsfwmockorb::DefaultCalls does), and collects the module trace and the
// framework's (which also keeps their lines off standard error). No adapter
// host and no adapter manager exist unless a case makes one.
class AdapterSideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetAdapters();
        m_referenceMark = zrsfwmockorb::references().size();
    }
    void TearDown() override { resetAdapters(); }

    // The references the ORB manager handed out during this case, in order.
    std::vector<CORBA::Object_ptr> references() const { return referencesSince(m_referenceMark); }

public:  // for the scripts of table rows
    ::testing::NiceMock<zrsfwmockorb::MockOrbManager> m_orb;
    ModuleTrace m_trace;
    std::size_t m_referenceMark = 0;
};

}  // namespace zrtladptest

#endif
