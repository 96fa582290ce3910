/*
 * Loads an adapter module, then drives the objects it hands out by text commands and turns the
 * outcome into an answer line with a failure flag. The exports found by loadAdapterModule go into
 * the session, whose get stores the object under its service name. Later call, prop and methods
 * look it up there through objectFor, so without an earlier successful get they answer with an
 * error. Words become typed values and values become text through the meta helpers. After a call
 * or a property access the object's lastError is consulted, and a text there turns the answer into
 * a failure.
 */
#include "zrsfwclientsession.h"

#include "zrsfwclientmeta.h"

#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>

#include <QLibrary>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QVariant>

#include <cstdint>

namespace zrclient {

namespace {

// The adapter object's lastError, when it has one and it is not empty.
QString lastError(const QObject& object)
{
    // An object without this property gives an invalid QVariant, whose text is empty, so callers
    // need only test isEmpty().
    return object.property("lastError").toString();
}

Answer failure(const QString& line)
{
    return {line, true};
}

}  // namespace

QString loadAdapterModule(const QString& path, ModuleExports& exports)
{
    // A file cut short would kill the process inside the loader (SIGBUS), so
    // it is refused before it is loaded.
    const QString cutShort = zrHmiCutShortReason(path);
    if (!cutShort.isEmpty())
        return QStringLiteral("cannot load %1: %2").arg(path, cutShort);
    // Destroying a QLibrary does not unload it: the module stays loaded for
    // the life of the process.
    QLibrary module(path);
    if (!module.load())
        return QStringLiteral("cannot load %1: %2").arg(path, zrHmiReadableLoaderText(module.errorString()));
    // Both pointers are set before the exports are checked, so after a "has no" answer one of them
    // may be null and the other not. Callers must go by the returned text, not by the pointers.
    exports.get = reinterpret_cast<ZrTlGetAdapterObjectExport>(module.resolve("getAdapterObject"));
    exports.release = reinterpret_cast<ZrTlReleaseAdapterObjectExport>(module.resolve("releaseAdapterObject"));
    // Only the first two are called; a module without the others is no
    // complete module all the same.
    for (const char* name : {"getAdapterObject", "releaseAdapterObject", "activateTransientObject",
                             "deactivateTransientObject"}) {
        if (!module.resolve(name))
            return QStringLiteral("%1 has no %2").arg(path, QLatin1String(name));
    }
    return QString();
}

long long result32(long result)
{
    // Where long has 64 bits, 2155872288 (0x80800020) and -2139095008 share their low 32 bits, so
    // both come out as -2139095008. The steps through unsigned types drop the upper bits without
    // signed overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(result)));
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

Answer AdapterSession::get(const QString& service, const QString& objectName, QStringList& causes)
{
    QObject* object = nullptr;
    zrHmiTakeLoadCauses();  // only what this get notes
    const long result = m_exports.get(object, objectName, service);
    // Also with an adapter object: one whose object name did not resolve
    // fails at its first call.
    causes = zrHmiTakeLoadCauses();
    // A second get for the same service replaces the entry, while a failed one leaves the earlier
    // object in place and usable.
    if (result >= 0 && object)
        m_objects.insert(service, object);
    return {QStringLiteral("get %1 %2")
                .arg(result32(result))
                .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("null")),
            result < 0 || !object};
}

Answer AdapterSession::release(const QString& service)
{
    const long result = m_exports.release(service);
    // The last release deletes the adapter object; the guarded pointer
    // notices, and the session forgets it.
    auto it = m_objects.find(service);
    // While other references keep the object alive the entry stays, so call and prop still work
    // after this release.
    if (it != m_objects.end() && it.value().isNull())
        m_objects.erase(it);
    return {QStringLiteral("release %1").arg(result32(result)), result < 0};
}

QObject* AdapterSession::objectFor(const char* command, const QString& service, Answer& answer) const
{
    QObject* object = m_objects.value(service);
    // A service never got and an object since deleted both give null here, hence the same answer.
    // On success `answer` is left untouched.
    if (!object)
        answer = failure(QStringLiteral("%1 error no adapter object for %2")
                             .arg(QLatin1String(command), service.left(kMaxEcho)));
    return object;
}

Answer AdapterSession::call(const QString& service, const QString& method, const QStringList& args)
{
    Answer answer;
    QObject* object = objectFor("call", service, answer);
    if (!object)
        return answer;
    // Tested before the overloads are searched, so eleven words are told about the limit rather
    // than about a missing overload.
    if (args.size() > kMaxArgs)
        return failure(QStringLiteral("call error at most %1 arguments").arg(kMaxArgs));
    QVariantList values;
    QString why;
    const QMetaMethod target = chooseMethod(*object, method, args, values, why);
    if (!target.isValid())
        return failure(QStringLiteral("call error %1").arg(oneLine(why)));
    QVariant result;
    if (!invokeMethod(*object, target, values, result))
        return failure(QStringLiteral("call error %1 could not be invoked (it returns %2)")
                           .arg(method, QString::fromLatin1(target.typeName())));
    // The method has already run at this point: an error text discards its return value but not
    // its effects.
    const QString error = lastError(*object);
    if (!error.isEmpty())
        return failure(QStringLiteral("call error %1").arg(oneLine(error)));
    bool shown = true;
    // A void method leaves `result` invalid. It is answered with an empty text instead of going to
    // valueText, where it could count as a value that cannot be shown.
    const QString text = result.isValid() ? valueText(result, &shown) : QString();
    if (!shown)
        return failure(QStringLiteral("call error %1 returns %2, which the shell cannot show")
                           .arg(method, QString::fromLatin1(target.typeName())));
    return {QStringLiteral("call %1").arg(oneLine(text))};
}

Answer AdapterSession::prop(const QString& service, const QString& name, const QString& value, bool write)
{
    Answer answer;
    QObject* object = objectFor("prop", service, answer);
    if (!object)
        return answer;
    const QMetaObject* meta = object->metaObject();
    // Finds declared properties, inherited ones included, but not dynamic ones set at run time.
    const int index = meta->indexOfProperty(name.toUtf8().constData());
    if (index < 0)
        return failure(QStringLiteral("prop error %1 has no property %2")
                           .arg(QString::fromLatin1(meta->className()), name.left(kMaxEcho)));
    const QMetaProperty property = meta->property(index);
    // After a successful write control goes on to the read below, so the answer shows what the
    // object now holds, not the word that was given.
    if (write && !writeProperty(*object, property, value, answer))
        return answer;
    const QVariant current = property.read(object);
    // Asked after the read, because a getter may itself set the error. For lastError itself the
    // text is the value wanted, and without this exception a non-empty one could never be shown as
    // a plain answer.
    const QString error = name == QLatin1String("lastError") ? QString() : lastError(*object);
    bool shown = true;
    const QString text = valueText(current, &shown);
    if (!error.isEmpty())
        return failure(QStringLiteral("prop error %1").arg(oneLine(error)));
    if (!shown)
        return failure(QStringLiteral("prop error %1 is a %2, which the shell cannot show")
                           .arg(name, QString::fromLatin1(property.typeName())));
    return {QStringLiteral("prop %1").arg(oneLine(text))};
}

// Goes from the cheapest refusal to the surest: read-only, word not convertible, write rejected,
// error told, value read back different. The object is untouched until the third step; a failure
// after that may leave it changed.
bool AdapterSession::writeProperty(QObject& object, const QMetaProperty& property, const QString& value,
                                   Answer& answer)
{
    const QString name = QString::fromLatin1(property.name());
    if (!property.isWritable()) {
        answer = failure(QStringLiteral("prop error %1 is read-only").arg(name));
        return false;
    }
    QString why;
    const QVariant converted = convertWord(value, property.userType(), nullptr, &why);
    if (!converted.isValid()) {
        answer = failure(QStringLiteral("prop error %1: %2").arg(name, oneLine(why)));
        return false;
    }
    if (!property.write(&object, converted)) {
        answer = failure(QStringLiteral("prop error %1 refused %2").arg(name, value.left(kMaxEcho)));
        return false;
    }
    // Writing lastError is exempt, since a non-empty text just written there would otherwise be
    // taken for a failure of the write.
    const QString error = name == QLatin1String("lastError") ? QString() : lastError(object);
    if (!error.isEmpty()) {
        answer = failure(QStringLiteral("prop error %1").arg(oneLine(error)));
        return false;
    }
    const QVariant current = property.read(&object);
    // A successful write() only means the setter was called, so the value is read back. Converted
    // values are compared, not words: "0x10" for an int property is 16 and matches a read of 16,
    // whereas a setter that limits it to 10 gives "refused 0x10; it is 10".
    if (current != converted) {
        bool shown = true;
        const QString text = valueText(current, &shown);
        answer = failure(QStringLiteral("prop error %1 refused %2; it is %3")
                             .arg(name, value.left(kMaxEcho), shown ? oneLine(text) : QStringLiteral("unchanged")));
        return false;
    }
    return true;
}

Answer AdapterSession::methods(const QString& service)
{
    Answer answer;
    // Without an object, the failure that objectFor put into `answer` is returned as it is.
    if (QObject* object = objectFor("methods", service, answer))
        answer = {QStringLiteral("methods %1").arg(describeMembers(*object))};
    return answer;
}

}  // namespace zrclient
