// What tests and tools need to see of the trace facility beyond the module
// calls: the lines as they are written, the registrations, and the words.
#ifndef ZRTRC_ZRTRCTESTING_H
#define ZRTRC_ZRTRCTESTING_H

#include <zrsfw/zrsfwexport.h>

#include <functional>
#include <string>
#include <vector>

ZRSFW_EXPORTS_BEGIN

namespace zrtrc {

struct Line {
    std::string module;
    unsigned int mask = 0;
    std::string file;
    int line = 0;
    std::string text;      // the formatted text, as it stands
    std::string rendered;  // the whole output line, without its line feed
};

// While a sink is set, every written line goes to it instead of the file or
// standard error. Called under the facility's output lock: the sink must not
// write trace lines itself. An empty function restores normal output.
void setSink(std::function<void(const Line&)> sink);

struct Registration {
    std::string module;
    std::vector<std::string> names;         // always 28
    std::vector<std::string> descriptions;  // always 28
    unsigned int defaultMask = 0;
    unsigned int defaultLevelMask = 0;
};

// Every call of ZrTrc::init so far, in order, refused ones included.
std::vector<Registration> registrations();

// While true, ZrTrc::init records the call but registers nothing.
void setRefuseRegistration(bool refuse);

// Sets the mask or flag word of a registered module; false when the module
// is not registered. Takes effect at the module's next line.
bool setModuleMask(const std::string& module, unsigned int mask);
bool setModuleFlags(const std::string& module, unsigned int flags);

// Reads the settings file named by ZRTRC_CONFIG now (none when unset) and
// gives every registered module its settings again, as the facility's
// watcher does when the file changes.
void reloadSettings();

// While false, the watcher does not look at the settings file, so that only
// reloadSettings reads it. True at start.
void setWatching(bool watching);

// Parses a settings word: 0x-prefixed hex or decimal. False on anything else.
bool parseWord(const char* text, unsigned int& value);

}  // namespace zrtrc

ZRSFW_EXPORTS_END

#endif
