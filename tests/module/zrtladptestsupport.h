// Helpers shared by the adapter-side module tests: the module trace as the
// tests read it, the fixture adapter libraries, argument vectors, and the
// teardown of every creator between tests.
#ifndef ZRTLADPTESTSUPPORT_H
#define ZRTLADPTESTSUPPORT_H

#include "adpfixture/zrtladpfixture.h"
#include "zrtlcorvelsvcadapterimpl.h"
#include "zrtlcorveltrc.h"

#include <zrsfwdouble.h>
#include <zrtrc/zrtrctesting.h>

#include <QLibrary>
#include <QString>

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zrtladptest {

const char* const kModule = "ZrTlCorvelService";

// Collects the lines of the module trace while it lives, with the trace
// opened for every line.
class ModuleTrace {
public:
    struct Line {
        std::string text;
        unsigned int mask;
        std::string file;
        bool operator==(const Line& o) const { return text == o.text && mask == o.mask && file == o.file; }
    };

    ModuleTrace()
    {
        ModuleTrc::getTrc();
        zrtrc::setModuleMask(kModule, 0xffffffffu);
        zrtrc::setModuleFlags(kModule, 0u);
        zrtrc::setSink([this](const zrtrc::Line& line) {
            if (line.module != kModule)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(Line{line.text, line.mask, line.file});
        });
    }
    ~ModuleTrace() { zrtrc::setSink({}); }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Line& line : lines())
            out.push_back(line.text);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    ModuleTrace(const ModuleTrace&) = delete;
    ModuleTrace& operator=(const ModuleTrace&) = delete;
    mutable std::mutex m_lock;  // guards m_lines; the sink runs on the tracing thread
    std::vector<Line> m_lines;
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

// An argument vector of its own copies of `args`.
class Args {
public:
    Args(std::initializer_list<std::string> args) : m_strings(args)
    {
        for (std::string& s : m_strings)
            m_argv.push_back(&s[0]);
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_strings.size()); }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_argv;
};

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

// The current creator's count of class T, or -100 without creator.
template <class T>
long refCount()
{
    auto* creator = ZrSfwHmiServiceAdapterCreator<T>::current();
    return creator ? creator->refCount() : -100;
}

}  // namespace zrtladptest

#endif
