// Helpers shared by the service-side module tests: capturing the module
// trace, reading the service's source lines, building argument vectors.
#ifndef ZRTLSVCTESTSUPPORT_H
#define ZRTLSVCTESTSUPPORT_H

#include "zrtlcorveltrc.h"

#include <zrtrc/zrtrctesting.h>

#include <ace/Log_Msg.h>

#include <fstream>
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

// Collects the lines of the module trace while it lives.
class TraceCapture {
public:
    TraceCapture()
    {
        zrtrc::setSink([this](const zrtrc::Line& line) {
            if (line.module != kModule)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        });
    }
    ~TraceCapture() { zrtrc::setSink({}); }

    std::vector<zrtrc::Line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::pair<std::string, unsigned int>> textsAndMasks() const
    {
        std::vector<std::pair<std::string, unsigned int>> out;
        for (const zrtrc::Line& line : lines())
            out.emplace_back(line.text, line.mask);
        return out;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const zrtrc::Line& line : lines())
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

// Line `number` (from 1) of the service's source file, "" beyond its end.
inline std::string serviceSourceLine(int number)
{
    std::ifstream in(ZRTL_SERVICE_SOURCE);
    std::string text;
    for (int i = 0; i < number && std::getline(in, text); ++i) {
    }
    return in ? text : std::string();
}

// A sentinel in the calling thread's log record, so that a test sees whether
// an operation wrote one.
inline void markLogRecord(int status)
{
    ACE_Log_Msg* record = ACE_Log_Msg::instance();
    record->set("sentinel", 4711, status, 0, record->restart(), record->msg_ostream(), record->msg_callback());
}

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
