/*
 * Turns typed words into arguments for the methods of a Qt object, calls those methods, and turns
 * results and signal arguments back into text. chooseMethod picks an overload by running the words
 * through convertWord; list and map words go on through jsonValue to convertValue, which comes
 * back to convertWord for single elements. The values chosen there are what invokeMethod needs,
 * since it hands their storage straight to the method. SignalWatch uses valueText to report the
 * signals it catches. A conversion that fails returns an invalid QVariant, with the reason in why.
 */
#include "zrsfwclientmeta.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QMetaProperty>
#include <QSequentialIterable>
#include <QVector>

#include <cmath>
#include <limits>
#include <vector>

namespace zrclient {

namespace {

// `text` as a signed integer: decimal, or hexadecimal after "0x" (a leading
// minus sign before either).
bool parseInteger(const QString& text, qlonglong& value)
{
    bool ok = false;
    // The sign is taken off first because the hexadecimal digits are read as an unsigned
    // magnitude: "-0x10" gives the digits "0x10", the magnitude 16 and the value -16. The decimal
    // branch reads the whole text, sign included.
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QString digits = negative ? text.mid(1) : text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qulonglong magnitude = digits.mid(2).toULongLong(&ok, 16);
        // The magnitude must fit a qlonglong before it is cast and negated; a larger one would
        // change its value in the cast.
        if (!ok || magnitude > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return false;
        value = negative ? -static_cast<qlonglong>(magnitude) : static_cast<qlonglong>(magnitude);
        return true;
    }
    value = text.toLongLong(&ok, 10);
    return ok;
}

// The unsigned counterpart of parseInteger, which takes the upper half of the 64-bit range as
// well. A word with a leading minus sign matches neither branch, so ok stays false.
bool parseUnsigned(const QString& text, qulonglong& value)
{
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toULongLong(&ok, 16);
    else if (!text.startsWith(QLatin1Char('-')))
        value = text.toULongLong(&ok, 10);
    return ok;
}

// How much of an input word a reason repeats.
const int kMaxEcho = 80;

QString echo(const QString& text)
{
    return text.left(kMaxEcho);
}

// QMetaType gives a null name for a type id it does not know, and that must not reach
// QString::fromLatin1 as if it were a name.
QString typeName(int type)
{
    const char* name = QMetaType::typeName(type);
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown type");
}

// "an int", "a double".
QString withArticle(const QString& name)
{
    // The letter u is left out on purpose, so the unsigned types read as "a uint" and "a ushort".
    const bool vowel = !name.isEmpty() && QStringLiteral("aeio").contains(name.at(0));
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + name;
}

// Fills why and returns the invalid QVariant that callers take as failure, so a conversion can end
// with a single return statement.
QVariant notA(const QString& text, int type, QString& why)
{
    // Both strings go in through one arg call, so a "%2" typed inside the word is not taken for a
    // place marker.
    why = QStringLiteral("%1 is not %2").arg(echo(text), withArticle(typeName(type)));
    return QVariant();
}

QVariant outOfRange(const QString& text, int type, QString& why)
{
    why = QStringLiteral("%1 is out of the range of %2").arg(echo(text), typeName(type));
    return QVariant();
}

// The value `number` as meta type `type` when it lies in its range.
template <class T>
QVariant inRange(qlonglong number, const QString& text, int type, QString& why)
{
    // The limits are widened to qlonglong and compared before the cast, so nothing is cut off
    // silently. For short, 40000 is above 32767 and is refused; without the test it would wrap to
    // a negative number.
    if (number < static_cast<qlonglong>(std::numeric_limits<T>::min()) ||
        number > static_cast<qlonglong>(std::numeric_limits<T>::max()))
        return outOfRange(text, type, why);
    return QVariant::fromValue(static_cast<T>(number));
}

template <class T>
QVariant inRangeUnsigned(qulonglong number, const QString& text, int type, QString& why)
{
    // Only the upper limit needs a test, since an unsigned number cannot lie below zero. For
    // uchar, 256 is above 255 and is refused.
    if (number > static_cast<qulonglong>(std::numeric_limits<T>::max()))
        return outOfRange(text, type, why);
    return QVariant::fromValue(static_cast<T>(number));
}

// A word that is an integer, but not of `type`'s range, is out of range;
// anything else is no such number.
QVariant signedValue(const QString& text, int type, QString& why)
{
    qlonglong number = 0;
    if (!parseInteger(text, number)) {
        // The other parser decides only which reason is given. For an int, "9223372036854775808"
        // is one too large for parseInteger but parseUnsigned reads it, so it is out of range,
        // while "abc" fails both and is not an int.
        qulonglong big = 0;
        return parseUnsigned(text, big) ? outOfRange(text, type, why) : notA(text, type, why);
    }
    switch (type) {
    case QMetaType::Int:
        return inRange<int>(number, text, type, why);
    case QMetaType::Long:
        return inRange<long>(number, text, type, why);
    case QMetaType::Short:
        return inRange<short>(number, text, type, why);
    case QMetaType::SChar:
        return inRange<signed char>(number, text, type, why);
    // What is left is LongLong, whose range parseInteger has already enforced.
    default:
        return QVariant::fromValue(number);
    }
}

QVariant unsignedValue(const QString& text, int type, QString& why)
{
    qulonglong number = 0;
    if (!parseUnsigned(text, number)) {
        // The mirror of signedValue: "-5" for a uint fails parseUnsigned but passes parseInteger,
        // so the reason is the range and not the spelling.
        qlonglong negative = 0;
        return parseInteger(text, negative) ? outOfRange(text, type, why) : notA(text, type, why);
    }
    switch (type) {
    case QMetaType::UInt:
        return inRangeUnsigned<uint>(number, text, type, why);
    case QMetaType::ULong:
        return inRangeUnsigned<ulong>(number, text, type, why);
    case QMetaType::UShort:
        return inRangeUnsigned<ushort>(number, text, type, why);
    case QMetaType::UChar:
        return inRangeUnsigned<uchar>(number, text, type, why);
    default:
        return QVariant::fromValue(number);
    }
}

// Declared early because convertElements calls it for each element, while convertValue itself
// calls convertElements for lists.
QVariant convertValue(const QVariant& value, int type, QString& why);

// A list type the shell takes as a JSON array: its element type, and how a
// list of converted elements becomes a value of it.
struct SequenceType {
    int elementType;
    QVariant (*make)(const QVariantList& elements);
};

// Builds a container from elements that already have its value type. convertElements sees to that
// beforehand; value() on an element that could not be converted would give a default value without
// any error.
template <class Container>
QVariant makeSequence(const QVariantList& elements)
{
    Container container;
    for (const QVariant& element : elements)
        container.push_back(element.value<typename Container::value_type>());
    return QVariant::fromValue(container);
}

// Registers three containers of T under their own meta type ids. They share the element type but
// need separate make functions, because a method argument must have exactly the container type the
// method declares.
template <class T>
void addSequences(QHash<int, SequenceType>& types)
{
    const int element = qMetaTypeId<T>();
    types.insert(qMetaTypeId<QList<T>>(), {element, &makeSequence<QList<T>>});
    types.insert(qMetaTypeId<QVector<T>>(), {element, &makeSequence<QVector<T>>});
    types.insert(qMetaTypeId<std::vector<T>>(), {element, &makeSequence<std::vector<T>>});
}

// The list types of convertWord, by meta type; made once.
const QHash<int, SequenceType>& sequenceTypes()
{
    // A local static is built on first use and its initialisation is thread-safe. The hash does
    // not change afterwards, so references and iterators into it stay valid.
    static const QHash<int, SequenceType> types = [] {
        QHash<int, SequenceType> t;
        addSequences<int>(t);
        addSequences<uint>(t);
        addSequences<qlonglong>(t);
        addSequences<qulonglong>(t);
        addSequences<short>(t);
        addSequences<ushort>(t);
        addSequences<double>(t);
        addSequences<float>(t);
        addSequences<bool>(t);
        addSequences<QString>(t);
        addSequences<QByteArray>(t);
        return t;
    }();
    return types;
}

// Whether `type` is written as JSON text: lists and maps.
bool isJsonType(int type)
{
    // QStringList is not listed here because convert deals with it in a case of its own, where
    // JSON is only one of two spellings.
    return type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
           sequenceTypes().contains(type);
}

// `elements` converted, each to `elementType`; false with `why` naming the
// element that does not convert.
bool convertElements(const QVariantList& elements, int elementType, QVariantList& converted, QString& why)
{
    for (int i = 0; i < elements.size(); ++i) {
        const QVariant element = elementType == QMetaType::QVariant ? elements.at(i)
                                                                    : convertValue(elements.at(i), elementType, why);
        if (!element.isValid()) {
            // Elements are counted from one in the reason, and the inner reason is kept behind it:
            // the word ["1","x"] for a list of int gives "element 2: x is not an int". The
            // elements converted before the failure remain in converted, so the caller must drop
            // it.
            why = QStringLiteral("element %1: %2").arg(i + 1).arg(why);
            return false;
        }
        converted.append(element);
    }
    return true;
}

// A value of JSON (as QJsonValue::toVariant gives it) as meta type `type`:
// lists and maps element by element, a string as a word, a number or bool
// as the word that writes it.
QVariant convertValue(const QVariant& value, int type, QString& why)
{
    const int from = value.userType();
    if (from == QMetaType::QVariantList) {
        const QVariantList elements = value.toList();
        QVariantList converted;
        // A QVariantList takes any elements, so they keep the types JSON gave them and nothing is
        // converted.
        if (type == QMetaType::QVariantList)
            return value;
        if (type == QMetaType::QStringList) {
            if (!convertElements(elements, QMetaType::QString, converted, why))
                return QVariant();
            return QVariant(QVariant(converted).toStringList());
        }
        // Reached for the typed containers, and also when a list stands where a single value is
        // wanted: [[1]] for a list of int converts the inner list to int, finds no entry here and
        // fails with "a list is not an int".
        const auto sequence = sequenceTypes().find(type);
        if (sequence == sequenceTypes().end()) {
            why = QStringLiteral("a list is not %1").arg(withArticle(typeName(type)));
            return QVariant();
        }
        if (!convertElements(elements, sequence->elementType, converted, why))
            return QVariant();
        return sequence->make(converted);
    }
    if (from == QMetaType::QVariantMap) {
        if (type == QMetaType::QVariantMap)
            return value;
        if (type == QMetaType::QVariantHash) {
            QVariantHash hash;
            const QVariantMap map = value.toMap();
            // Only the outer container changes from map to hash; the values in it are copied over
            // as they are.
            for (auto it = map.begin(); it != map.end(); ++it)
                hash.insert(it.key(), it.value());
            return QVariant(hash);
        }
        why = QStringLiteral("an object is not %1").arg(withArticle(typeName(type)));
        return QVariant();
    }
    if (!value.isValid()) {
        why = QStringLiteral("null is not %1").arg(withArticle(typeName(type)));
        return QVariant();
    }
    // Single values are written out as a word and go through convertWord, so an element inside
    // JSON obeys the same spelling and range rules as a word typed on its own.
    QString word;
    if (from == QMetaType::Bool) {
        word = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (from == QMetaType::Double) {
        const double number = value.toDouble();
        // A whole number is written without point or exponent, because parseInteger would refuse a
        // form such as "1e+10". The bound 9.2e18 lies just below 2 to the power 63, about
        // 9.223e18, so the cast to qlonglong cannot overflow. A number such as 1.5 keeps its
        // fraction and is then refused for an int.
        const bool integral = std::trunc(number) == number && std::fabs(number) < 9.2e18;
        word = integral ? QString::number(static_cast<qlonglong>(number))
                        : QString::number(number, 'g', QLocale::FloatingPointShortest);
    } else {
        word = value.toString();
    }
    // The rank matters only for choosing between overloads, which is done on whole words, so it is
    // dropped here.
    int rank = 0;
    return convertWord(word, type, &rank, &why);
}

// `text` as JSON for the list or map type `type`.
QVariant jsonValue(const QString& text, int type, QString& why)
{
    QJsonParseError error;
    // Parsing works on UTF-8, so the offset in the reason below counts bytes, not characters, when
    // the word has non-ASCII text before the error.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const bool wantsObject = type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
    const QString shape = wantsObject ? QStringLiteral("a JSON object") : QStringLiteral("a JSON array");
    if (error.error != QJsonParseError::NoError) {
        why = QStringLiteral("%1 is not %2 (%3): %4 at %5")
                  .arg(echo(text), withArticle(typeName(type)), shape, error.errorString())
                  .arg(error.offset);
        return QVariant();
    }
    // Valid JSON of the wrong shape is refused here: "{}" for a QVariantList parses well but is an
    // object. It also means that convertValue gets a list or a map from here and never falls
    // through to its single-value part, which keeps the recursion finite.
    if (wantsObject ? !document.isObject() : !document.isArray()) {
        why = QStringLiteral("%1 is not %2 (%3)").arg(echo(text), withArticle(typeName(type)), shape);
        return QVariant();
    }
    // The element's reason is collected apart, so that it can be set behind the whole word and its
    // type in why.
    QString inner;
    const QVariant value = convertValue(document.toVariant(), type, inner);
    if (!value.isValid())
        why = QStringLiteral("%1 is not %2: %3").arg(echo(text), withArticle(typeName(type)), inner);
    return value;
}

// Does the work of convertWord. The rank tells how specific the type is, lower being better: 0 for
// bool and integers, 1 for floating point, 2 for JSON and other types, 3 for types that take any
// text. chooseMethod adds the ranks up, so "5" prefers an int overload to a double one, and a
// double one to a QString one.
QVariant convert(const QString& text, int type, int& rank, QString& why)
{
    bool ok = false;
    rank = 0;
    switch (type) {
    case QMetaType::Bool:
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return QVariant(true);
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return QVariant(false);
        why = QStringLiteral("%1 is not a bool (true, false, 1 or 0)").arg(echo(text));
        return QVariant();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return signedValue(text, type, why);
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return unsignedValue(text, type, why);
    case QMetaType::Double: {
        rank = 1;
        const double value = text.toDouble(&ok);
        return ok ? QVariant(value) : notA(text, type, why);
    }
    case QMetaType::Float: {
        rank = 1;
        const float value = text.toFloat(&ok);
        return ok ? QVariant::fromValue(value) : notA(text, type, why);
    }
    case QMetaType::QString:
        rank = 3;
        return QVariant(text);
    case QMetaType::QByteArray:
        rank = 3;
        return QVariant(text.toUtf8());
    case QMetaType::QStringList: {
        rank = 3;
        QString ignored;
        // Both spellings are taken: "a,b" is split at the comma, and a word starting with a
        // bracket is tried as JSON first, which allows commas inside elements. If that fails the
        // word is split after all, so this case cannot fail and the JSON reason is dropped.
        const QVariant list = text.startsWith(QLatin1Char('[')) ? jsonValue(text, type, ignored) : QVariant();
        return list.isValid() ? list : QVariant(text.split(QLatin1Char(',')));
    }
    case QMetaType::QVariant:
        rank = 3;
        // The text is held directly, not as a variant within a variant. Its userType is therefore
        // QString, and invokeMethod has to treat such parameters apart.
        return QVariant::fromValue(QVariant(text));
    default: {
        rank = 2;
        if (isJsonType(type))
            return jsonValue(text, type, why);
        QVariant value(text);
        // An unregistered parameter type has no id to convert to, so it is refused before convert
        // is tried. Other types, such as registered enums, depend on the conversions QVariant
        // knows.
        if (type == QMetaType::UnknownType || !value.convert(type))
            return notA(text, type, why);
        return value;
    }
    }
}

// Public methods and slots: what the shell may call.
bool callable(const QMetaMethod& method)
{
    // In Qt 5 signals count as public too, so the access test alone would let them through; the
    // method type keeps them out.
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

QVariant convertWord(const QString& text, int type, int* rank, QString* why)
{
    // Both outputs are optional, so the work is done on locals. They are written on success as
    // well, which leaves why empty then and clears an older reason.
    int fit = 0;
    QString reason;
    QVariant value = convert(text, type, fit, reason);
    if (rank)
        *rank = fit;
    if (why)
        *why = reason;
    return value;
}

QString valueText(const QVariant& value, bool* ok)
{
    if (ok)
        *ok = true;
    const int type = value.userType();
    switch (type) {
    // Has to come before the list test below: a QStringList also converts to QVariantList and
    // would be written as JSON instead of the comma form that convert splits again.
    case QMetaType::QStringList:
        return value.toStringList().join(QLatin1Char(','));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantHash:
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantHash(value.toHash())).toJson(QJsonDocument::Compact));
    default:
        break;
    }
    // Qt can view registered sequential containers such as QList<int> or std::vector<double> as a
    // QVariantList, so this one branch writes them all, for example as [1,2,3].
    // value<QVariantList>() is used because toList() does not make that conversion.
    if (type == QMetaType::QVariantList || value.canConvert<QVariantList>())
        return QString::fromUtf8(
            QJsonDocument(QJsonArray::fromVariantList(value.value<QVariantList>())).toJson(QJsonDocument::Compact));
    if (value.canConvert<QString>())
        return value.toString();
    // An empty string can also be a proper result, so only ok tells a value that has no text from
    // one whose text is empty.
    if (ok)
        *ok = false;
    return QString();
}

QMetaMethod chooseMethod(const QObject& object, const QString& name, const QStringList& args, QVariantList& values,
                         QString& why)
{
    const QByteArray wanted = name.toUtf8();
    const QMetaObject* meta = object.metaObject();
    const QString className = QString::fromLatin1(meta->className());
    QMetaMethod best;
    int bestRank = std::numeric_limits<int>::max();
    QStringList reasons;  // of the methods of that many parameters that did not fit
    // The loop starts at zero, so the public slots of QObject such as deleteLater can be called as
    // well. moc lists a method with default arguments once for each shorter form, so the exact
    // count test still finds calls that leave those out.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (!callable(candidate) || candidate.name() != wanted || candidate.parameterCount() != args.size())
            continue;
        QVariantList converted;
        int total = 0;
        for (int p = 0; p < args.size(); ++p) {
            int rank = 0;
            QString reason;
            const QVariant value = convertWord(args.at(p), candidate.parameterType(p), &rank, &reason);
            if (!value.isValid()) {
                const QByteArray parameter = candidate.parameterNames().at(p);
                reasons.append(QStringLiteral("%1 argument %2%3: %4")
                                   .arg(echo(name))
                                   .arg(p + 1)
                                   .arg(parameter.isEmpty() ? QString()
                                                            : QStringLiteral(" (%1)").arg(QString::fromLatin1(parameter)))
                                   .arg(reason));
                // Leaves converted shorter than args, which is how the test after the loop knows
                // that this candidate did not fit. A method without parameters skips the loop and
                // passes with a total of 0.
                break;
            }
            converted.append(value);
            total += rank;
        }
        // The lowest total wins, and with the strict comparison a tie keeps the earlier method;
        // inherited methods come first in the index order. For f(int) and f(QString), the word "5"
        // gives 0 against 3 and picks int, while "abc" fits only QString. values changes only
        // together with best, so the two belong to the same method.
        if (converted.size() == args.size() && total < bestRank) {
            best = candidate;
            bestRank = total;
            values = converted;
        }
    }
    if (best.isValid())
        return best;
    // Three cases are told apart: no callable method has the name, none of that name takes this
    // many arguments, or some do but a word did not convert. Each candidate of the right count
    // either fits or adds a reason, so empty reasons here mean the count was wrong.
    const QString known = methodSignatures(*meta, name);
    if (known.isEmpty())
        why = QStringLiteral("%1 has no method %2").arg(className, echo(name));
    else if (reasons.isEmpty())
        why = QStringLiteral("%1 has no %2 of %3 argument%4; it has %5")
                  .arg(className, echo(name))
                  .arg(args.size())
                  .arg(args.size() == 1 ? QString() : QStringLiteral("s"))
                  .arg(known);
    else
        why = reasons.join(QLatin1String("; or "));
    return best;
}

QString methodSignatures(const QMetaObject& meta, const QString& name)
{
    const QByteArray wanted = name.toUtf8();
    QStringList found;
    for (int i = 0; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // An empty name matches every callable method, which gives the full listing.
        if (callable(method) && (wanted.isEmpty() || method.name() == wanted))
            found.append(signature(method));
    }
    return found.join(QLatin1String(", "));
}

QString describeMembers(const QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    QStringList members;
    // Inherited members come first in the index, so starting at QObject's own counts leaves out
    // what every object has, such as destroyed, deleteLater and objectName.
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

// The values must be those chooseMethod gave for this very method: their raw storage is passed on,
// and only their number is checked here, not their types. False means the call was not made.
bool invokeMethod(QObject& object, const QMetaMethod& method, const QVariantList& values, QVariant& result)
{
    const int kMaxArgs = 10;  // what QMetaMethod::invoke takes
    if (values.size() > kMaxArgs || values.size() != method.parameterCount())
        return false;
    // The method works on a copy, since data() on a non-const variant detaches it; a method that
    // writes through its argument does not touch the caller's values.
    QVariantList args = values;
    // Kept in a local because the generic arguments only point to these names, which must live
    // until invoke returns.
    const QList<QByteArray> types = method.parameterTypes();
    QGenericArgument argv[kMaxArgs];
    for (int i = 0; i < args.size(); ++i) {
        // QVariant arguments are passed as the variant itself.
        void* data = method.parameterType(i) == QMetaType::QVariant ? static_cast<void*>(&args[i]) : args[i].data();
        argv[i] = QGenericArgument(types.at(i).constData(), data);
    }
    const int returnType = method.returnType();
    QGenericReturnArgument ret;
    // Without a registered return type there is no storage to make for the result, so the method
    // is not called at all.
    if (returnType == QMetaType::UnknownType)
        return false;
    if (returnType != QMetaType::Void) {
        // A default value of the return type is made first, since the call writes the result into
        // existing storage. For a QVariant return the variant itself is that storage, as with the
        // arguments above.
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

// The watch is a child of the watched object and is deleted with it, so it must be created on that
// object's thread. QObject's own signals are not watched.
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
        // A signal is appended only when its connection succeeded, so its place in m_signals stays
        // equal to its slot number less firstSlot. After two successes the next slot is firstSlot
        // + 2; if that connection fails, the following signal takes the same number.
        if (QMetaObject::connect(watched, i, this, firstSlot + m_signals.size(), Qt::DirectConnection))
            m_signals.append(method);
    }
}

int SignalWatch::qt_metacall(QMetaObject::Call call, int id, void** argv)
{
    // The base class handles its own methods and subtracts their count from the id, so what
    // remains is the index into m_signals: firstSlot + 2 arrives here as 2. A negative id means
    // the call has been dealt with.
    id = QObject::qt_metacall(call, id, argv);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signals.size()) {
        const QMetaMethod& method = m_signals.at(id);
        QStringList args;
        for (int p = 0; p < method.parameterCount(); ++p) {
            const int type = method.parameterType(p);
            bool ok = false;
            // argv[0] is kept for a return value, so parameter p is at p + 1. The pointers lead to
            // the emitter's own arguments, which hold only during this call, so they are turned
            // into text at once. A QVariant parameter is read directly rather than wrapped again;
            // an unregistered type cannot be read and is shown as "?".
            const QString text = type == QMetaType::UnknownType
                                     ? QString()
                                     : valueText(type == QMetaType::QVariant
                                                     ? *static_cast<const QVariant*>(argv[p + 1])
                                                     : QVariant(type, argv[p + 1]),
                                                 &ok);
            args.append(ok ? text : QStringLiteral("?"));
        }
        // Runs inside the emit, on the emitting thread, so the emitter waits until the report
        // returns.
        m_report(QString::fromLatin1(method.name()), args);
    }
    // Tells the caller that the id has been handled and no further class needs to look at it.
    return -1;
}

}  // namespace zrclient
