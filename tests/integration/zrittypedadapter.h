// An adapter implementation library for the client shell's typed calls:
// methods of many parameter and return types, overloads, properties and a
// signal. It needs no service.
#ifndef ZRITTYPEDADAPTER_H
#define ZRITTYPEDADAPTER_H

#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class ZrItTypedAdapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level WRITE setLevel)
    Q_PROPERTY(int count READ count)

public:
    Q_INVOKABLE int add(int a, int b) { return a + b; }
    Q_INVOKABLE qlonglong twice(qlonglong v) { return 2 * v; }
    Q_INVOKABLE double half(double v) { return v / 2; }
    Q_INVOKABLE bool negate(bool b) { return !b; }
    Q_INVOKABLE QByteArray bytes(const QByteArray& b) { return b + "!"; }
    Q_INVOKABLE QStringList reversed(const QStringList& l)
    {
        QStringList out;
        for (const QString& s : l)
            out.prepend(s);
        return out;
    }
    Q_INVOKABLE QString kind(const QString&) { return QStringLiteral("string"); }
    Q_INVOKABLE QString kind(double) { return QStringLiteral("double"); }
    Q_INVOKABLE QString kind(int) { return QStringLiteral("int"); }
    Q_INVOKABLE QObject* self() { return this; }
    // Emits poked with the number of pokes so far.
    Q_INVOKABLE void poke() { emit poked(++m_nCount, QStringLiteral("poked")); }

    double level() const { return m_level; }
    void setLevel(double level) { m_level = level; }
    int count() const { return m_nCount; }

    void setCorbaObj(CORBA::Object_ptr) {}

signals:
    void poked(int count, const QString& text);

private:
    double m_level = 0;
    int m_nCount = 0;
};

#endif
