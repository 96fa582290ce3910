// Helpers of the adapter-side module tests, besides the shared ones of
// zrtltestsupport.h: the module trace as these tests read it, the fixture
// adapter libraries, and the teardown of every creator between tests.
#ifndef ZRTLADPTESTSUPPORT_H
#define ZRTLADPTESTSUPPORT_H

#include "adpfixture/zrtladpfixture.h"
#include "zrtlcorvelsvcadapterimpl.h"
#include "zrtltestsupport.h"

#include <zrsfwdouble.h>

#include <gtest/gtest.h>

#include <QLibrary>
#include <QString>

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
    void clear() { m_capture.clear(); }

private:
    // Opens the trace before m_capture sets its sink.
    struct Opened {
        Opened() { zrtltest::openModuleTrace(); }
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
    f.template operator()<ZrTlCorvelSvcAdapterInst1>();
    f.template operator()<ZrTlCorvelSvcAdapterInst2>();
    f.template operator()<ZrTlCorvelSvcAdapterInst3>();
    f.template operator()<ZrTlCorvelSvcAdapterInst4>();
    f.template operator()<ZrTlCorvelSvcAdapterInst5>();
    f.template operator()<ZrTlCorvelSvcAdapterInst6>();
    f.template operator()<ZrTlCorvelSvcAdapterInst7>();
    f.template operator()<ZrTlCorvelSvcAdapterInst8>();
    f.template operator()<ZrTlCorvelSvcAdapterInst9>();
    f.template operator()<ZrTlCorvelSvcAdapterInst10>();
}

struct TearDownCreator {
    template <class T>
    void operator()() const
    {
        if (auto* creator = ZrSfwHmiServiceAdapterCreator<T>::current())
            creator->deleteAdapter();
    }
};

// Ends every adapter a test left behind, then resets the double.
inline void resetAdapters()
{
    forEachInstanceClass(TearDownCreator());
    zrsfwdouble::reset();
}

// The result of a creation that the framework's host or manager refused.
const long kRefused = static_cast<long>(static_cast<int32_t>(0x80800020u));

// The current creator's count of class T, or -100 without creator.
template <class T>
long refCount()
{
    auto* creator = ZrSfwHmiServiceAdapterCreator<T>::current();
    return creator ? creator->refCount() : -100;
}

// Base of the adapter-side fixtures: every case starts and ends with no
// adapter left and the double reset, and collects the module trace (which
// also keeps the module's own lines off standard error).
class AdapterSideTest : public ::testing::Test {
protected:
    void SetUp() override { resetAdapters(); }
    void TearDown() override { resetAdapters(); }

    ModuleTrace m_trace;
};

}  // namespace zrtladptest

#endif
