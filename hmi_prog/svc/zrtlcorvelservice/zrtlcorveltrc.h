// The module trace: one trace module, "ZrTlCorvelService", registered with
// the trace facility on first use, and the two error conventions of the
// module: status records in the calling thread's ACE log record, and the
// printing of caught CORBA exceptions.
#ifndef ZRTLCORVELTRC_H
#define ZRTLCORVELTRC_H

#include <zrorb/zrtao.h>
#include <zrtrc/zrtrc.h>

#include <QString>

// Source positions of the module's lines and records, as the panel's tools
// know them.
#define ZRTL_SRC_SERVICE "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice"
#define ZRTL_SRC_SVCADAPTER "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelsvcadapter"
#define ZRTL_SRC_SVCADAPTERIMPL "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelsvcadapterimpl"

// The masks of the module's lines: the level in bits 28 to 31, the
// categories below. Each line names its mask here; the panel's tools filter
// on these values, so they stay as they are.
// Entry and exit of the service object's life cycle (construction, init,
// start, fini): level 4.
const unsigned int kTrcServiceLifeCycle = 0x40010001u;
// Entry and exit of the service object's other operations (suspend, resume,
// info, queryForShutdown, cancelShutdown): level 4.
const unsigned int kTrcServiceOperation = 0x40020001u;
// What start does and what fails in it: level 2.
const unsigned int kTrcServiceStart = 0x20000001u;
// The start arguments start reads: level 2.
const unsigned int kTrcServiceArguments = 0x20000100u;
// Activation and binding of the published object: level 2.
const unsigned int kTrcServicePublication = 0x20010001u;
// The adapter's steps through its implementation library: no level, shown
// whenever the category is on.
const unsigned int kTrcAdapterLibrary = 0x00010002u;
// An optional entry point of the adapter library missing: level 2.
const unsigned int kTrcAdapterOptionalEntry = 0x20010002u;
// The registry's requests and the adapter's failed ORB manager calls:
// level 2.
const unsigned int kTrcAdapterRegistry = 0x20020002u;

// Level and category halves of a trace mask.
#define ZRTL_TRC_LEVEL(mask) (static_cast<unsigned int>(mask) & 0xf0000000u)
#define ZRTL_TRC_CATEGORIES(mask) (static_cast<unsigned int>(mask) & 0x0fffffffu)

// Never instantiated: a ZrTrc only to reach the facility's protected calls.
class ModuleTrc : public ZrTrc {
public:
    // The instance cell: 0 until registered, 1 reserved (read as no
    // instance), else the instance. Written only by the facility.
    static ZrTrc* s_pTrc;
    // The words the record points to until the facility repoints it.
    static unsigned int s_trcDefaultMask;   // 0x7fffffff
    static unsigned int s_trcDefaultFlags;  // 0
    // Read in front of every line; kept current by the facility.
    static ZrTrcCachedInfo_ s_trcCachedInfo;

    // The instance, registering the module when the cell is 0. Null when the
    // cell is 1 or registration left it at 0 (then the next call tries again).
    static ZrTrc* getTrc();

    // The trace test for a line of level value `level` and `categories`.
    // The first three tests cost no call; only a line that passes them asks
    // the facility. A line whose categories are off costs two loads: the
    // record's mask pointer and the word behind it.
    static inline bool isTrcOn(unsigned int level, unsigned int categories)
    {
        // The facility repoints the record from any thread (in accurateIf),
        // and it fills a word in before it points the record at it, with a
        // release store. Each pointer is loaded with consume: the word is
        // read through the pointer just loaded, and that address dependency
        // is all the ordering the read needs to see what the facility wrote
        // before repointing. Relaxed would not do: the read of a word just
        // pointed at would race with its filling in. Acquire would also
        // order every later access, which nothing here needs. (GCC and Clang
        // give consume the code of acquire; on x86-64 both are plain moves.)
        // The words themselves carry no other data: relaxed.
        const unsigned int mask =  // read once for both tests
            __atomic_load_n(__atomic_load_n(&s_trcCachedInfo.pMask, __ATOMIC_CONSUME), __ATOMIC_RELAXED);
        if ((mask & categories) != categories)
            return false;
        const unsigned int flags =
            __atomic_load_n(__atomic_load_n(&s_trcCachedInfo.pFlags, __ATOMIC_CONSUME), __ATOMIC_RELAXED);
        if (flags & 1u)
            return false;
        if (level != 0 && mask < level)
            return false;
        return accurateIf(level, categories, s_trcCachedInfo, &ModuleTrc::getTrc);
    }

    // Writes one line that passed isTrcOn: converts QString arguments, then
    // fetches the instance and hands the line to it. Without an instance the
    // line is dropped. (Not named "emit": Qt defines that word as a macro.)
    template <typename... Args>
    static void emitLine(unsigned int mask, const char* file, int line, const char* format, const Args&... args)
    {
        emitConverted(mask, file, line, format, arg(args)...);
    }

private:
    ModuleTrc() = delete;
    template <typename... Converted>
    static void emitConverted(unsigned int mask, const char* file, int line, const char* format,
                              Converted... args)
    {
        ZrTrc* const trc = getTrc();
        if (!trc)
            return;
        trc->setLineFile(line, file, static_cast<int>(mask), false)(format, args...);
    }
    static const char* arg(const QString& s) { return ZrTrc::QString2cz(s); }
    static const char* arg(const char* s) { return s; }
    static char* arg(char* s) { return s; }
    template <typename T>
    static T arg(T v) { return v; }
};

// One line of the module trace, with the position of the statement that
// writes it. The arguments are evaluated only when the line is wanted.
#define ZRTL_TRACE(mask, file, ...)                                                              \
    do {                                                                                         \
        if (ModuleTrc::isTrcOn(ZRTL_TRC_LEVEL(mask), ZRTL_TRC_CATEGORIES(mask)))                 \
            ModuleTrc::emitLine(static_cast<unsigned int>(mask), file, __LINE__, __VA_ARGS__);   \
    } while (0)

// Records where an operation ended and with which status (0 or -1) in the
// calling thread's ACE log record, with the last error number; prints nothing.
void zrtlRecordStatus(const char* file, int line, int status);
#define ZRTL_STATUS(file, status) zrtlRecordStatus(file, __LINE__, status)

// Prints a caught CORBA exception with `caption` on standard output.
void zrtlPrintException(const CORBA::Exception& ex, const char* caption);

#endif
