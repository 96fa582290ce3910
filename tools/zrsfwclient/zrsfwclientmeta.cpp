#include "zrsfwclientmeta.h"

#include <QByteArray>
#include <QMetaProperty>

#include <limits>

namespace zrclient {

namespace {

// `text` as a signed integer: decimal, or hexadecimal after "0x" (a leading
// minus sign before either).
bool parseInteger(const QString& text, qlonglong& value)
{
    bool ok = false;
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString digits = negative ? text.mid(1) : text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qulonglong magnitude = digits.mid(2).toULongLong(&ok, 16);
        if (!ok || magnitude > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return false;
        value = negative ? -static_cast<qlonglong>(magnitude) : static_cast<qlonglong>(magnitude);
        return true;
    }
    value = text.toLongLong(&ok, 10);
    return ok;
}

bool parseUnsigned(const QString& text, qulonglong& value)
{
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toULongLong(&ok, 16);
    else if (!text.startsWith(QLatin1Char('-')))
        value = text.toULongLong(&ok, 10);
    return ok;
}

// The value `number` as meta type `type` when it lies in its range.
template <class T>
QVariant inRange(qlonglong number)
{
    if (number < static_cast<qlonglong>(std::numeric_limits<T>::min()) ||
        number > static_cast<qlonglong>(std::numeric_limits<T>::max()))
        return QVariant();
    return QVariant::fromValue(static_cast<T>(number));
}

template <class T>
QVariant inRangeUnsigned(qulonglong number)
{
    if (number > static_cast<qulonglong>(std::numeric_limits<T>::max()))
        return QVariant();
    return QVariant::fromValue(static_cast<T>(number));
}

QVariant convert(const QString& text, int type, int& rank)
{
    qlonglong number = 0;
    qulonglong unsignedNumber = 0;
    bool ok = false;
    rank = 0;
    switch (type) {
    case QMetaType::Bool:
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return QVariant(true);
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return QVariant(false);
        return QVariant();
    case QMetaType::Int:
        return parseInteger(text, number) ? inRange<int>(number) : QVariant();
    case QMetaType::Long:
        return parseInteger(text, number) ? inRange<long>(number) : QVariant();
    case QMetaType::LongLong:
        return parseInteger(text, number) ? QVariant::fromValue(number) : QVariant();
    case QMetaType::Short:
        return parseInteger(text, number) ? inRange<short>(number) : QVariant();
    case QMetaType::UInt:
        return parseUnsigned(text, unsignedNumber) ? inRangeUnsigned<uint>(unsignedNumber) : QVariant();
    case QMetaType::ULong:
        return parseUnsigned(text, unsignedNumber) ? inRangeUnsigned<ulong>(unsignedNumber) : QVariant();
    case QMetaType::ULongLong:
        return parseUnsigned(text, unsignedNumber) ? QVariant::fromValue(unsignedNumber) : QVariant();
    case QMetaType::UShort:
        return parseUnsigned(text, unsignedNumber) ? inRangeUnsigned<ushort>(unsignedNumber) : QVariant();
    case QMetaType::Double: {
        rank = 1;
        const double value = text.toDouble(&ok);
        return ok ? QVariant(value) : QVariant();
    }
    case QMetaType::Float: {
        rank = 1;
        const float value = text.toFloat(&ok);
        return ok ? QVariant::fromValue(value) : QVariant();
    }
    case QMetaType::QString:
        rank = 3;
        return QVariant(text);
    case QMetaType::QByteArray:
        rank = 3;
        return QVariant(text.toUtf8());
    case QMetaType::QStringList:
        rank = 3;
        return QVariant(text.split(QLatin1Char(',')));
    case QMetaType::QVariant:
        rank = 3;
        return QVariant::fromValue(QVariant(text));
    default: {
        rank = 2;
        QVariant value(text);
        if (type == QMetaType::UnknownType || !value.convert(type))
            return QVariant();
        return value;
    }
    }
}

// Public methods and slots: what the shell may call.
bool callable(const QMetaMethod& method)
{
    return method.access() == QMetaMethod::Public &&
           (method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot);
}

QString signature(const QMetaMethod& method)
{
    QString text = QString::fromLatin1(method.typeName()) + QLatin1Char(' ') +
                   QString::fromLatin1(method.name()) + QLatin1Char('(');
    const QList<QByteArray> types = method.parameterTypes();
    const QList<QByteArray> names = method.parameterNames();
    for (int i = 0; i < types.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QString::fromLatin1(types.at(i));
        if (!names.at(i).isEmpty())
            text += QLatin1Char(' ') + QString::fromLatin1(names.at(i));
    }
    return text + QLatin1Char(')');
}

}  // namespace

QVariant convertWord(const QString& text, int type, int* rank)
{
    int fit = 0;
    QVariant value = convert(text, type, fit);
    if (rank)
        *rank = fit;
    return value;
}

QString valueText(const QVariant& value, bool* ok)
{
    if (ok)
        *ok = true;
    switch (static_cast<int>(value.userType())) {
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char(','));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        if (value.canConvert<QString>())
            return value.toString();
        if (ok)
            *ok = false;
        return QString();
    }
}

QMetaMethod chooseMethod(const QObject& object, const QString& name, const QStringList& args, QVariantList& values)
{
    const QByteArray wanted = name.toUtf8();
    const QMetaObject* meta = object.metaObject();
    QMetaMethod best;
    int bestRank = std::numeric_limits<int>::max();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (!callable(candidate) || candidate.name() != wanted || candidate.parameterCount() != args.size())
            continue;
        QVariantList converted;
        int total = 0;
        for (int p = 0; p < args.size(); ++p) {
            int rank = 0;
            const QVariant value = convertWord(args.at(p), candidate.parameterType(p), &rank);
            if (!value.isValid())
                break;
            converted.append(value);
            total += rank;
        }
        if (converted.size() == args.size() && total < bestRank) {
            best = candidate;
            bestRank = total;
            values = converted;
        }
    }
    return best;
}

QString methodSignatures(const QMetaObject& meta, const QString& name)
{
    const QByteArray wanted = name.toUtf8();
    QStringList found;
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (callable(method) && (wanted.isEmpty() || method.name() == wanted))
            found.append(signature(method));
    }
    return found.join(QLatin1String(", "));
}

QString describeMembers(const QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    QStringList members;
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            members.append(QStringLiteral("signal ") + signature(method));
        else if (callable(method))
            members.append(QStringLiteral("method ") + signature(method));
    }
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        members.append(QStringLiteral("property %1 %2 %3")
                           .arg(QString::fromLatin1(property.typeName()), QString::fromLatin1(property.name()),
                                property.isWritable() ? QStringLiteral("rw") : QStringLiteral("r")));
    }
    return members.join(QLatin1String("; "));
}

bool invokeMethod(QObject& object, const QMetaMethod& method, const QVariantList& values, QVariant& result)
{
    const int kMaxArgs = 10;  // what QMetaMethod::invoke takes
    if (values.size() > kMaxArgs || values.size() != method.parameterCount())
        return false;
    QVariantList args = values;
    const QList<QByteArray> types = method.parameterTypes();
    QGenericArgument argv[kMaxArgs];
    for (int i = 0; i < args.size(); ++i) {
        // QVariant arguments are passed as the variant itself.
        void* data = method.parameterType(i) == QMetaType::QVariant ? static_cast<void*>(&args[i]) : args[i].data();
        argv[i] = QGenericArgument(types.at(i).constData(), data);
    }
    const int returnType = method.returnType();
    QGenericReturnArgument ret;
    if (returnType == QMetaType::UnknownType)
        return false;
    if (returnType != QMetaType::Void) {
        result = QVariant(returnType, nullptr);
        void* data = returnType == QMetaType::QVariant ? static_cast<void*>(&result) : result.data();
        ret = QGenericReturnArgument(method.typeName(), data);
    } else {
        result = QVariant();
    }
    // Direct: the call runs on this thread, no event loop needed.
    return method.invoke(&object, Qt::DirectConnection, ret, argv[0], argv[1], argv[2], argv[3], argv[4], argv[5],
                         argv[6], argv[7], argv[8], argv[9]);
}

SignalWatch::SignalWatch(QObject* watched, Report report) : QObject(watched), m_report(std::move(report))
{
    const QMetaObject* meta = watched->metaObject();
    // Dynamic slots are numbered after QObject's own methods, which is all
    // this class's meta object has.
    const int firstSlot = QObject::staticMetaObject.methodCount();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        if (QMetaObject::connect(watched, i, this, firstSlot + m_signals.size(), Qt::DirectConnection))
            m_signals.append(method);
    }
}

int SignalWatch::qt_metacall(QMetaObject::Call call, int id, void** argv)
{
    id = QObject::qt_metacall(call, id, argv);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signals.size()) {
        const QMetaMethod& method = m_signals.at(id);
        QStringList args;
        for (int p = 0; p < method.parameterCount(); ++p) {
            const int type = method.parameterType(p);
            bool ok = false;
            const QString text = type == QMetaType::UnknownType
                                     ? QString()
                                     : valueText(type == QMetaType::QVariant
                                                     ? *static_cast<const QVariant*>(argv[p + 1])
                                                     : QVariant(type, argv[p + 1]),
                                                 &ok);
            args.append(ok ? text : QStringLiteral("?"));
        }
        m_report(QString::fromLatin1(method.name()), args);
    }
    return -1;
}

}  // namespace zrclient
