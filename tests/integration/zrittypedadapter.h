// An adapter implementation library for the client shell's typed calls:
// methods of many parameter and return types, overloads, properties and a
// signal. It needs no service.
#ifndef ZRITTYPEDADAPTER_H
#define ZRITTYPEDADAPTER_H

#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <vector>

// Mostly each method answers from its arguments alone. The properties and poke() share the members
// below, so their results depend on earlier calls.
class ZrItTypedAdapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level WRITE setLevel)
    Q_PROPERTY(int count READ count)
    // Keeps a negative value out, without a word.
    Q_PROPERTY(int limit READ limit WRITE setLimit)
    // Takes "on" or "off" only; says why in lastError, which the next read
    // clears.
    Q_PROPERTY(QString mode READ mode WRITE setMode)
    Q_PROPERTY(QVariantMap settings READ settings WRITE setSettings)
    Q_PROPERTY(QString lastError READ lastError)

public:
    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE qlonglong twice(qlonglong v) { return 2 * v; }
    Q_INVOKABLE double half(double v) { return v / 2; }
    Q_INVOKABLE bool negate(bool b) { return !b; }
    Q_INVOKABLE QByteArray bytes(const QByteArray& b) { return b + "!"; }
    // Each item goes in front of those before it: a, b, c comes back as c, b, a.
    Q_INVOKABLE QStringList reversed(const QStringList& l)
    {
        QStringList out;
        for (const QString& s : l)
            out.prepend(s);
        return out;
    }
    // The three overloads differ only in parameter type, and the answer names the one that was
    // chosen.
    Q_INVOKABLE QString kind(const QString&) { return QStringLiteral("string"); }
    Q_INVOKABLE QString kind(double) { return QStringLiteral("double"); }
    Q_INVOKABLE QString kind(int) { return QStringLiteral("int"); }
    // Returns the adapter itself, not a new object, so the caller must not delete it.
    Q_INVOKABLE QObject* self() { return this; }
    Q_INVOKABLE QString quoted(const QString& t) { return QLatin1Char('<') + t + QLatin1Char('>'); }
    Q_INVOKABLE QString joined(const QStringList& l) { return l.join(QLatin1Char('|')); }
    // The result is one item longer than the argument, and an empty list gives just "end".
    Q_INVOKABLE QVariantList listed(const QVariantList& l) { return l + QVariantList{QStringLiteral("end")}; }
    Q_INVOKABLE QVariantMap keyed(QVariantMap m)
    {
        // The size is taken before the insertion: a map with keys a and b gets n = 2. A key n
        // already there is counted and then overwritten.
        m.insert(QStringLiteral("n"), m.size());
        return m;
    }
    Q_INVOKABLE QList<double> scaled(const QList<double>& v, double f)
    {
        QList<double> out;
        for (double x : v)
            out.append(x * f);
        return out;
    }
    // Counts from 1 up to and including n: 3 gives 1, 2, 3, while zero or a negative n gives an
    // empty vector.
    Q_INVOKABLE QVector<int> counted(int n)
    {
        QVector<int> out;
        for (int i = 1; i <= n; ++i)
            out.append(i);
        return out;
    }
    Q_INVOKABLE qlonglong total(const std::vector<int>& v)
    {
        // The sum is kept in 64 bits, so it can exceed the range of the int items.
        qlonglong sum = 0;
        for (int x : v)
            sum += x;
        return sum;
    }
    // Emits poked with the number of pokes so far.
    Q_INVOKABLE void poke() { emit poked(++m_nCount, QStringLiteral("poked")); }

    double level() const { return m_level; }
    void setLevel(double level) { m_level = level; }
    int count() const { return m_nCount; }
    int limit() const { return m_nLimit; }
    void setLimit(int limit)
    {
        // Zero is accepted. After 5 and then -1 the limit still reads 5, and lastError is left as
        // it was.
        if (limit >= 0)
            m_nLimit = limit;
    }
    // A read that works clears lastError, as an adapter's calls do.
    QString mode()
    {
        // This write is why the getter is not const. A caller who wants the reason for a refused
        // mode must read lastError before mode.
        m_sLastError.clear();
        return m_sMode;
    }
    void setMode(const QString& mode)
    {
        if (mode == QLatin1String("on") || mode == QLatin1String("off")) {
            m_sMode = mode;
            m_sLastError.clear();
        } else {
            // The old mode stays: after "on" and then "dim", mode still reads "on".
            m_sLastError = QStringLiteral("mode must be on or off");
        }
    }
    QVariantMap settings() const { return m_settings; }
    void setSettings(const QVariantMap& settings)
    {
        m_settings = settings;
        // Sent on every write, even when the new map equals the old one, and after the store, so a
        // directly connected slot that reads settings sees the new value.
        emit changed(settings);
    }
    QString lastError() const { return m_sLastError; }

    // The object is ignored, since nothing here calls a service.
    void setCorbaObj(CORBA::Object_ptr) {}

signals:
    void poked(int count, const QString& text);
    void changed(const QVariantMap& settings);

private:
    double m_level = 0;
    // Only poke() raises this. It goes up before the signal is sent, so the first poked carries 1.
    int m_nCount = 0;
    int m_nLimit = 0;
    QString m_sMode = QStringLiteral("off");
    QVariantMap m_settings;
    QString m_sLastError;
};

#endif
