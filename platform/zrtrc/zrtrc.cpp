// The trace facility: module registry, settings (the environment and the
// settings file, watched for changes), the facility's line test and line
// output.
#include <zrtrc/zrtrc.h>
#include <zrtrc/zrtrctesting.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One registered module. Created once, never freed: modules read the words
// through their cached record for the life of the process.
struct ZrTrcModule {
    std::string name;
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    unsigned int defaultMask = 0;  // the mask word registered, used when no setting names one
    unsigned int defaultLevelMask = 0;
    // Read by modules without any lock; the facility reads and writes them
    // with atomic accesses.
    unsigned int mask = 0;
    unsigned int flags = 0;
    // Where the lines go; read by writers without the registry lock, so
    // accessed atomically. Set from ZRTRC_FILE at registration and whenever
    // the settings file changes.
    int fd = STDERR_FILENO;
    ZrTrc* instance = nullptr;
};

namespace {

constexpr int kCategories = 28;

unsigned int loadWord(const unsigned int* word)
{
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

// Release: a reader that sees the new word with an acquiring load may read
// it plainly afterwards, as modules do.
void storeWord(unsigned int* word, unsigned int value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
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

// False, with errno set, when not all of `data` could be written; a lost
// line does not fail the caller.
bool writeAll(int fd, const char* data, size_t size)
{
    const char* p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// What kind of file `mode` is, for a refusal: "a FIFO", "a socket", ...
const char* fileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISBLK(mode))
        return "a block device";
    return "no regular file";
}

// Opens `path` with `flags` without ever blocking (a FIFO would block its
// open until the other end is opened) and keeps it only when it is a
// regular file, or with `devicesToo` a character device (/dev/null); the
// descriptor is blocking again then. -1 otherwise, with `why` set.
int openFile(const std::string& path, int flags, bool devicesToo, std::string& why)
{
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        why = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? std::string("a FIFO: refused")
                                                                     : std::string(std::strerror(error));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (devicesToo && S_ISCHR(st.st_mode)))) {
        why = std::string(fileKind(st.st_mode)) + ": refused";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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

// How often the watcher looks at the settings file.
constexpr int kWatchIntervalMs = 200;

// The settings file's identity and state: a change of any of them makes the
// watcher read it again. All zero when the file is missing.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
};

FileStamp stampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st;
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return stamp;
}

bool isSettingName(const std::string& name)
{
    return name == "ZRTRC_MASK" || name == "ZRTRC_FLAGS" || name == "ZRTRC_FILE" ||
           (name.size() > 11 && name.compare(0, 11, "ZRTRC_MASK_") == 0);
}

std::string trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The settings of a settings file, and what was wrong with its lines.
struct FileSettings {
    std::map<std::string, std::string> values;  // NAME -> VALUE, the last line of a name wins
    std::vector<std::string> problems;           // "FILE:LINE: reason", one per bad line
    bool readable = true;
};

// Reads `path`: one NAME=VALUE a line, blanks around either ignored; empty
// lines and lines starting with '#' are skipped. A line that is no setting,
// names an unknown setting or gives a mask or flag word that does not parse
// is a problem and is skipped. An empty VALUE counts as unset.
FileSettings readSettingsFile(const std::string& path)
{
    FileSettings out;
    std::string why;
    const int fd = openFile(path, O_RDONLY, false, why);
    std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "r");
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        out.readable = false;
        out.problems.push_back("cannot read ZRTRC_CONFIG=\"" + path + "\" (" + why +
                               "), using the environment's settings");
        return out;
    }
    std::string line;
    int number = 0;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            break;
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            out.problems.push_back(where + "ignoring \"" + text + "\": not NAME=VALUE");
            continue;
        }
        const std::string name = trimmed(text.substr(0, eq));
        const std::string value = trimmed(text.substr(eq + 1));
        unsigned int word = 0;
        if (!isSettingName(name))
            out.problems.push_back(where + "ignoring \"" + text + "\": no trace setting of that name");
        else if (name != "ZRTRC_FILE" && !value.empty() && !zrtrc::parseWord(value.c_str(), word))
            out.problems.push_back(where + "ignoring \"" + text + "\": not a 0x-prefixed hex or decimal word");
        else
            out.values[name] = value;
    }
    std::fclose(f);
    return out;
}

}  // namespace

// The process-wide state of the facility. Never destroyed, so that modules
// may trace during static destruction.
struct ZrTrcRegistry {
    std::mutex lock;  // guards every member up to outputLock
    std::vector<ZrTrcModule*> modules;
    std::vector<zrtrc::Registration> registrations;
    bool refuse = false;
    std::map<std::string, int> files;  // ZRTRC_FILE path -> descriptor, shared by modules, never closed
    // The settings file (ZRTRC_CONFIG, read at the first registration), its
    // settings as last read, the stamp they were read at, and every problem
    // already reported, so that each is reported once.
    std::string configPath;
    bool configRead = false;
    std::map<std::string, std::string> fileValues;
    FileStamp configStamp;
    std::set<std::string> reported;
    bool watching = true;        // false: the watcher leaves the file alone (tests)
    bool watcherStarted = false;

    std::mutex outputLock;  // guards the members below and serialises every line written
    std::function<void(const zrtrc::Line&)> sink;
    std::map<int, std::string> outputNames;  // descriptor -> its ZRTRC_FILE path
    std::map<int, unsigned long> failing;    // descriptor -> lines lost since its writes failed

    // Caller holds outputLock. Tells on standard error, once, that writing
    // to `fd` fails, and again when it works again, with the lines lost.
    void noteWrite(int fd, bool written, int error)
    {
        if (fd == STDERR_FILENO || (written && failing.empty()))
            return;
        const std::string name = "ZRTRC_FILE=\"" + outputNames[fd] + "\"";
        if (!written) {
            auto it = failing.emplace(fd, 0).first;
            if (it->second++ == 0)
                warn("cannot write to " + name + " (" + std::strerror(error) +
                     "): trace lines are lost until writing works again");
            return;
        }
        auto it = failing.find(fd);
        if (it == failing.end())
            return;
        warn("writing to " + name + " works again; " + std::to_string(it->second) + " trace line(s) were lost");
        failing.erase(it);
    }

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

    // Caller holds `lock`. Creates the module and gives it its settings.
    ZrTrcModule* create(const zrtrc::Registration& r)
    {
        if (!configRead)
            loadConfigFromEnvironment();
        ZrTrcModule* m = new ZrTrcModule;
        m->name = r.module;
        m->names = r.names;
        m->descriptions = r.descriptions;
        m->defaultMask = r.defaultMask;
        m->defaultLevelMask = r.defaultLevelMask;
        applySettings(*m, true);
        m->instance = new ZrTrc;
        m->instance->m_pModule = m;
        modules.push_back(m);
        startWatcher();
        return m;
    }

    // Caller holds `lock`. The value of setting `name`: the settings file's
    // where it sets one, else the environment's; null when neither does.
    // An empty value counts as unset.
    const char* setting(const std::string& name) const
    {
        auto it = fileValues.find(name);
        if (it != fileValues.end() && !it->second.empty())
            return it->second.c_str();
        const char* text = std::getenv(name.c_str());
        return text && *text ? text : nullptr;
    }

    // Caller holds `lock`. Reads the word setting `name` into `value`; unset
    // leaves it as it is. An environment value that does not parse is
    // reported when `report` is set (at registration) and ignored; the file's
    // values have been checked when it was read.
    void readWord(const std::string& name, unsigned int& value, bool report) const
    {
        const char* text = setting(name);
        if (text && !zrtrc::parseWord(text, value) && report)
            warn("ignoring " + name + "=\"" + text + "\": not a 0x-prefixed hex or decimal word");
    }

    // Caller holds `lock`. Gives `m` its words and output from the settings,
    // over the registered mask and flag word 0.
    void applySettings(ZrTrcModule& m, bool report)
    {
        unsigned int mask = m.defaultMask, flags = 0;
        readWord("ZRTRC_MASK", mask, report);
        readWord("ZRTRC_MASK_" + m.name, mask, report);
        readWord("ZRTRC_FLAGS", flags, report);
        // Written only on change: most re-reads change nothing for most modules.
        if (loadWord(&m.mask) != mask)
            storeWord(&m.mask, mask);
        if (loadWord(&m.flags) != flags)
            storeWord(&m.flags, flags);
        // Release, and acquired by writeLine: a writer on another thread
        // that finds a descriptor opened here also finds it open.
        __atomic_store_n(&m.fd, outputFor(setting("ZRTRC_FILE")), __ATOMIC_RELEASE);
    }

    // Caller holds `lock`. loadConfig of the file ZRTRC_CONFIG names now.
    void loadConfigFromEnvironment()
    {
        const char* config = std::getenv("ZRTRC_CONFIG");
        loadConfig(config ? config : "");
    }

    // Caller holds `lock`. Reads the settings file `path` (none when empty),
    // reports its new problems and gives every module its settings again.
    void loadConfig(const std::string& path)
    {
        configRead = true;
        configPath = path;
        configStamp = stampOf(path);
        fileValues.clear();
        if (!path.empty()) {
            FileSettings file = readSettingsFile(path);
            fileValues = std::move(file.values);
            if (file.readable)
                reported.erase("cannot read");  // reported again when it goes missing again
            for (const std::string& problem : file.problems) {
                const std::string key = file.readable ? problem : std::string("cannot read");
                if (reported.insert(key).second)
                    warn(problem);
            }
        }
        for (ZrTrcModule* m : modules)
            applySettings(*m, false);
    }

    // Caller holds `lock`. Starts the thread that reads the settings file
    // again when it changes, once, when there is a file to watch. It runs
    // for the life of the process.
    void startWatcher()
    {
        if (watcherStarted || configPath.empty())
            return;
        watcherStarted = true;
        std::thread([this] { watch(); }).detach();
    }

    void watch()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
            ErrnoKeeper keep;
            std::lock_guard<std::mutex> guard(lock);
            if (watching && !configPath.empty() && !(stampOf(configPath) == configStamp))
                loadConfig(configPath);
        }
    }

    // How a trace file is opened: for appending, created when missing.
    static constexpr int kOutputFlags = O_WRONLY | O_APPEND | O_CREAT;

    // Caller holds `lock`. Opens every trace file anew by its name and puts
    // the new file under the descriptor the modules write to (dup2 swaps it
    // in one step, so no line is lost or torn). Returns the number of files
    // that could not be opened, each reported on standard error; those keep
    // their old file.
    int reopenFiles()
    {
        int failed = 0;
        for (const auto& file : files) {
            std::string why;
            const int fd = openFile(file.first, kOutputFlags, true, why);
            if (fd >= 0 && ::dup3(fd, file.second, O_CLOEXEC) < 0)
                why = std::strerror(errno);
            if (!why.empty()) {
                warn(std::string("cannot open ZRTRC_FILE=\"") + file.first + "\" again (" + why +
                     "), writing on to the file as it was");
                ++failed;
            }
            if (fd >= 0)
                ::close(fd);
        }
        return failed;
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
        std::string why;
        const int fd = openFile(path, kOutputFlags, true, why);
        if (fd < 0) {
            const std::string problem =
                std::string("cannot open ZRTRC_FILE=\"") + path + "\" (" + why + "), writing to standard error";
            if (reported.insert(problem).second)
                warn(problem);
            return STDERR_FILENO;
        }
        files.emplace(path, fd);
        std::lock_guard<std::mutex> guard(outputLock);
        outputNames[fd] = path;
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

// The process and thread ids of the calling thread, read once per thread
// (two system calls a line otherwise). A child forked by this thread reads
// them again: the handler below forgets them in the child.
struct ThreadIds {
    long pid = 0;  // 0: not read yet
    long tid = 0;
};
thread_local ThreadIds t_ids;

void forgetIdsInChild()
{
    t_ids = ThreadIds();
}

const ThreadIds& threadIds()
{
    if (t_ids.pid == 0) {
        static std::once_flag s_atFork;
        std::call_once(s_atFork, [] { pthread_atfork(nullptr, nullptr, forgetIdsInChild); });
        t_ids.pid = static_cast<long>(getpid());
        t_ids.tid = static_cast<long>(gettid());
    }
    return t_ids;
}

// The local time of the calling thread's last line, to the second, as its
// text: lines of the same second take it as it stands, without converting
// the clock again (the local time of a whole second does not change within
// it).
struct SecondText {
    time_t second = -1;  // -1: none yet
    char text[32] = {};
    size_t size = 0;
};
thread_local SecondText t_second;

// Lines up to this size are made on the stack, longer ones on the heap.
constexpr size_t kStackLine = 1024;

// Renders the head of a line (time, ids, module, mask, position and the
// tab before the text) into `head`, which has `size` bytes; its length.
size_t renderHead(const ZrTrcModule& m, const PendingLine& p, char* head, size_t size)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    SecondText& second = t_second;
    if (second.second != now.tv_sec) {
        tm local;
        localtime_r(&now.tv_sec, &local);
        second.size = std::strftime(second.text, sizeof second.text, "%Y-%m-%dT%H:%M:%S", &local);
        second.second = now.tv_sec;
    }
    size_t k = std::min(second.size, size - 1);
    std::memcpy(head, second.text, k);
    head[k] = '\0';
    const ThreadIds& ids = threadIds();
    const int n = std::snprintf(head + k, size - k, ".%03ld\t%ld\t%ld\t%s\t0x%08x\t%s:%d\t",
                                now.tv_nsec / 1000000L, ids.pid, ids.tid, m.name.c_str(), p.mask, p.file, p.line);
    return n < 0 ? k : std::min(size - 1, k + static_cast<size_t>(n));
}

// Line breaks in a text would split its line: they become blanks.
void flatten(char* text, size_t size)
{
    for (char* c = text; c != text + size; ++c) {
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    }
}

void writeLine(const char* format, ...)
{
    ErrnoKeeper keep;
    const PendingLine pending = t_pending;
    t_pending = PendingLine();
    if (!pending.module)
        return;  // not announced by setLineFile on this thread

    // Step 1: the line on the stack, the text formatted right after its
    // head, and its line feed.
    char stackLine[kStackLine];
    const size_t headSize = renderHead(*pending.module, pending, stackLine, sizeof stackLine);
    va_list args;
    va_start(args, format);
    int n = -1;
    if (format) {
        va_list copy;
        va_copy(copy, args);
        n = std::vsnprintf(stackLine + headSize, sizeof stackLine - headSize - 1, format, copy);
        va_end(copy);
    }
    size_t size = 0;       // of the line without its line feed
    std::string heapLine;  // step 2, only for a line too long for the stack
    const bool onStack = format && n >= 0 && static_cast<size_t>(n) < sizeof stackLine - headSize - 1;
    if (onStack) {
        size = headSize + static_cast<size_t>(n);
    } else {
        heapLine.assign(stackLine, headSize);
        heapLine += formatText(format, args);
        size = heapLine.size();
    }
    va_end(args);
    char* data = stackLine;
    if (onStack) {
        stackLine[size] = '\n';
    } else {
        heapLine += '\n';
        data = &heapLine[0];
    }
    char* const text = data + headSize;
    const size_t textSize = size - headSize;

    // Step 3: out under the output lock, the text's line breaks made blanks.
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.outputLock);
    if (reg.sink) {
        zrtrc::Line line;
        line.module = pending.module->name;
        line.mask = pending.mask;
        line.file = pending.file;
        line.line = pending.line;
        line.text.assign(text, textSize);  // as formatted
        flatten(text, textSize);
        line.rendered.assign(data, size);
        reg.sink(line);
        return;
    }
    flatten(text, textSize);
    const int fd = __atomic_load_n(&pending.module->fd, __ATOMIC_ACQUIRE);
    const bool written = writeAll(fd, data, size + 1);
    reg.noteWrite(fd, written, errno);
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

void reloadSettings()
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.loadConfigFromEnvironment();
}

void setWatching(bool watching)
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.watching = watching;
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

int zrTrcReopenFiles()
{
    ZrTrcRegistry& reg = ZrTrcRegistry::get();
    ErrnoKeeper keep;
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.reopenFiles();
}
