#include "zrtlcorvelsvcadapter.h"

#include "zrtlcorvelsvcadapterimpl.h"
#include "zrtlcorveltrc.h"

#include <zrsfw/zrsfwguarded.h>

#include <ace/Thread_Mutex.h>

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <functional>
#include <memory>


#define ZRTL_INSTANTIATE_ADAPTER_CREATOR(N) template class ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst##N>;
ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_INSTANTIATE_ADAPTER_CREATOR)
#undef ZRTL_INSTANTIATE_ADAPTER_CREATOR

ZrTlCorvelSvcAdapter::ZrTlCorvelSvcAdapter(QObject* parent) : QObject(parent) {}

ZrTlCorvelSvcAdapter::~ZrTlCorvelSvcAdapter() = default;

namespace {

// Every service name once, in the order of its first request; a name's
// position selects its instance class. Its lock, the registry lock, also
// serialises every creation and release made through the registry, and is
// taken before any class lock.
typedef ZrSfwGuarded<QStringList, ACE_Thread_Mutex> ServiceNames;
ServiceNames s_serviceNames;

// A text as zero-terminated Latin-1, in a buffer of its own that lives as
// long as the object: its length in UTF-16 code units plus the terminating
// zero, each code unit converted as QString::toLatin1 converts it (above
// 0xff it becomes '?'). Short texts, service and object names as a rule,
// stay on the stack; longer ones go to the heap.
class Latin1Text {
public:
    explicit Latin1Text(const QString& text) : m_nLength(text.length())
    {
        char* const out = allocate();
        toLatin1(reinterpret_cast<const ushort*>(text.constData()), m_nLength, out);
        out[m_nLength] = '\0';
    }
    // A second buffer with the same text.
    Latin1Text(const Latin1Text& other) : m_nLength(other.m_nLength)
    {
        std::memcpy(allocate(), other.m_pData, static_cast<std::size_t>(m_nLength) + 1);
    }
    Latin1Text& operator=(const Latin1Text&) = delete;

    char* data() { return m_pData; }

private:
    // Converts `length` code units into as many bytes. A plain loop the
    // compiler vectorises.
    static void toLatin1(const ushort* units, int length, char* out)
    {
        for (int i = 0; i < length; ++i) {
            const ushort unit = units[i];
            out[i] = static_cast<char>(unit > 0xff ? '?' : unit);
        }
    }

    // The buffer for m_nLength + 1 bytes.
    char* allocate()
    {
        if (m_nLength >= static_cast<int>(sizeof m_local)) {
            m_pHeap.reset(new char[static_cast<std::size_t>(m_nLength) + 1]);
            m_pData = m_pHeap.get();
        }
        return m_pData;
    }

    int m_nLength;
    std::unique_ptr<char[]> m_pHeap;  // only for texts that do not fit m_local
    char* m_pData = m_local;
    // Last, so that a write past its end leaves the object, where the
    // address sanitizer sees it, instead of landing in another member.
    char m_local[128];
};

// Runs a creator's creation step with the creation's arguments: the service
// name as Latin-1 text, and the argument vector of the object name and the
// service name, 2 entries. They belong to this call: the creator and the
// adapter copy what they keep. The name text is a buffer of its own, apart
// from the vector the adapter's init may write into.
long createWithArguments(const QString& objectName, const QString& serviceName, ZrTlCreateStep create)
{
    Latin1Text objectText(objectName);
    Latin1Text serviceText(serviceName);
    Latin1Text nameText(serviceText);
    char* argv[] = {objectText.data(), serviceText.data()};
    return create(nameText.data(), 2, argv);
}

// The creation and the release step of one instance class. The registry's
// adapter variable is a local of its caller, so the creator must not record
// it (ZrTlAdapterHolder::EndsWithCall). `adapterObject`, when not null,
// receives the adapter object as the creator reads it under its class lock.
// The argument texts are made only when the class has no adapter.
template <class T>
long createAdapter(ZrTlCorvelSvcAdapterImpl*& adapter, QObject** adapterObject, const QString& objectName,
                   const QString& serviceName)
{
    T* pAdapter = nullptr;
    const long result = ZrSfwHmiServiceAdapterCreator<T>::createObjectWith(
        pAdapter, [&](ZrTlCreateStep create) { return createWithArguments(objectName, serviceName, create); },
        ZrTlAdapterHolder::EndsWithCall, adapterObject);
    adapter = pAdapter;
    return result;
}

template <class T>
long destroyAdapter()
{
    return ZrSfwHmiServiceAdapterCreator<T>::destroyObject();
}

// A use of the adapter `adapter` of a call, under the class lock.
typedef std::function<void(ZrTlCorvelSvcAdapterImpl&)> AdapterUse;

template <class T>
bool useAdapter(const ZrTlCorvelSvcAdapterImpl* adapter, const AdapterUse& use)
{
    // Never cast down: the adapter may have been ended meanwhile.
    return ZrSfwHmiServiceAdapterCreator<T>::useObject(adapter, [&](T& current) { use(current); });
}

struct InstanceClass {
    long (*create)(ZrTlCorvelSvcAdapterImpl*& adapter, QObject** adapterObject, const QString& objectName,
                   const QString& serviceName);
    long (*destroy)();
    bool (*use)(const ZrTlCorvelSvcAdapterImpl* adapter, const AdapterUse& use);
};

// Position N-1 of the service name list selects entry N-1, instance class N.
#define ZRTL_INSTANCE_CLASS_ENTRY(N) \
    {&createAdapter<ZrTlCorvelSvcAdapterInst##N>, &destroyAdapter<ZrTlCorvelSvcAdapterInst##N>, \
     &useAdapter<ZrTlCorvelSvcAdapterInst##N>},
const InstanceClass kInstanceClasses[] = {ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_INSTANCE_CLASS_ENTRY)};
#undef ZRTL_INSTANCE_CLASS_ENTRY
const int kInstanceClassCount = static_cast<int>(sizeof kInstanceClasses / sizeof kInstanceClasses[0]);

// The position of `serviceName` in the list, or -1: the first entry equal to
// it in every UTF-16 code unit, as QString's == compares. In place: the
// lengths first, then the code units, with no call into Qt for each entry.
int positionOf(const QStringList& serviceNames, const QString& serviceName)
{
    const int length = serviceName.size();
    const QChar* const units = serviceName.constData();
    const int count = serviceNames.size();
    for (int position = 0; position < count; ++position) {
        const QString& entry = serviceNames.at(position);
        if (entry.size() == length &&
            (entry.constData() == units ||
             std::memcmp(entry.constData(), units, static_cast<std::size_t>(length) * sizeof(QChar)) == 0))
            return position;
    }
    return -1;
}

// The instance class of a listed name, or null.
const InstanceClass* instanceClassOf(const QStringList& serviceNames, const QString& serviceName)
{
    const int position = positionOf(serviceNames, serviceName);
    return position >= 0 && position < kInstanceClassCount ? &kInstanceClasses[position] : nullptr;
}

// getAdapterPointer; with `adapterObject` not null, that also receives the
// adapter object, null without adapter.
long getAdapter(ZrTlCorvelSvcAdapterImpl*& adapter, QObject** adapterObject, const QString& objectName,
                const QString& serviceName)
{
    ZRTL_TRACE(kTrcAdapterRegistry, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("getAdapterPointer %1").arg(serviceName));
    const ServiceNames::Locked names = s_serviceNames.lock();
    if (!names.locked())
        return -1;

    // One search: a name not found is appended, at the position it then has.
    int position = positionOf(*names, serviceName);
    if (position < 0) {
        names->append(serviceName);
        position = names->size() - 1;
        ZRTL_TRACE(kTrcAdapterRegistry, ZRTL_SRC_SVCADAPTER, "%s",
                   QStringLiteral("Add %1 for %2").arg(serviceName, objectName));
    }
    if (position >= kInstanceClassCount)
        return -1;
    return kInstanceClasses[position].create(adapter, adapterObject, objectName, serviceName);
}

}  // namespace

long getAdapterPointer(ZrTlCorvelSvcAdapterImpl*& adapter, const QString& objectName, const QString& serviceName)
{
    return getAdapter(adapter, nullptr, objectName, serviceName);
}

long releaseAdapterPointer(const QString& serviceName)
{
    ZRTL_TRACE(kTrcAdapterRegistry, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("releaseAdapterPointer %1").arg(serviceName));
    const ServiceNames::Locked names = s_serviceNames.lock();
    if (!names.locked())
        return -1;
    const InstanceClass* const instanceClass = instanceClassOf(*names, serviceName);
    return instanceClass ? instanceClass->destroy() : -1;
}

namespace {

// Runs `use` on the adapter of `serviceName`, held by a reference of its own
// for the time of the call (an adapter made for it gets an empty object
// name), and returns the result of giving that reference back. `use` runs
// outside the registry lock but under the class lock, and only while the
// adapter is the one obtained: the reference keeps a plain release from
// ending it, the class lock a forced one (the adapter manager's shutdown on
// another thread). An adapter a forced release ended meanwhile took the
// reference with it: nothing is used or given back, and the result is 0.
// Without an adapter no reference was taken, so none may be given back (the
// release would drop somebody else's): getAdapterPointer's negative result,
// or -1.
long withAdapter(const QString& serviceName, const AdapterUse& use)
{
    ZrTlCorvelSvcAdapterImpl* pAdapter = nullptr;
    const long result = getAdapterPointer(pAdapter, QString(), serviceName);
    if (!pAdapter)
        return result < 0 ? result : -1;
    const InstanceClass* instanceClass;
    {
        const ServiceNames::Locked names = s_serviceNames.lock();
        instanceClass = names.locked() ? instanceClassOf(*names, serviceName) : nullptr;
    }
    if (!instanceClass || !instanceClass->use(pAdapter, use))
        return 0;
    return releaseAdapterPointer(serviceName);
}

}  // namespace

extern "C" {

// The adapter object is read by the creator under its class lock, never
// from the adapter afterwards: by then the framework may have ended it.
long getAdapterObject(QObject*& adapterObject, const QString& objectName, const QString& serviceName)
{
    ZrTlCorvelSvcAdapterImpl* pAdapter = nullptr;
    adapterObject = nullptr;
    return getAdapter(pAdapter, &adapterObject, objectName, serviceName);
}

long releaseAdapterObject(const QString& serviceName)
{
    return releaseAdapterPointer(serviceName);
}

long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj, const QString& serviceName)
{
    return withAdapter(serviceName,
                       [&](ZrTlCorvelSvcAdapterImpl& adapter) { adapter.activateTransientObject(servant, obj); });
}

long deactivateTransientObject(CORBA::Object* obj, const QString& serviceName)
{
    return withAdapter(serviceName, [&](ZrTlCorvelSvcAdapterImpl& adapter) { adapter.deactivateTransientObject(obj); });
}

}  // extern "C"
