// The reach into an adapter object through Qt's meta-object system, for
// every front end that takes and shows text (the client shell, the web
// panel): typed conversion of words and JSON text, the choice among
// overloads, the text of values, the list of an object's members, and the
// watch that shows its signals. The library zrsfwclientmeta.
#ifndef ZRSFWCLIENTMETA_H
#define ZRSFWCLIENTMETA_H

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace zrclient {

// Converts the command word `text` to a value of the meta type `type`:
// int, long long and their unsigned kinds (decimal, or hex after 0x), double
// and float, bool (true/false/1/0), QString, QByteArray (UTF-8), QStringList
// (a JSON array of strings, else split at commas), QVariantList, QVariantMap
// and QVariantHash (a JSON array or object), QList, QVector and std::vector
// of those numbers, bool, QString and QByteArray (a JSON array whose
// elements convert as words do), and any type QVariant converts a QString
// to. Returns the value, or an invalid QVariant with the reason in `why`
// (when not null), such as "abc is not a double", "[1, is not a
// QVariantList (a JSON array): unterminated array at 3" or "[1.5] is not a
// QList<int>: element 1: 1.5 is not an int". `rank`
// tells how closely it fits, lower is closer: 0 numbers of integer type and
// bool, 1 floating point, 2 other conversions, 3 text types.
QVariant convertWord(const QString& text, int type, int* rank = nullptr, QString* why = nullptr);

// The text of `value`: a QStringList joined with commas, bool as true/false,
// a QByteArray as UTF-8, lists (QVariantList, QList<double>, any sequence
// QVariant iterates) and maps (QVariantMap, QVariantHash) as compact JSON,
// anything else as QVariant turns it into a string. False in `ok` when it
// has no text form.
QString valueText(const QVariant& value, bool* ok = nullptr);

// The invokable method of `object` named `name` that takes `args`: among the
// public methods and slots with as many parameters, the one to which all
// words convert closest (the first declared on a tie). Fills `values` with
// the converted words. An invalid method when none fits, with the reason in
// `why`: "<class> has no method <name>", "<class> has no <name> of <n>
// arguments; it has <signatures>", or for each method of that many
// parameters "<name> argument <n> (<parameter>): <reason of convertWord>",
// joined with "; or ".
QMetaMethod chooseMethod(const QObject& object, const QString& name, const QStringList& args,
                         QVariantList& values, QString& why);

// The signatures of the public methods and slots named `name` (all of them
// when `name` is empty), "return name(types)", joined with ", "; "" when
// there is none.
QString methodSignatures(const QMetaObject& meta, const QString& name = QString());

// One line listing the members of `object`'s class that QObject does not
// have: "method <signature>", "signal <signature>" and "property <type>
// <name> r|rw", separated by "; ".
QString describeMembers(const QObject& object);

// Calls `method` of `object` directly with `values` (converted to its
// parameter types); `result` receives the return value, invalid for void.
// False when the call could not be made (such as an unregistered return
// type).
bool invokeMethod(QObject& object, const QMetaMethod& method, const QVariantList& values, QVariant& result);

// Shows every signal of an object that QObject does not have, as it is
// emitted and on the emitting thread, through `report(signal name, args)`.
// A child of the watched object, so it goes with it; no signal reaches it
// after that.
class SignalWatch : public QObject {
public:
    typedef std::function<void(const QString& signal, const QStringList& args)> Report;
    SignalWatch(QObject* watched, Report report);

    // Qt's dispatch into the dynamic slots, one per watched signal.
    int qt_metacall(QMetaObject::Call call, int id, void** argv) override;

private:
    Report m_report;
    QList<QMetaMethod> m_signals;  // slot k shows m_signals[k]; fixed after construction
};

}  // namespace zrclient

#endif
