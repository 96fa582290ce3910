// Helpers shared by the service-side and the adapter-side module tests:
// opening and capturing the module trace, building argument vectors, naming
// the cases of table-driven tests.
#ifndef ZRTLTESTSUPPORT_H
#define ZRTLTESTSUPPORT_H

#include "zrtlcorveltrc.h"

#include <zrtrc/zrtrctesting.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zrtltest {

const char* const kModule = "ZrTlCorvelService";

// Registers the module trace (when not yet done) and opens it for every line.
inline void openModuleTrace()
{
    ModuleTrc::getTrc();
    zrtrc::setModuleMask(kModule, 0xffffffffu);
    zrtrc::setModuleFlags(kModule, 0u);
}

// The framework's trace module, where the adapters' trace channel
// (ZrSfwHmiServiceAdapter::setTrace) writes.
const char* const kFrameworkModule = "zrsfw";

// Collects the lines of the module trace, and of the framework's, while it
// lives; the accessors give those of `module`.
class TraceCapture {
public:
    TraceCapture()
    {
        zrtrc::setSink([this](const zrtrc::Line& line) {
            if (line.module != kModule && line.module != kFrameworkModule)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        });
    }
    ~TraceCapture() { zrtrc::setSink({}); }

    std::vector<zrtrc::Line> lines(const std::string& module = kModule) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<zrtrc::Line> out;
        for (const zrtrc::Line& line : m_lines)
            if (line.module == module)
                out.push_back(line);
        return out;
    }
    std::vector<std::pair<std::string, unsigned int>> textsAndMasks() const
    {
        std::vector<std::pair<std::string, unsigned int>> out;
        for (const zrtrc::Line& line : lines())
            out.emplace_back(line.text, line.mask);
        return out;
    }
    std::vector<std::string> texts(const std::string& module = kModule) const
    {
        std::vector<std::string> out;
        for (const zrtrc::Line& line : lines(module))
            out.push_back(line.text);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    mutable std::mutex m_lock;  // guards m_lines (the sink runs on the tracing thread)
    std::vector<zrtrc::Line> m_lines;
};

// An argument vector whose texts live as long as it does.
class Args {
public:
    Args(std::initializer_list<std::string> elements) : m_texts(elements) { rebuild(); }
    explicit Args(std::vector<std::string> elements) : m_texts(std::move(elements)) { rebuild(); }
    int argc() const { return static_cast<int>(m_texts.size()); }
    char** argv() { return m_pointers.data(); }
    // Overwrites every text in place, as a host that reuses its buffers would.
    void scribble()
    {
        for (std::string& text : m_texts)
            for (char& c : text)
                c = '#';
    }

private:
    void rebuild()
    {
        m_pointers.clear();
        for (std::string& text : m_texts)
            m_pointers.push_back(&text[0]);
        m_pointers.push_back(nullptr);
    }
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

}  // namespace zrtltest

#endif
