// The creator of an adapter instance class: it creates, caches and counts the
// one adapter of its class, announces itself to the framework's adapter host
// or adapter manager, and tears the adapter down when the last reference goes
// or the framework forces it. Every instantiation has static storage of its
// own: the current creator, the class lock, the hand-out list and the manager
// mode.
//
// Locking. The class lock (recursive) guards all of that storage and the
// fields of the creator; the storage is reachable only through it (s_class,
// a ZrSfwGuarded). Every operation takes it, so the framework may call
// addRef or release from inside onAdapterCreated on the same thread. Inside
// an operation, which already holds it, the creator calls its own unlocked
// internals (trace line, count changes, release) rather than lock again;
// they reach the storage through held(), which a debug build checks. A
// caller that also holds the registry lock takes it first; the creator never
// takes any other lock of the module.
//
// T needs a constructor without arguments, as a ZrSfwHmiServiceAdapter
// public init(int, char*[]) and fini(), and adapterObject() giving its
// QObject* adapter object.
#ifndef ZRSFWHMISERVICEADAPTERCREATOR_H
#define ZRSFWHMISERVICEADAPTERCREATOR_H

#include <zrsfw/zrsfwguarded.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <ace/Malloc_Base.h>
#include <ace/OS_NS_stdio.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/String_Base.h>
#include <ace/Vector_T.h>

#include <QCoreApplication>
#include <QString>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// Results of createObject besides 0 and the results it passes on from the
// adapter's init and from ZrSfwOrbManager::getObject; 32-bit codes, negative.
struct ZrTlAdapterCreatorResult {
    // No memory for a creator or an instance object; errno is ENOMEM.
    static constexpr long NoMemory = static_cast<long>(static_cast<int32_t>(0x80800004u));
    // The class lock could not be taken.
    static constexpr long LockFailed = static_cast<long>(static_cast<int32_t>(0x80800010u));
    // Refused: inside the form designer, or by the adapter host or manager.
    static constexpr long Refused = static_cast<long>(static_cast<int32_t>(0x80800020u));
};

// How long the adapter pointer variable given to createObject lives. In
// manager mode the creator records a variable that outlives the call and
// sets it to null when it tears the adapter down; a variable that ends with
// the call is never recorded, since nothing may touch it afterwards.
enum class ZrTlAdapterHolder {
    OutlivesCall,  // valid, and not read by others, until the adapter's teardown
    EndsWithCall,  // a local of the caller: handed the adapter, never recorded
};

// A creator's creation step, with the arguments of createObject: 0 with the
// new adapter current, or the failure result with nothing left.
typedef long (*ZrTlCreateStep)(const char* name, int argc, char** argv);

namespace zrtlcreator {

// True when a first adapter named `name` must not be created: inside the form
// designer (application name exactly "Designer"), for all but three names the
// designer itself needs.
inline bool refusedInDesigner(const char* name)
{
    static const char* const exempt[] = {"zrtrc", "zrrsadapter", "zrtxtadapter"};
    for (const char* e : exempt) {
        if (std::strcmp(name, e) == 0)
            return false;
    }
    return QCoreApplication::instance() &&
           QCoreApplication::applicationName().compare(QLatin1String("Designer"), Qt::CaseSensitive) == 0;
}

}  // namespace zrtlcreator

template <class T>
class ZrSfwHmiServiceAdapterCreator : public ZrSfwSvcAdpRefCount {
public:
    typedef ZrSfwHmiServiceAdapterCreator<T> Creator;

    // Hands out the class's adapter in `adapter` and takes one reference on
    // it, creating and announcing a new one when the class has none; `name`
    // (the service name, copied) and `argv` (given to the adapter's init) are
    // used only then and need to live only during the call. Returns 0 with
    // `adapter` set; on failure `adapter` is null and the result is negative:
    // a code of ZrTlAdapterCreatorResult (Refused also when the framework
    // ended the new creator from inside onAdapterCreated), init's negative
    // result, or getObject's. A failed or throwing creation ends the new
    // adapter and creator again; exceptions pass on. In manager mode
    // `adapter` is recorded when `holder` says it outlives the call. When
    // `adapterObject` is given, it receives the adapter's adapter object
    // (null on failure), read under the class lock: once the lock is free, a
    // forced release on another thread may end the adapter at any time.
    static long createObject(T*& adapter, const char* name, int argc, char** argv,
                             ZrTlAdapterHolder holder = ZrTlAdapterHolder::OutlivesCall,
                             QObject** adapterObject = nullptr);
    // createObject with the creation's arguments made only for a creation,
    // so that sharing the adapter costs no texts: `withArguments(create)`,
    // with `create` a ZrTlCreateStep, is called only when the class has no
    // adapter, under the class lock, and returns `create(name, argc, argv)`,
    // the arguments as createObject takes them and living until `create`
    // returns.
    template <class WithArguments>
    static long createObjectWith(T*& adapter, WithArguments withArguments, ZrTlAdapterHolder holder,
                                 QObject** adapterObject);
    // Gives one reference back without force (the adapter goes at 0). -1 when
    // the class lock cannot be taken, else 0, also without current creator.
    static long destroyObject();
    // Runs `use(adapter)` under the class lock when the class's adapter is
    // still `expected`, the one a caller obtained from createObject and holds
    // a reference on: a forced release (release(true), deleteAdapter) on
    // another thread takes the same lock, so it cannot end the adapter while
    // `use` runs. True when `use` ran; false when the lock cannot be taken or
    // the adapter was ended meanwhile (or another one has taken its place),
    // with its reference. `expected` may point to an adapter already ended:
    // it is only compared, as the base `Base` of T, with the live one.
    template <class Base, class Use>
    static bool useObject(const Base* expected, Use use)
    {
        const typename GuardedState::Locked guard = s_class.lock();
        if (!guard.locked() || !held().pCurrent ||
            static_cast<const Base*>(held().pCurrent->m_pAdapter) != expected)
            return false;
        use(*held().pCurrent->m_pAdapter);
        return true;
    }

    // The framework's interface. The operations act on the class's current
    // creator; addRef and removeRef count on the object called, and release
    // stores the count it obtains there. After a teardown the creator is gone.
    long addRef() override;                            // the new count, or -1
    long release(bool force) override;                 // the remaining count, 0, or -1
    long removeRef() override;                         // the new count, or -1; never tears down
    long serviceCreated(const char* name) override;    // 0
    long serviceRemoved(const char* name) override;    // 0
    long onAdapterShutdown() override;                 // 0
    long deleteAdapter() override;                     // 0; tears down at once
    // Destroys the name only; the adapter is the teardown's business.
    virtual ~ZrSfwHmiServiceAdapterCreator();

private:
    // The module's tests read the class's state through it
    // (tests/module/zrtlcreatorprobe.h); nothing else does.
    template <class>
    friend struct ZrTlCreatorProbe;

    ZrSfwHmiServiceAdapterCreator();
    ZrSfwHmiServiceAdapterCreator(const Creator&) = delete;
    Creator& operator=(const Creator&) = delete;

    // A creator trace line to the current creator's adapter: dropped without
    // one, and when the adapter's channel is off, before anything is
    // formatted. Cut to the buffer's 511 characters when longer. The caller
    // holds the class lock.
    static void trace(const char* operation, const char* text, const char* marker)
    {
        if (traceOn())
            writeTrace(held().pCurrent, operation, text, marker);
    }
    // Whether a creator trace line would reach a channel now: there is a
    // current creator with an adapter whose channel is on. The caller holds
    // the class lock.
    static bool traceOn()
    {
        const Creator* const current = held().pCurrent;
        return current && current->m_pAdapter && current->m_pAdapter->isTraceOn();
    }
    // Formats and hands on a line that traceOn() has let through.
    static void writeTrace(const Creator* current, const char* operation, const char* text, const char* marker);
    // The "Before" or "After  " line of hand-out entry i of n, the variable
    // `holder` with its value now; formatted only when the line would reach
    // a channel. The caller holds the class lock.
    static void traceHandOut(const char* text, std::size_t n, std::size_t i, T* const* holder);
    // addRef, removeRef and release for a caller that holds the class lock;
    // the same lines and results.
    long addRefLocked();
    long removeRefLocked();
    long releaseLocked(bool force);
    // The steps of createObject without a current creator, under the class
    // lock. createCurrent makes the creator and its instance object, runs
    // the adapter's init and announce; 0 with the new creator current, or
    // the failure result with nothing left (an exception passes on the same
    // way). announce tells the adapter host, or else the adapter manager,
    // about the new creator; 0, or the failure result after releaseCurrent.
    static long createCurrent(const char* name, int argc, char** argv);
    static long announce(Creator* creator, const char* name);
    // release(false) on the current creator, if there still is one. The
    // caller holds the class lock.
    static void releaseCurrent();
    // Ends the current creator, if there is one: the adapter's fini, then
    // the adapter and the creator deleted and the current creator cleared.
    // `byRelease` makes it the teardown of release: its lines around fini
    // and, in manager mode, the hand-out list cleared (clearHandOut).
    // Otherwise nothing is traced and the list is left as it is. The caller
    // holds the class lock.
    static void teardownCurrent(bool byRelease);
    // Sets every recorded variable to null, with its lines, and empties the
    // hand-out list. The caller holds the class lock.
    static void clearHandOut();
    // Appends to the hand-out list; a growth that fails records nothing.
    static void record(T** holder);

    // The storage of the class, guarded by the class lock.
    struct ClassState {
        ClassState() : pCurrent(nullptr), handOut(32, ACE_Allocator::instance()), bManagerMode(false) {}
        Creator* pCurrent;
        ACE_Vector<T**> handOut;  // recorded callers' variables, in call order
        bool bManagerMode;        // the adapter manager accepted the creator
    };
    typedef ZrSfwGuarded<ClassState, ACE_Recursive_Thread_Mutex> GuardedState;
    // The class's storage for a caller that holds the class lock.
    static ClassState& held() { return s_class.held(); }

    // Guarded by the class lock (their creator's fields).
    T* m_pAdapter;             // owned; null until created
    int32_t m_nRefCount;       // references on the adapter; 1 when made
    ACE_String_Base<char> m_sName;  // the service name; prefix of the trace lines

    static GuardedState s_class;  // the class lock and the storage it guards
};

template <class T>
typename ZrSfwHmiServiceAdapterCreator<T>::GuardedState ZrSfwHmiServiceAdapterCreator<T>::s_class;

template <class T>
ZrSfwHmiServiceAdapterCreator<T>::ZrSfwHmiServiceAdapterCreator() : m_pAdapter(nullptr), m_nRefCount(1), m_sName()
{
    held().handOut.clear();
    held().bManagerMode = false;
}

template <class T>
ZrSfwHmiServiceAdapterCreator<T>::~ZrSfwHmiServiceAdapterCreator() = default;

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::createObject(T*& adapter, const char* name, int argc, char** argv,
                                                    ZrTlAdapterHolder holder, QObject** adapterObject)
{
    return createObjectWith(
        adapter, [&](ZrTlCreateStep create) { return create(name, argc, argv); }, holder, adapterObject);
}

// createObject, step by step: the shared path or the creation with its
// announcement, then the hand-out.
template <class T>
template <class WithArguments>
long ZrSfwHmiServiceAdapterCreator<T>::createObjectWith(T*& adapter, WithArguments withArguments,
                                                        ZrTlAdapterHolder holder, QObject** adapterObject)
{
    adapter = nullptr;
    if (adapterObject)
        *adapterObject = nullptr;
    const typename GuardedState::Locked guard = s_class.lock();
    if (!guard.locked())
        return ZrTlAdapterCreatorResult::LockFailed;

    if (held().pCurrent) {
        trace("createObject()", " ", ">>>>>");
        held().pCurrent->addRefLocked();
    } else {
        const long created = withArguments(&Creator::createCurrent);
        if (created != 0)
            return created;
    }

    adapter = held().pCurrent->m_pAdapter;
    if (adapterObject)
        *adapterObject = adapter->adapterObject();
    if (held().bManagerMode && holder == ZrTlAdapterHolder::OutlivesCall)
        record(&adapter);
    trace("createObject()", "", "<<<<<");
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::createCurrent(const char* name, int argc, char** argv)
{
    const char* const text = name ? name : "";
    if (zrtlcreator::refusedInDesigner(text))
        return ZrTlAdapterCreatorResult::Refused;

    Creator* const creator = new (std::nothrow) Creator;
    if (!creator) {
        errno = ENOMEM;
        return ZrTlAdapterCreatorResult::NoMemory;
    }
    held().pCurrent = creator;
    creator->m_sName.set(text);
    creator->m_pAdapter = new (std::nothrow) T;
    if (!creator->m_pAdapter) {
        // A creator without adapter would hand out and finish nothing: it
        // goes at once.
        teardownCurrent(false);
        errno = ENOMEM;
        return ZrTlAdapterCreatorResult::NoMemory;
    }

    // From here a failure, an exception included, ends the new adapter and
    // creator again.
    try {
        trace("createObject()", "Call Adapter-init()", ">>>>>");
        const int initResult = creator->m_pAdapter->init(argc, argv);
        if (initResult < 0) {
            trace("createObject()", "Call Adapter-init() failed", "<<<<<");
            trace("createObject()", "failed", "<<<<<");
            releaseCurrent();
            return initResult;
        }
        trace("createObject()", "Call Adapter-init()", "<<<<<");
        const long announced = announce(creator, name);
        if (announced != 0)
            return announced;
    } catch (...) {
        releaseCurrent();
        throw;
    }

    // The framework may have released or deleted the creator from inside
    // onAdapterCreated; then there is no adapter to hand out.
    return held().pCurrent == creator ? 0 : ZrTlAdapterCreatorResult::Refused;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::announce(Creator* creator, const char* name)
{
    ZrSfwOrbManager* pOrbManager = nullptr;
    const long getResult = ZrSfwOrbManager::getObject(pOrbManager);
    if (getResult < 0) {
        trace("createObject()", "getObject(pOrbManager) failed", "<<<<<");
        releaseCurrent();
        return getResult;
    }
    ZrSfwSvcAdpHost* const pHost = ZrSfwOrbManager::getHost();
    ZrSfwAdapterManager* const pAdapterManager = ZrSfwOrbManager::getZrSfwAdapterManager();
    if (pOrbManager)
        pOrbManager->releaseObject(false);

    if (pHost) {
        if (pHost->onAdapterCreated(creator, name) == -1) {
            trace("createObject()", "pHost->onAdapterCreated failed", "<<<<<");
            releaseCurrent();
            return ZrTlAdapterCreatorResult::Refused;
        }
    } else if (pAdapterManager) {
        if (pAdapterManager->onAdapterCreated(creator, name) == -1) {
            trace("createObject()", "pAdapterManager->onAdapterCreated failed", "<<<<<");
            releaseCurrent();
            return ZrTlAdapterCreatorResult::Refused;
        }
        held().bManagerMode = true;
    }
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::destroyObject()
{
    const typename GuardedState::Locked guard = s_class.lock();
    if (!guard.locked())
        return -1;
    if (held().pCurrent) {
        trace("destroyObject()", " ", ">>>>><<<<<");
        held().pCurrent->releaseLocked(false);
    }
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::addRef()
{
    const typename GuardedState::Locked guard = s_class.lock();
    return guard.locked() ? addRefLocked() : -1;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::addRefLocked()
{
    s_class.assertHeld();
    trace("addRef()", " ", ">>>>>");
    const long count = ++m_nRefCount;
    trace("addRef()", " ", "<<<<<");
    return count;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::removeRef()
{
    const typename GuardedState::Locked guard = s_class.lock();
    return guard.locked() ? removeRefLocked() : -1;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::removeRefLocked()
{
    s_class.assertHeld();
    trace("removeRef()", " ", ">>>>>");
    const long count = --m_nRefCount;
    trace("removeRef()", " ", "<<<<<");
    return count;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::release(bool force)
{
    const typename GuardedState::Locked guard = s_class.lock();
    if (!guard.locked())
        return -1;
    // A creator torn down while the framework was calling it (it is kept
    // until that call returns, see zrSfwRetireCreator) releases nothing: the
    // class's adapter is another one now, or none.
    return held().pCurrent == this ? releaseLocked(force) : 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::releaseLocked(bool force)
{
    trace("release()", " ", ">>>>>");
    Creator* const current = held().pCurrent;
    if (!current)
        return 0;

    m_nRefCount = static_cast<int32_t>(current->removeRefLocked());
    if (m_nRefCount != 0 && !force) {
        trace("release()", " ", "<<<<<");
        return m_nRefCount;
    }

    teardownCurrent(true);  // possibly deletes this object
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::serviceCreated(const char* name)
{
    const typename GuardedState::Locked guard = s_class.lock();
    if (held().pCurrent && held().pCurrent->m_pAdapter)
        held().pCurrent->m_pAdapter->serviceCreated(name);
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::serviceRemoved(const char* name)
{
    const typename GuardedState::Locked guard = s_class.lock();
    if (held().pCurrent && held().pCurrent->m_pAdapter)
        held().pCurrent->m_pAdapter->serviceRemoved(name);
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::onAdapterShutdown()
{
    const typename GuardedState::Locked guard = s_class.lock();
    // As in release: a torn-down creator tells no adapter.
    if (held().pCurrent == this && held().pCurrent->m_pAdapter) {
        trace("onAdapterShutdown()", " ", ">>>>><<<<<");
        held().pCurrent->m_pAdapter->onAdapterShutdown();
    }
    return 0;
}

template <class T>
long ZrSfwHmiServiceAdapterCreator<T>::deleteAdapter()
{
    const typename GuardedState::Locked guard = s_class.lock();
    // As in release: a torn-down creator ends no adapter.
    if (held().pCurrent == this)
        teardownCurrent(false);
    return 0;
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::writeTrace(const Creator* current, const char* operation, const char* text,
                                                  const char* marker)
{
    char line[512];
    ACE_OS::snprintf(line, sizeof line, "%s::%s[%ld] %s %s ", current->m_sName.c_str(), operation,
                     static_cast<long>(current->m_nRefCount), text, marker);
    current->m_pAdapter->setTrace(line);
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::traceHandOut(const char* text, std::size_t n, std::size_t i,
                                                    T* const* holder)
{
    if (!traceOn())
        return;
    char values[512];
    ACE_OS::snprintf(values, sizeof values, "vec_size:%d i:%d 0x%" PRIxPTR " 0x%" PRIxPTR " ", static_cast<int>(n),
                     static_cast<int>(i), reinterpret_cast<std::uintptr_t>(*holder),
                     reinterpret_cast<std::uintptr_t>(holder));
    writeTrace(held().pCurrent, "release()", text, values);
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::releaseCurrent()
{
    if (held().pCurrent)
        held().pCurrent->releaseLocked(false);
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::teardownCurrent(bool byRelease)
{
    Creator* const current = held().pCurrent;
    if (!current)
        return;
    // fini may switch the channel: each line looks at it again.
    if (byRelease)
        trace("release()", "Call Adapter-fini()", ">>>>>");
    if (current->m_pAdapter)
        current->m_pAdapter->fini();
    if (byRelease) {
        trace("release()", "Call Adapter-fini()", "<<<<<");
        trace("release()", " ", "<<<<<");
        if (held().bManagerMode)
            clearHandOut();
    }
    delete current->m_pAdapter;
    current->m_pAdapter = nullptr;
    held().pCurrent = nullptr;
    // Deleted now, or once the framework's call into it has returned.
    zrSfwRetireCreator(current, [](ZrSfwSvcAdpRefCount* creator) { delete static_cast<Creator*>(creator); });
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::clearHandOut()
{
    const std::size_t n = held().handOut.size();
    for (std::size_t i = 0; i < n; ++i) {
        T** const holder = held().handOut[i];
        trace("release()", "Freed the gecachet Adapter:", "");
        traceHandOut("Before", n, i, holder);
        *holder = nullptr;
        traceHandOut("After  ", n, i, holder);
    }
    held().handOut.clear();
}

template <class T>
void ZrSfwHmiServiceAdapterCreator<T>::record(T** holder)
{
    const std::size_t capacity = held().handOut.capacity();
    // ACE_Vector::push_back does not look at a failed growth: grow first.
    if (held().handOut.size() == capacity && held().handOut.ACE_Array_Base<T**>::size(capacity * 2) != 0)
        return;
    held().handOut.push_back(holder);
}

#endif
