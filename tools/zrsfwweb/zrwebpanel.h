// The object the page talks to, published on the channel as "panel": the
// naming service's bindings with their liveness, and the adapters the page
// opens, through the same session as the client shell, so that answers and
// errors read as the shell words them; and the status of this machine's
// hosts, from their control sockets as zrsfwctl asks them. Adapter objects themselves go to the
// page as channel objects (adapter()), with their properties and signals.
// Lives on the Qt thread; the channel calls it there.
#ifndef ZRWEBPANEL_H
#define ZRWEBPANEL_H

#include <zrsfwclientsession.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace zrweb {

class Panel : public QObject {
    Q_OBJECT
public:
    // `callTimeoutMs` bounds the liveness question of names().
    Panel(const zrclient::ModuleExports& exports, int callTimeoutMs, QObject* parent = nullptr);

    // The bindings of the naming context `context` (the root when empty):
    // [{name, state: alive|dead|unreachable, endpoint}], or [{error}].
    Q_INVOKABLE QVariantList names(const QString& context);

    // Gets the adapter object of `service` for the object name `objectName`:
    // {answer: the shell's get line, ok, className, causes: [why not]}.
    Q_INVOKABLE QVariantMap open(const QString& service, const QString& objectName);
    // The adapter object last opened for `service`, or null.
    Q_INVOKABLE QObject* adapter(const QString& service) const;
    // Gives one adapter object of `service` back: the shell's release line.
    Q_INVOKABLE QString release(const QString& service);

    // The members of the adapter object's own class:
    // [{kind: method|signal|property, name, signature, returnType,
    //   parameters: [{type, name}], writable}].
    Q_INVOKABLE QVariantList members(const QString& service) const;
    // The shell's call and prop answers.
    Q_INVOKABLE QString call(const QString& service, const QString& method, const QStringList& args);
    Q_INVOKABLE QString prop(const QString& service, const QString& name);
    Q_INVOKABLE QString setProp(const QString& service, const QString& name, const QString& value);

    // The service hosts of this process's user on this machine (the control
    // sockets of its private folder; never other users', even as root), each
    // as its status answer: {host: {name, pid,
    // config, uptime, state}, services: [{object, class, state, info,
    // endpoints, listeners, dropped, operations: [{operation, calls, errors,
    // p50, p99}]}]}, or {host, error} when it did not answer.
    Q_INVOKABLE QVariantList hosts() const;

private:
    zrclient::AdapterSession m_session;
    int m_callTimeoutMs;
};

}  // namespace zrweb

#endif
