// The trace facility: module registry, settings, the facility's line test and
// line output.
#include <zrtrc/zrtrc.h>
#include <zrtrc/zrtrctesting.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// One registered module. Created once, never freed: modules read the words
// through their cached record for the life of the process.
struct ZrTrcModule {
    std::string name;
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    unsigned int defaultLevelMask = 0;
    // Read by modules without any lock; the facility reads and writes them
    // with atomic accesses.
    unsigned int mask = 0;
    unsigned int flags = 0;
    int fd = STDERR_FILENO;  // where the lines go; fixed at registration
    ZrTrc* instance = nullptr;
};

namespace {

constexpr int kCategories = 28;

unsigned int loadWord(const unsigned int* word)
{
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

void storeWord(unsigned int* word, unsigned int value)
{
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// Tracing never changes errno: callers record it after their trace lines.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

void warn(const std::string& text)
{
    const std::string line = "zrtrc: " + text + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere else to report it.
    }
}

void writeAll(int fd, const std::string& data)
{
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // a lost line does not fail the caller
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::vector<std::string> copyTable(const char** texts)
{
    std::vector<std::string> out(kCategories);
    if (texts)
        for (int i = 0; i < kCategories; ++i)
            if (texts[i])
                out[i] = texts[i];
    return out;
}

// Reads one word setting into `value`; unset or empty leaves it as it is.
void readWordSetting(const std::string& setting, unsigned int& value)
{
    const char* text = std::getenv(setting.c_str());
    if (!text || !*text)
        return;
    if (!zrtrc::parseWord(text, value))
        warn("ignoring " + setting + "=\"" + text + "\": not a 0x-prefixed hex or decimal word");
}

}  // namespace

// The process-wide state of the facility. Never destroyed, so that modules
// may trace during static destruction.
struct ZrTrcRegistry {
    std::mutex lock;  // guards modules, registrations, refuse, files
    std::vector<ZrTrcModule*> modules;
    std::vector<zrtrc::Registration> registrations;
    bool refuse = false;
    std::map<std::string, int> files;  // ZRTRC_FILE path -> descriptor, shared by modules

    std::mutex outputLock;  // guards sink and serialises every line written
    std::function<void(const zrtrc::Line&)> sink;

    static ZrTrcRegistry& get()
    {
        static ZrTrcRegistry* registry = new ZrTrcRegistry;
        return *registry;
    }

    // Caller holds `lock`. Null when `name` is not registered.
    ZrTrcModule* find(const std::string& name) const
    {
        for (ZrTrcModule* m : modules)
            if (m->name == name)
                return m;
        return nullptr;
    }

    // Caller holds `lock`. Reads the settings for the new module.
    ZrTrcModule* create(const zrtrc::Registration& r)
    {
        ZrTrcModule* m = new ZrTrcModule;
        m->name = r.module;
        m->names = r.names;
        m->descriptions = r.descriptions;
        m->defaultLevelMask = r.defaultLevelMask;
        m->mask = r.defaultMask;
        readWordSetting("ZRTRC_MASK", m->mask);
        readWordSetting("ZRTRC_MASK_" + r.module, m->mask);
        readWordSetting("ZRTRC_FLAGS", m->flags);
        m->fd = outputFor(std::getenv("ZRTRC_FILE"));
        m->instance = new ZrTrc;
        m->instance->m_pModule = m;
        modules.push_back(m);
        return m;
    }

    // Caller holds `lock`. The descriptor for a ZRTRC_FILE value; standard
    // error when unset, empty or not openable.
    int outputFor(const char* path)
    {
        if (!path || !*path)
            return STDERR_FILENO;
        auto it = files.find(path);
        if (it != files.end())
            return it->second;
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            warn(std::string("cannot open ZRTRC_FILE=\"") + path + "\" (" + std::strerror(errno) +
                 "), writing to standard error");
            return STDERR_FILENO;
        }
        files.emplace(path, fd);
        return fd;
    }
};

namespace {

// The line announced by setLineFile on this thread, until it is written.
struct PendingLine {
    ZrTrcModule* module = nullptr;
    const char* file = "";
    int line = 0;
    unsigned int mask = 0;
};
thread_local PendingLine t_pending;

std::string formatText(const char* format, va_list args)
{
    if (!format)
        return std::string();
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        text = format;  // not formattable (encoding error): keep the format itself
    } else if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string render(const ZrTrcModule& m, const PendingLine& p, const std::string& text)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char head[96];
    size_t k = std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(head + k, sizeof head - k, ".%03ld\t%ld\t%ld\t", now.tv_nsec / 1000000L,
                  static_cast<long>(getpid()), static_cast<long>(gettid()));
    char maskText[16];
    std::snprintf(maskText, sizeof maskText, "0x%08x", p.mask);

    std::string out;
    out.reserve(128 + m.name.size() + text.size());
    out += head;
    out += m.name;
    out += '\t';
    out += maskText;
    out += '\t';
    out += p.file;
    out += ':';
    out += std::to_string(p.line);
    out += '\t';
    for (char c : text)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

void writeLine(const char* format, ...)
{
    ErrnoKeeper keep;
    const PendingLine pending = t_pending;
    t_pending = PendingLine();
    if (!pending.module)
        return;  // not announced by setLineFile on this thread

    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    std::string rendered = render(*pending.module, pending, text);

    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.outputLock);
    if (reg.sink) {
        zrtrc::Line line;
        line.module = pending.module->name;
        line.mask = pending.mask;
        line.file = pending.file;
        line.line = pending.line;
        line.text = text;
        line.rendered = std::move(rendered);
        reg.sink(line);
        return;
    }
    rendered += '\n';
    writeAll(pending.module->fd, rendered);
}

}  // namespace

ZrTrc::ZrTrc() : m_pModule(nullptr) {}

ZrTrc::~ZrTrc() {}

ZrTrc::LineFunction ZrTrc::setLineFile(int line, const char* file, int mask, bool /*append*/)
{
    t_pending.module = m_pModule;
    t_pending.file = file ? file : "";
    t_pending.line = line;
    t_pending.mask = static_cast<unsigned int>(mask);
    return &writeLine;
}

const char* ZrTrc::QString2cz(const QString& text)
{
    thread_local QByteArray ring[16];
    thread_local unsigned int next = 0;
    QByteArray& slot = ring[next++ % 16];
    slot = text.toUtf8();
    return slot.constData();  // "" for an empty or null text
}

const char* ZrTrc::moduleName() const
{
    return m_pModule ? m_pModule->name.c_str() : "";
}

void ZrTrc::init(const char* module, const char** names, const char** descriptions, ZrTrc** cell,
                 unsigned int defaultMask, unsigned int defaultLevelMask)
{
    ErrnoKeeper keep;
    zrtrc::Registration r;
    r.module = module ? module : "";
    r.names = copyTable(names);
    r.descriptions = copyTable(descriptions);
    r.defaultMask = defaultMask;
    r.defaultLevelMask = defaultLevelMask;

    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.registrations.push_back(r);
    if (reg.refuse || r.module.empty())
        return;
    ZrTrcModule* m = reg.find(r.module);
    if (!m)
        m = reg.create(r);
    if (cell)
        __atomic_store_n(cell, m->instance, __ATOMIC_RELEASE);  // modules read it without lock
}

bool ZrTrc::accurateIf(unsigned int level, unsigned int categories, ZrTrcCachedInfo_& info,
                       ZrTrc* (*getTrc)())
{
    if (!getTrc)
        return false;
    ErrnoKeeper keep;
    ZrTrc* trc = getTrc();
    if (!trc || !trc->m_pModule)
        return false;
    ZrTrcModule& m = *trc->m_pModule;

    // Repoint only on change: after the first line the record is only read.
    if (__atomic_load_n(&info.pMask, __ATOMIC_RELAXED) != &m.mask)
        __atomic_store_n(&info.pMask, &m.mask, __ATOMIC_RELEASE);
    if (__atomic_load_n(&info.pFlags, __ATOMIC_RELAXED) != &m.flags)
        __atomic_store_n(&info.pFlags, &m.flags, __ATOMIC_RELEASE);

    // The module's own test, against the module's current words.
    const unsigned int mask = loadWord(&m.mask);
    if ((mask & categories) != categories)
        return false;
    if (loadWord(&m.flags) & 1u)
        return false;
    return mask >= level;
}

namespace zrtrc {

void setSink(std::function<void(const Line&)> sink)
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.outputLock);
    reg.sink = std::move(sink);
}

std::vector<Registration> registrations()
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.registrations;
}

void setRefuseRegistration(bool refuse)
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.refuse = refuse;
}

bool setModuleMask(const std::string& module, unsigned int mask)
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    ZrTrcModule* m = reg.find(module);
    if (!m)
        return false;
    storeWord(&m->mask, mask);
    return true;
}

bool setModuleFlags(const std::string& module, unsigned int flags)
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    ZrTrcModule* m = reg.find(module);
    if (!m)
        return false;
    storeWord(&m->flags, flags);
    return true;
}

bool parseWord(const char* text, unsigned int& value)
{
    if (!text)
        return false;
    unsigned int base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (!*p)
        return false;
    unsigned long long v = 0;
    for (; *p; ++p) {
        unsigned int digit;
        if (*p >= '0' && *p <= '9')
            digit = static_cast<unsigned int>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = static_cast<unsigned int>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = static_cast<unsigned int>(*p - 'A' + 10);
        else
            return false;
        v = v * base + digit;
        if (v > 0xffffffffull)
            return false;
    }
    value = static_cast<unsigned int>(v);
    return true;
}

}  // namespace zrtrc
