// The C entry points between the module zrtlcorvelservice and the code
// around it, and the kit that writes them for a plug-in:
//
//   1. the three entry points of a service implementation library, which a
//      service host's module looks up when it starts a service;
//   2. the four entry points of an adapter implementation library, which a
//      client's module looks up when it creates an adapter;
//   3. the module's client exports, which client code calls.
//
// A plug-in author writes typed C++ (a servant class, an adapter QObject
// class) and one macro, ZRTL_SERVICE_LIBRARY or ZRTL_ADAPTER_LIBRARY, which
// defines the entry points with their exact signatures. Entry points written
// by hand work as well; with this header included, a hand-written entry point
// of the wrong signature does not compile.
//
// Every entry point has C linkage and must not let an exception out; the
// generated ones catch everything.
#ifndef ZRTLCORVELSERVICE_ZRTLCORVELENTRYPOINTS_H
#define ZRTLCORVELSERVICE_ZRTLCORVELENTRYPOINTS_H

#include <zrorb/zrtao.h>

#include <QObject>
#include <QString>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

// Marks a function as exported from its library under its C name.
#define ZRTL_ENTRY_POINT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// 1. Service implementation library, lib<name>.so, started with "-lib <name>".
// The module calls these on the host's thread that runs start and fini.

// The servant to publish. Called by every start; the library keeps
// ownership (one count of the servant) and returns the same servant until
// deleteServiceInst. Null makes start fail.
typedef TAO_ServantBase* (*ZrTlGetInstOfServiceFn)();
// Optional: the service is about to be withdrawn; the object is still
// published. Called by fini before it unbinds the name.
typedef void (*ZrTlCloseServiceInstFn)();
// Optional: the object is unbound and deactivated; the library gives its
// count of the servant back with _remove_ref() (never delete: the POA may
// still hold a count while a last request finishes).
typedef void (*ZrTlDeleteServiceInstFn)();

// ---------------------------------------------------------------------------
// 2. Adapter implementation library, lib<service name>.so. The module calls
// these in this order, once per adapter it creates, on the client thread that
// asked for the adapter; the last two only when the first of them exists.

// Stores a new adapter object into *adapterObject (never null), or leaves it
// null. The module owns the object and deletes it when the adapter goes.
typedef void (*ZrTlGetAdapterObjectFn)(QObject** adapterObject);
// Optional, called right before setCorbaObj: the object name (Latin-1,
// never null, valid during the call) that setCorbaObj's reference was
// resolved by, so that the library can look it up again when the service
// moves (see ZrTlKit::ServiceReference).
typedef void (*ZrTlSetCorbaObjNameFn)(const char* name);
// *obj (obj never null) is the published object's reference, or null when
// the object name did not resolve. The module releases *obj after the call:
// duplicate what you keep, or take it over by setting *obj to null.
typedef void (*ZrTlSetCorbaObjFn)(CORBA::Object** obj);
// Optional: stores a callback servant into *servant (never null, *servant
// null on entry), or leaves it null. The module activates it as a transient
// object; the library keeps its own count.
typedef void (*ZrTlGetCallBackServantFn)(TAO_ServantBase** servant);
// Optional: the callback's reference, null when it was not activated. The
// library owns it and releases it.
typedef void (*ZrTlSetCorbaCallbackObjFn)(CORBA::Object* obj);

// ---------------------------------------------------------------------------
// 3. The module's client exports, for client code that loads the module with
// QLibrary. A program that links the module instead defines
// ZRTL_CLIENT_EXPORTS (the CMake target ZrSfw::zrtlcorvelservice and
// zrtlcorvelservice.pc do) and calls them by name. Each successful
// getAdapterObject is balanced by one releaseAdapterObject.

// Stores the adapter object of the service's adapter (owned by the adapter;
// null when there is none) and returns 0, or a negative code: -1 the service
// name has no instance class (the eleventh distinct name and later), a lock
// not taken, or no ORB manager; 0x80800004 no memory, 0x80800010 the class
// lock not taken, 0x80800020 creation refused; 0x80000808 or 0x80000809 the
// adapter's init caught a CORBA system or other exception.
typedef long (*ZrTlGetAdapterObjectExport)(QObject*& adapterObject, const QString& objectName,
                                           const QString& serviceName);
// Gives one reference of the service's adapter back; the adapter and its
// object go with the last one. 0, or -1 for a name without instance class or
// a lock not taken.
typedef long (*ZrTlReleaseAdapterObjectExport)(const QString& serviceName);
// Activates `servant` as a transient object through the service's adapter
// (made for the call, with an empty object name, when there is none);
// `obj` receives its reference (nil on failure, which the module traces).
// Returns the result of the closing release, or, when no adapter could be
// had, getAdapterObject's negative code with nothing activated.
typedef long (*ZrTlActivateTransientObjectExport)(TAO_ServantBase* servant, CORBA::Object*& obj,
                                                  const QString& serviceName);
// Deactivates the transient object `obj` in the same way.
typedef long (*ZrTlDeactivateTransientObjectExport)(CORBA::Object* obj, const QString& serviceName);

// ---------------------------------------------------------------------------
// 4. The plug-in record, which the kit's macros define in every library they
// are used in: one line of text, exported under the C name zrtlPluginRecord,
//   "zrtl plug-in record: kit <major>.<minor>, <kind>"
// <kind> being "service", "adapter with callback" or "adapter without
// callback". The module reads it after loading a library and before calling
// any entry point: a library whose record names another major kit version is
// refused with that cause. A library without record (entry points written by
// hand) is used as it is; zrsfwcheck says that their signatures cannot be
// checked. zrTlReadPluginRecord reads one.
#define ZRTL_KIT_VERSION_MAJOR 1
#define ZRTL_KIT_VERSION_MINOR 0
#define ZRTL_KIT_STRINGIFY_(x) #x
#define ZRTL_KIT_RECORD_(major, minor, kind) \
    "zrtl plug-in record: kit " ZRTL_KIT_STRINGIFY_(major) "." ZRTL_KIT_STRINGIFY_(minor) ", " kind

// A plug-in record as zrTlReadPluginRecord read it.
struct ZrTlPluginRecord {
    bool valid = false;    // the text is a plug-in record; the rest is meaningless otherwise
    int major = 0;         // the kit version the library was made with
    int minor = 0;
    const char* kind = ""; // "service", "adapter with callback" or "adapter without callback"
};

// Reads the record at `text` (a library's zrtlPluginRecord), looking at no
// more than its first 200 bytes: valid only for a line of exactly the form
// above. Null or any other text gives an invalid record. Any thread.
inline ZrTlPluginRecord zrTlReadPluginRecord(const char* text)
{
    static const char* const kinds[] = {"service", "adapter with callback", "adapter without callback"};
    ZrTlPluginRecord record;
    const std::size_t kLimit = 200;
    if (!text || ::strnlen(text, kLimit) == kLimit)
        return record;
    int major = 0, minor = 0, consumed = -1;
    if (std::sscanf(text, "zrtl plug-in record: kit %d.%d, %n", &major, &minor, &consumed) != 2 || consumed < 0)
        return record;
    for (const char* kind : kinds) {
        if (std::strcmp(text + consumed, kind) == 0) {
            record.valid = true;
            record.major = major;
            record.minor = minor;
            record.kind = kind;
        }
    }
    return record;
}

// The declarations, so that a definition of another signature is a compile
// error, and so that a definition written by hand is exported also from a
// library built with hidden visibility. The adapter library's
// getAdapterObject and the client export of the same C name cannot meet in
// one program part: a plug-in sees the first, a client linking the module
// the second.
#pragma GCC visibility push(default)
extern "C" {
extern const char zrtlPluginRecord[];
TAO_ServantBase* getInstOfService();
void closeServiceInst();
void deleteServiceInst();
#ifdef ZRTL_CLIENT_EXPORTS
long getAdapterObject(QObject*& adapterObject, const QString& objectName, const QString& serviceName);
long releaseAdapterObject(const QString& serviceName);
long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj, const QString& serviceName);
long deactivateTransientObject(CORBA::Object* obj, const QString& serviceName);
#else
void getAdapterObject(QObject** adapterObject);
void setCorbaObjName(const char* name);
void setCorbaObj(CORBA::Object** obj);
void getCallBackServant(TAO_ServantBase** servant);
void setCorbaCallbackObj(CORBA::Object* obj);
#endif
}
#pragma GCC visibility pop

// ---------------------------------------------------------------------------
// The kit.

namespace ZrTlKit {

// True when T has a member named `closeServiceInst`.
template <class T, class = void>
struct HasClose : std::false_type {};
template <class T>
struct HasClose<T, std::void_t<decltype(&T::closeServiceInst)>> : std::true_type {};

// True when T has a member named `setCorbaObjName`.
template <class T, class = void>
struct HasSetName : std::false_type {};
template <class T>
struct HasSetName<T, std::void_t<decltype(&T::setCorbaObjName)>> : std::true_type {};

// The entry points of a service library whose servant is `Servant`: a class
// derived from a POA_ skeleton, default constructible, that may declare
//   void closeServiceInst();   // the service is about to be withdrawn
// One servant at a time: created by the first getInstOfService, given back
// with _remove_ref by deleteServiceInst; the next start makes a new one.
// Any thread may call.
// `Library` is a type of the library's own, declared in an unnamed namespace
// by the macro (ZRTL_KIT_LIBRARY_TAG_): it gives every library its own
// instantiation, so that the servant and its lock below have internal
// linkage. Two libraries whose servant classes share a name (a copy of a
// library, or two authors' classes) keep one servant each.
template <class Servant, class Library>
class ServiceLibrary {
    static_assert(std::is_base_of<TAO_ServantBase, Servant>::value,
                  "ZRTL_SERVICE_LIBRARY: the servant class must derive from a POA_ skeleton (TAO_ServantBase)");
    static_assert(std::is_default_constructible<Servant>::value,
                  "ZRTL_SERVICE_LIBRARY: the servant class needs a default constructor");

public:
    static TAO_ServantBase* getInstOfService() noexcept
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (!instance()) {
            try {
                instance() = new Servant;
            } catch (...) {
                instance() = nullptr;
            }
        }
        return instance();
    }

    static void closeServiceInst() noexcept
    {
        Servant* servant;
        {
            std::lock_guard<std::mutex> lock(mutex());
            servant = instance();
            // A count of our own, so that a deleteServiceInst meanwhile
            // cannot free it.
            if (servant)
                servant->_add_ref();
        }
        if (!servant)
            return;
        close(*servant, HasClose<Servant>());
        servant->_remove_ref();
    }

    static void deleteServiceInst() noexcept
    {
        Servant* servant;
        {
            std::lock_guard<std::mutex> lock(mutex());
            servant = instance();
            instance() = nullptr;
        }
        if (servant)
            servant->_remove_ref();
    }

private:
    static void close(Servant&, std::false_type) {}
    static void close(Servant& servant, std::true_type)
    {
        static_assert(std::is_convertible<decltype(&Servant::closeServiceInst), void (Servant::*)()>::value,
                      "ZRTL_SERVICE_LIBRARY: the servant's closeServiceInst must be void closeServiceInst()");
        try {
            servant.closeServiceInst();
        } catch (...) {
        }
    }

    // The one servant, or null; guarded by mutex().
    static Servant*& instance()
    {
        static Servant* s_pInstance = nullptr;
        return s_pInstance;
    }
    static std::mutex& mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
};

// No callback servant: the adapter library exports no getCallBackServant.
struct NoCallback;

// The entry points of an adapter library whose adapter object is `Adapter`:
// a QObject class, default constructible, that may declare
//   void setCorbaObjName(const char* name);
//       the object name setCorbaObj's reference was resolved by, valid
//       during the call (see ZrTlKit::ServiceReference);
// and declares
//   void setCorbaObj(CORBA::Object_ptr obj);
//       the service's reference, nil when the name did not resolve; the
//       caller keeps it, so _narrow or _duplicate what you keep;
// and, with a callback servant class `Callback` (derived from a POA_
// skeleton),
//   Callback* getCallBackServant();
//       the callback servant, or null; the adapter object keeps its count
//       (see ZrTlKit::CallbackServant);
//   void setCorbaCallbackObj(CORBA::Object_ptr obj);
//       the callback's reference, nil when it was not activated; the caller
//       keeps it, so _narrow or _duplicate what you keep.
// The adapter object of a creation is the one its getAdapterObject made; the
// three calls after it go to that object, on the same thread.
// `Library` as for ServiceLibrary: the current adapter and its lock are the
// library's own.
template <class Adapter, class Callback, class Library>
class AdapterLibrary {
    static_assert(std::is_base_of<QObject, Adapter>::value,
                  "ZRTL_ADAPTER_LIBRARY: the adapter class must derive from QObject");
    static_assert(std::is_default_constructible<Adapter>::value,
                  "ZRTL_ADAPTER_LIBRARY: the adapter class needs a default constructor");
    static_assert(std::is_convertible<decltype(&Adapter::setCorbaObj), void (Adapter::*)(CORBA::Object_ptr)>::value,
                  "ZRTL_ADAPTER_LIBRARY: the adapter class needs void setCorbaObj(CORBA::Object_ptr)");

public:
    static void getAdapterObject(QObject** adapterObject) noexcept
    {
        if (!adapterObject)
            return;
        Adapter* adapter = nullptr;
        try {
            adapter = new Adapter;
            // Forgotten when deleted, so that no later call reaches it.
            QObject::connect(adapter, &QObject::destroyed, [adapter]() {
                std::lock_guard<std::mutex> lock(mutex());
                if (current() == adapter)
                    current() = nullptr;
            });
        } catch (...) {
            delete adapter;
            adapter = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(mutex());
            current() = adapter;
        }
        *adapterObject = adapter;
    }

    static void setCorbaObjName(const char* name) noexcept
    {
        Adapter* adapter = currentAdapter();
        if (adapter && name)
            setName(*adapter, name, HasSetName<Adapter>());
    }

    static void setCorbaObj(CORBA::Object** obj) noexcept
    {
        Adapter* adapter = currentAdapter();
        if (!adapter)
            return;
        try {
            adapter->setCorbaObj(obj ? *obj : CORBA::Object::_nil());
        } catch (...) {
        }
    }

    static void getCallBackServant(TAO_ServantBase** servant) noexcept
    {
        static_assert(std::is_base_of<TAO_ServantBase, Callback>::value,
                      "ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK: the callback class must derive from a POA_ skeleton "
                      "(TAO_ServantBase)");
        static_assert(std::is_convertible<decltype(&Adapter::getCallBackServant), Callback* (Adapter::*)()>::value,
                      "ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK: the adapter class needs Callback* getCallBackServant()");
        Adapter* adapter = currentAdapter();
        if (!servant || !adapter)
            return;
        try {
            *servant = adapter->getCallBackServant();
        } catch (...) {
        }
    }

    static void setCorbaCallbackObj(CORBA::Object* obj) noexcept
    {
        static_assert(std::is_convertible<decltype(&Adapter::setCorbaCallbackObj),
                                          void (Adapter::*)(CORBA::Object_ptr)>::value,
                      "ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK: the adapter class needs void "
                      "setCorbaCallbackObj(CORBA::Object_ptr)");
        // The count handed in is the library's: given back on every way out.
        CORBA::Object_var ref = obj ? obj : CORBA::Object::_nil();
        Adapter* adapter = currentAdapter();
        if (!adapter)
            return;
        try {
            adapter->setCorbaCallbackObj(ref.in());
        } catch (...) {
        }
    }

private:
    static void setName(Adapter&, const char*, std::false_type) {}
    static void setName(Adapter& adapter, const char* name, std::true_type)
    {
        static_assert(std::is_convertible<decltype(&Adapter::setCorbaObjName), void (Adapter::*)(const char*)>::value,
                      "ZRTL_ADAPTER_LIBRARY: the adapter's setCorbaObjName must be void setCorbaObjName(const char*)");
        try {
            adapter.setCorbaObjName(name);
        } catch (...) {
        }
    }

    // The adapter object of the creation under way; guarded by mutex().
    static Adapter*& current()
    {
        static Adapter* s_pCurrent = nullptr;
        return s_pCurrent;
    }
    static std::mutex& mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static Adapter* currentAdapter()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return current();
    }
};

// A callback servant an adapter object owns: created on the first get(), one
// count held; the destructor deactivates it, if it was activated (reference
// given to activated()), and gives the count back. Used by one thread at a
// time, like the adapter object it belongs to.
template <class Servant>
class CallbackServant {
public:
    CallbackServant() = default;
    CallbackServant(const CallbackServant&) = delete;
    CallbackServant& operator=(const CallbackServant&) = delete;
    ~CallbackServant()
    {
        if (!m_pServant)
            return;
        if (!CORBA::is_nil(m_ref)) {
            try {
                // The module activated it in the servant's default POA;
                // nobody else deactivates it.
                PortableServer::POA_var poa = m_pServant->_default_POA();
                PortableServer::ObjectId_var id = poa->reference_to_id(m_ref);
                poa->deactivate_object(id);
            } catch (const CORBA::Exception&) {
                // Not active any more, or the ORB is shut down already.
            }
        }
        // Reference counted: the POA may still hold a count for a call under
        // way, which ends before the servant goes.
        m_pServant->_remove_ref();
    }

    // The servant, created with `args` on the first call; null when it
    // cannot be created.
    template <class... Args>
    Servant* get(Args&&... args)
    {
        if (!m_pServant) {
            try {
                m_pServant = new Servant(std::forward<Args>(args)...);
            } catch (...) {
                m_pServant = nullptr;
            }
        }
        return m_pServant;
    }
    // The servant, or null before get().
    Servant* servant() const { return m_pServant; }
    // Notes the reference the servant was activated under, keeping a
    // duplicate for the deactivation, and returns it (the caller does not
    // own it). The module activates the callback only when the object name
    // resolved: for nil, the servant is activated here, in its default POA
    // as the module does, so that the adapter object can subscribe it once
    // its service is found. Nil only without a servant, or when that
    // activation fails too.
    CORBA::Object_ptr activated(CORBA::Object_ptr ref)
    {
        m_ref = CORBA::Object::_duplicate(ref);
        if (CORBA::is_nil(m_ref) && m_pServant) {
            try {
                PortableServer::POA_var poa = m_pServant->_default_POA();
                PortableServer::ObjectId_var id = poa->activate_object(m_pServant);
                m_ref = poa->id_to_reference(id.in());
            } catch (const CORBA::Exception&) {
                // No ORB, or no POA to activate in: no callback.
            }
        }
        return m_ref.in();
    }

private:
    Servant* m_pServant = nullptr;  // one count owned, or null
    CORBA::Object_var m_ref;        // nil until activated
};

}  // namespace ZrTlKit

// The type that makes the kit's storage a library's own: declared anew in an
// unnamed namespace by each macro (a repeated declaration is harmless).
#define ZRTL_KIT_LIBRARY_TAG_ \
    namespace {               \
    struct ZrTlKitLibraryTag_; \
    }

// The library's plug-in record of `kind` (see section 4 above).
#define ZRTL_KIT_PLUGIN_RECORD_(kind) \
    extern "C" __attribute__((visibility("default"), used)) const char zrtlPluginRecord[] = \
        ZRTL_KIT_RECORD_(ZRTL_KIT_VERSION_MAJOR, ZRTL_KIT_VERSION_MINOR, kind);

// Defines the three entry points of a service library for `Servant` (see
// ZrTlKit::ServiceLibrary). Write it once, at file scope, in one source file.
#define ZRTL_SERVICE_LIBRARY(Servant)                                                                    \
    ZRTL_KIT_LIBRARY_TAG_                                                                                \
    ZRTL_KIT_PLUGIN_RECORD_("service")                                                                   \
    ZRTL_ENTRY_POINT TAO_ServantBase* getInstOfService()                                                 \
    {                                                                                                    \
        return ZrTlKit::ServiceLibrary<Servant, ZrTlKitLibraryTag_>::getInstOfService();                \
    }                                                                                                    \
    ZRTL_ENTRY_POINT void closeServiceInst() { ZrTlKit::ServiceLibrary<Servant, ZrTlKitLibraryTag_>::closeServiceInst(); } \
    ZRTL_ENTRY_POINT void deleteServiceInst() { ZrTlKit::ServiceLibrary<Servant, ZrTlKitLibraryTag_>::deleteServiceInst(); }

// getAdapterObject, setCorbaObjName and setCorbaObj of an adapter library
// for `Adapter` with `Callback` (ZrTlKit::NoCallback: none), and its plug-in
// record of `kind`; the two macros below use it.
#define ZRTL_ADAPTER_OBJECT_ENTRY_POINTS_(Adapter, Callback, kind)                                        \
    ZRTL_KIT_LIBRARY_TAG_                                                                                 \
    ZRTL_KIT_PLUGIN_RECORD_(kind)                                                                         \
    ZRTL_ENTRY_POINT void getAdapterObject(QObject** adapterObject)                                       \
    {                                                                                                     \
        ZrTlKit::AdapterLibrary<Adapter, Callback, ZrTlKitLibraryTag_>::getAdapterObject(adapterObject);                      \
    }                                                                                                     \
    ZRTL_ENTRY_POINT void setCorbaObjName(const char* name)                                               \
    {                                                                                                     \
        ZrTlKit::AdapterLibrary<Adapter, Callback, ZrTlKitLibraryTag_>::setCorbaObjName(name);            \
    }                                                                                                     \
    ZRTL_ENTRY_POINT void setCorbaObj(CORBA::Object** obj)                                                \
    {                                                                                                     \
        ZrTlKit::AdapterLibrary<Adapter, Callback, ZrTlKitLibraryTag_>::setCorbaObj(obj);                 \
    }

// Defines getAdapterObject, setCorbaObjName and setCorbaObj of an adapter library for
// `Adapter`, without callback (see ZrTlKit::AdapterLibrary).
#define ZRTL_ADAPTER_LIBRARY(Adapter) \
    ZRTL_ADAPTER_OBJECT_ENTRY_POINTS_(Adapter, ZrTlKit::NoCallback, "adapter without callback")

// Defines the four entry points of an adapter library for `Adapter` with the
// callback servant class `Callback` (see ZrTlKit::AdapterLibrary).
#define ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(Adapter, Callback)                                             \
    ZRTL_ADAPTER_OBJECT_ENTRY_POINTS_(Adapter, Callback, "adapter with callback")                         \
    ZRTL_ENTRY_POINT void getCallBackServant(TAO_ServantBase** servant)                                   \
    {                                                                                                     \
        ZrTlKit::AdapterLibrary<Adapter, Callback, ZrTlKitLibraryTag_>::getCallBackServant(servant);                          \
    }                                                                                                     \
    ZRTL_ENTRY_POINT void setCorbaCallbackObj(CORBA::Object* obj)                                         \
    {                                                                                                     \
        ZrTlKit::AdapterLibrary<Adapter, Callback, ZrTlKitLibraryTag_>::setCorbaCallbackObj(obj);                             \
    }

#endif
