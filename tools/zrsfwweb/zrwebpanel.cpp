/*
 * Answers the page by passing its requests to one adapter session, the naming service and the
 * hosts' control sockets, and packs what comes back into variant maps and lists. open() puts an
 * adapter into the session under its service name; the calls on an adapter then look it up there
 * by that name. A failure comes back as data too, in an error entry, an empty list or the
 * session's own answer line.
 */
#include "zrwebpanel.h"

#include <zrsfwclientnames.h>
#include <zrsfwctlclient.h>

#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>

#include <cstdio>
#include <future>
#include <vector>

namespace zrweb {

Panel::Panel(const zrclient::ModuleExports& exports, int callTimeoutMs, QObject* parent)
    : QObject(parent), m_session(exports), m_callTimeoutMs(callTimeoutMs)
{
}

QVariantList Panel::names(const QString& context)
{
    QVariantList rows;
    for (const QString& line : zrNamesAnswer(context, m_callTimeoutMs)) {
        // "name <bound name> <state> <endpoint>", "names <count>", "names error <reason>"
        if (line.startsWith(QLatin1String("names error "))) {
            // 12 is the length of "names error ", so "names error timeout" leaves "timeout".
            rows.append(QVariantMap{{QStringLiteral("error"), line.mid(12)}});
        } else if (line.startsWith(QLatin1String("name "))) {
            // The space in the prefix keeps "names 3" out, so the count line yields no row. Word 0
            // is the keyword; a line with fewer than four words is skipped.
            const QStringList words = line.split(QLatin1Char(' '));
            if (words.size() >= 4)
                rows.append(QVariantMap{{QStringLiteral("name"), words.at(1)},
                                        {QStringLiteral("state"), words.at(2)},
                                        {QStringLiteral("endpoint"), words.at(3)}});
        }
    }
    return rows;
}

QVariantMap Panel::open(const QString& service, const QString& objectName)
{
    QStringList causes;
    const zrclient::Answer answer = m_session.get(service, objectName, causes);
    // The service name comes from the page, so only its first kMaxEcho characters are echoed.
    for (const QString& cause : causes)
        std::fprintf(stderr, "zrsfwweb: get %s: %s\n", service.left(zrclient::kMaxEcho).toLocal8Bit().constData(),
                     cause.toLocal8Bit().constData());
    // Success is judged by whether the session now holds an object, not by parsing the answer
    // line.
    QObject* object = m_session.object(service);
    return {{QStringLiteral("answer"), answer.line},
            {QStringLiteral("ok"), object != nullptr},
            {QStringLiteral("className"), object ? QString::fromLatin1(object->metaObject()->className()) : QString()},
            {QStringLiteral("causes"), causes}};
}

QObject* Panel::adapter(const QString& service) const
{
    return m_session.object(service);
}

QString Panel::release(const QString& service)
{
    return m_session.release(service).line;
}

QVariantList Panel::members(const QString& service) const
{
    QVariantList rows;
    const QObject* object = m_session.object(service);
    if (!object)
        return rows;
    const QMetaObject* meta = object->metaObject();
    // Inherited methods have the lowest indexes, so starting at QObject's count skips
    // deleteLater() and the like, while members of classes between QObject and the adapter's stay
    // in.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.access() != QMetaMethod::Public || method.methodType() == QMetaMethod::Constructor)
            continue;
        QVariantList parameters;
        const QList<QByteArray> names = method.parameterNames();
        // value(p) gives an empty name where at() would fail on a missing entry.
        for (int p = 0; p < method.parameterCount(); ++p)
            parameters.append(QVariantMap{{QStringLiteral("type"), QString::fromLatin1(QMetaType::typeName(method.parameterType(p)))},
                                          {QStringLiteral("name"), QString::fromLatin1(names.value(p))}});
        // Slots and invokables both count as "method". A default argument makes moc list a shorter
        // overload too: f(int a, int b = 0) gives rows for f(int,int) and f(int).
        rows.append(QVariantMap{
            {QStringLiteral("kind"), method.methodType() == QMetaMethod::Signal ? QStringLiteral("signal") : QStringLiteral("method")},
            {QStringLiteral("name"), QString::fromLatin1(method.name())},
            {QStringLiteral("signature"), QString::fromLatin1(method.methodSignature())},
            {QStringLiteral("returnType"), QString::fromLatin1(method.typeName())},
            {QStringLiteral("parameters"), parameters}});
    }
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("property")},
                                {QStringLiteral("name"), QString::fromLatin1(property.name())},
                                {QStringLiteral("returnType"), QString::fromLatin1(property.typeName())},
                                {QStringLiteral("writable"), property.isWritable()}});
    }
    return rows;
}

QString Panel::call(const QString& service, const QString& method, const QStringList& args)
{
    return m_session.call(service, method, args).line;
}

QString Panel::prop(const QString& service, const QString& name)
{
    return m_session.prop(service, name, QString(), false).line;
}

QString Panel::setProp(const QString& service, const QString& name, const QString& value)
{
    // The flag tells a write from a read, not the value.
    return m_session.prop(service, name, value, true).line;
}

QVariantList Panel::hosts() const
{
    // One host's status answer, or its identity with why it gave none.
    const auto status = [](const zrctl::Host& host) {
        QJsonObject answer;
        QString why;
        // A host that hangs holds the page no longer than its hello may.
        if (!zrctl::ask(host.socket, QJsonObject{{QStringLiteral("command"), QStringLiteral("status")}},
                        zrctl::kHelloMs, answer, why))
            return QVariantMap{{QStringLiteral("host"), host.identity.toVariantMap()}, {QStringLiteral("error"), why}};
        // A missing "ok" reads as false, so such an answer becomes an error row too.
        if (!answer.value(QStringLiteral("ok")).toBool())
            return QVariantMap{{QStringLiteral("host"), host.identity.toVariantMap()},
                               {QStringLiteral("error"), answer.value(QStringLiteral("error")).toString()}};
        return answer.toVariantMap();
    };
    // One thread per host makes the waits overlap: three hanging hosts cost about one kHelloMs,
    // not three. Without launch::async the work could be deferred to get() and run in turn.
    std::vector<std::future<QVariantMap>> answers;
    // Its own user's hosts only, even as root: the page is no way into
    // other users' hosts.
    for (const zrctl::Host& host : zrctl::findHosts("zrsfwweb: hosts", zrctl::Reach::OwnUser))
        answers.push_back(std::async(std::launch::async, status, host));
    QVariantList rows;
    // Collected in the order found, whichever host answers first.
    for (auto& answer : answers)
        rows.append(answer.get());
    return rows;
}

}  // namespace zrweb
