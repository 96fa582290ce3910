// What the client shell and the web front end do with adapter objects, in
// the shell's words: load the adapter module, get and release adapter
// objects through its exports, call their methods, read and write their
// properties, list their members. Each operation returns its answer line
// ("<command> ..." or "<command> error <reason>") and whether it failed;
// the causes a get noted (also one that got an adapter object whose object
// name did not resolve) go to `causes`, for
// standard error. Used on one thread at a time.
#ifndef ZRSFWCLIENTSESSION_H
#define ZRSFWCLIENTSESSION_H

#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMetaProperty;

namespace zrclient {

// The client exports of an adapter module.
struct ModuleExports {
    ZrTlGetAdapterObjectExport get = nullptr;
    ZrTlReleaseAdapterObjectExport release = nullptr;
};

// Loads the adapter module at `path` (a path, or a library name as QLibrary
// finds one) for the life of the process and finds its client exports. An
// empty text, or why the module cannot be used ("cannot load PATH: why",
// "PATH has no EXPORT").
QString loadAdapterModule(const QString& path, ModuleExports& exports);

// The signed decimal of the low 32 bits of a result: 0x80800020 prints as
// -2139095008.
long long result32(long result);

// A value on one line: line breaks are shown as \n and \r.
QString oneLine(QString text);

// How much of a name from the input an answer repeats.
const int kMaxEcho = 80;
// QMetaMethod::invoke takes at most ten arguments.
const int kMaxArgs = 10;

// One answer: its line, and whether it tells a failure (an error answer, a
// get without adapter object, a negative result).
struct Answer {
    QString line;
    bool failed = false;
};

class AdapterSession {
public:
    explicit AdapterSession(const ModuleExports& exports) : m_exports(exports) {}

    // "get <result> <class of the adapter object, or null>".
    Answer get(const QString& service, const QString& objectName, QStringList& causes);
    // "release <result>".
    Answer release(const QString& service);
    // "call <value>" | "call error <reason>".
    Answer call(const QString& service, const QString& method, const QStringList& args);
    // "prop <value>" | "prop error <reason>"; writes `value` first when
    // `write`, and refuses a write the object does not take.
    Answer prop(const QString& service, const QString& name, const QString& value, bool write);
    // "methods <member>; <member>...".
    Answer methods(const QString& service);

    // The adapter object last got for `service`; null when there is none
    // (never got, or deleted by its last release).
    QObject* object(const QString& service) const { return m_objects.value(service); }
    // The object, or null with the answer "<command> error no adapter object
    // for SERVICE" in `failure`.
    QObject* objectFor(const char* command, const QString& service, Answer& failure) const;

private:
    // Writes `value` to `property`; false with the "prop error" answer in
    // `failure` when the value does not convert or the object refuses it
    // (the write fails, the object tells a lastError, or the property reads
    // back otherwise).
    static bool writeProperty(QObject& object, const QMetaProperty& property, const QString& value, Answer& failure);

    ModuleExports m_exports;
    // The adapter object last got for each service; null once deleted.
    QHash<QString, QPointer<QObject>> m_objects;
};

}  // namespace zrclient

#endif
