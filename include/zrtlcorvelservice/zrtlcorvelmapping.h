// Between IDL values and Qt values, for an adapter that shows its service's
// structs and sequences to Qt code (and so to the client shell, which
// writes and shows lists and maps as JSON):
//
//   ZrTlKit::toQVariant(value)          an IDL value as a QVariant
//   ZrTlKit::fromQVariant(variant, v)   a QVariant into an IDL value
//   ZRTL_KIT_STRUCT(Type, field...)     makes a struct known to both
//
// The mapping, each way:
//   boolean                          bool
//   short, long, long long           int, int, qlonglong
//   unsigned short, long, long long  uint, uint, qulonglong
//   octet, char                      uint (0..255)
//   float, double                    double
//   string                           QString (UTF-8, the native code set)
//   sequence<octet>                  QByteArray
//   sequence<T> of any other T       QVariantList of T's values
//   a struct of ZRTL_KIT_STRUCT      QVariantMap, field name -> value
//
// fromQVariant takes what the mapping gives and also what converts to it
// without loss: a whole double for an integer, a QStringList or QList<double>
// for a sequence, a QVariantHash for a struct. It refuses (returns false)
// a value of another kind, a number outside the target's range or with a
// fraction for an integer, a text holding a NUL character (an IDL string
// ends at its first), a struct map without one of its fields; what it
// had written of `v` before it refused is then left as it is. A list longer
// than a bounded sequence's bound throws CORBA::BAD_PARAM. Header only;
// needs omniORB's CORBA.h and Qt Core.
#ifndef ZRTLCORVELSERVICE_ZRTLCORVELMAPPING_H
#define ZRTLCORVELSERVICE_ZRTLCORVELMAPPING_H

#include <omniORB4/CORBA.h>
#include <zrorb/zrnativetext.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ZrTlKit {

// The fields of a struct, by ZRTL_KIT_STRUCT: names() the field names as
// the macro was given them ("value, limit, above"), fields(s) a tuple of
// references to them.
template <class Struct>
struct StructFields;

namespace detail {

template <class T, class = void>
struct IsStruct : std::false_type {};
template <class T>
struct IsStruct<T, std::void_t<decltype(StructFields<T>::names())>> : std::true_type {};

// IDL sequences: length() and operator[]; strings have neither.
template <class T, class = void>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<T, std::void_t<decltype(std::declval<const T&>().length()),
                                 decltype(std::declval<T&>()[CORBA::ULong(0)])>> : std::true_type {};

template <class T>
constexpr bool isStringSequence = std::is_base_of_v<_CORBA_Sequence_String, T>;
template <class T>
constexpr bool isOctetSequence = std::is_base_of_v<_CORBA_Sequence_Octet, T>;

// The field names of ZRTL_KIT_STRUCT's text, once per struct.
template <class Struct>
const QStringList& fieldNames()
{
    static const QStringList names = [] {
        QStringList list = QString::fromLatin1(StructFields<Struct>::names()).split(QLatin1Char(','));
        for (QString& name : list)
            name = name.trimmed();
        return list;
    }();
    return names;
}

template <class Tuple, class Each, std::size_t... I>
bool eachField(Tuple&& fields, Each&& each, std::index_sequence<I...>)
{
    return (each(I, std::get<I>(fields)) && ...);
}

// `value` as the integer type T, when it is one or a whole number within
// T's range.
template <class T>
bool integer(const QVariant& value, T& out)
{
    const int type = value.userType();
    if (type == QMetaType::Bool || type == QMetaType::QString || !value.canConvert<double>())
        return false;
    if (std::is_signed_v<T>) {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        const double d = value.toDouble();
        const bool fractional = type == QMetaType::Double || type == QMetaType::Float;
        if (!ok || (fractional && (std::trunc(d) != d || std::fabs(d) >= 9.2e18)) ||
            (type == QMetaType::ULongLong && value.toULongLong() > static_cast<qulonglong>(LLONG_MAX)) ||
            n < static_cast<qlonglong>(std::numeric_limits<T>::min()) ||
            n > static_cast<qlonglong>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(n);
        return true;
    }
    bool ok = false;
    const double d = value.toDouble();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        if (std::trunc(d) != d || d < 0 || d >= 1.8e19)
            return false;
    } else if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Long ||
               type == QMetaType::Short) {
        if (value.toLongLong() < 0)
            return false;
    }
    const qulonglong n = value.toULongLong(&ok);
    if (!ok || n > static_cast<qulonglong>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(n);
    return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// IDL to Qt.

inline QVariant toQVariant(bool value)
{
    return QVariant(value);
}
inline QVariant toQVariant(const char* value)
{
    return QVariant(zrFromNativeText(value ? value : ""));
}
inline QVariant toQVariant(const CORBA::String_member& value)
{
    return toQVariant(static_cast<const char*>(value));
}
inline QVariant toQVariant(const _CORBA_String_element& value)
{
    return toQVariant(value.in());
}
inline QVariant toQVariant(const CORBA::String_var& value)
{
    return toQVariant(value.in());
}

// Numbers, structs of ZRTL_KIT_STRUCT, and sequences of either or of
// strings (sequences of sequences too).
template <class T>
QVariant toQVariant(const T& value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return QVariant(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if constexpr (sizeof(T) <= sizeof(int))
            return QVariant(static_cast<int>(value));
        else
            return QVariant(static_cast<qlonglong>(value));
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (sizeof(T) <= sizeof(uint))
            return QVariant(static_cast<uint>(value));
        else
            return QVariant(static_cast<qulonglong>(value));
    } else if constexpr (detail::IsStruct<T>::value) {
        QVariantMap map;
        const QStringList& names = detail::fieldNames<T>();
        detail::eachField(StructFields<T>::fields(value),
                          [&](std::size_t i, const auto& field) {
                              map.insert(names.at(static_cast<int>(i)), toQVariant(field));
                              return true;
                          },
                          std::make_index_sequence<std::tuple_size_v<decltype(StructFields<T>::fields(value))>>());
        return QVariant(map);
    } else if constexpr (detail::isOctetSequence<T>) {
        return QVariant(QByteArray(reinterpret_cast<const char*>(value.get_buffer()), static_cast<int>(value.length())));
    } else if constexpr (detail::IsSequence<T>::value) {
        QVariantList list;
        list.reserve(static_cast<int>(value.length()));
        for (CORBA::ULong i = 0; i < value.length(); ++i)
            list.append(toQVariant(value[i]));
        return QVariant(list);
    } else {
        static_assert(sizeof(T) == 0, "no mapping to QVariant: a struct needs ZRTL_KIT_STRUCT");
    }
}

// ---------------------------------------------------------------------------
// Qt to IDL. Each returns false when `value` is not of the kind the mapping
// gives (see the top of this header).

inline bool fromQVariant(const QVariant& value, bool& out)
{
    if (value.userType() != QMetaType::Bool)
        return false;
    out = value.toBool();
    return true;
}
// A QString or QByteArray (UTF-8) as the bytes of an IDL string in the
// ORB's char code set; false for another kind, for a text holding a NUL
// character, which would cut it short, and for a character that set cannot
// carry.
inline bool idlText(const QVariant& value, QByteArray& bytes)
{
    if (value.userType() != QMetaType::QString && value.userType() != QMetaType::QByteArray)
        return false;
    return zrToNativeText(value.toString(), bytes);
}
inline bool fromQVariant(const QVariant& value, CORBA::String_member& out)
{
    QByteArray bytes;
    if (!idlText(value, bytes))
        return false;
    out = CORBA::string_dup(bytes.constData());
    return true;
}
inline bool fromQVariant(const QVariant& value, CORBA::String_var& out)
{
    QByteArray bytes;
    if (!idlText(value, bytes))
        return false;
    out = CORBA::string_dup(bytes.constData());
    return true;
}

template <class T>
bool fromQVariant(const QVariant& value, T& out)
{
    if constexpr (std::is_floating_point_v<T>) {
        const int type = value.userType();
        if (type == QMetaType::Bool || type == QMetaType::QString || !value.canConvert<double>())
            return false;
        out = static_cast<T>(value.toDouble());
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return detail::integer(value, out);
    } else if constexpr (detail::IsStruct<T>::value) {
        QVariantMap map;
        if (value.userType() == QMetaType::QVariantMap) {
            map = value.toMap();
        } else if (value.userType() == QMetaType::QVariantHash) {
            const QVariantHash hash = value.toHash();
            for (auto it = hash.begin(); it != hash.end(); ++it)
                map.insert(it.key(), it.value());
        } else {
            return false;
        }
        const QStringList& names = detail::fieldNames<T>();
        return detail::eachField(
            StructFields<T>::fields(out),
            [&](std::size_t i, auto& field) {
                const auto it = map.constFind(names.at(static_cast<int>(i)));
                return it != map.constEnd() && fromQVariant(it.value(), field);
            },
            std::make_index_sequence<std::tuple_size_v<decltype(StructFields<T>::fields(out))>>());
    } else if constexpr (detail::isOctetSequence<T>) {
        if (value.userType() != QMetaType::QByteArray)
            return false;
        const QByteArray bytes = value.toByteArray();
        out.length(static_cast<CORBA::ULong>(bytes.size()));
        for (CORBA::ULong i = 0; i < out.length(); ++i)
            out[i] = static_cast<CORBA::Octet>(bytes.at(static_cast<int>(i)));
        return true;
    } else if constexpr (detail::IsSequence<T>::value) {
        if (!value.canConvert<QVariantList>() || value.userType() == QMetaType::QString ||
            value.userType() == QMetaType::QByteArray || value.userType() == QMetaType::QVariantMap ||
            value.userType() == QMetaType::QVariantHash)
            return false;
        const QVariantList list = value.value<QVariantList>();
        out.length(static_cast<CORBA::ULong>(list.size()));
        for (CORBA::ULong i = 0; i < out.length(); ++i) {
            if constexpr (detail::isStringSequence<T>) {
                CORBA::String_var text;
                if (!fromQVariant(list.at(static_cast<int>(i)), text))
                    return false;
                out[i] = text._retn();
            } else if (!fromQVariant(list.at(static_cast<int>(i)), out[i])) {
                return false;
            }
        }
        return true;
    } else {
        static_assert(sizeof(T) == 0, "no mapping from QVariant: a struct needs ZRTL_KIT_STRUCT");
    }
}

}  // namespace ZrTlKit

// Makes the IDL struct `Type` known to toQVariant and fromQVariant: name
// every field of it, in the order the IDL declares them (the names become
// the map's keys). A field left out, or one too many, does not compile.
// Write it at global scope, once per struct, after the stubs' header.
//
//   ZRTL_KIT_STRUCT(ZrSensor::Crossing, value, limit, above);
#define ZRTL_KIT_STRUCT(Type, ...)                                                                   \
    template <>                                                                                      \
    struct ZrTlKit::StructFields<Type> {                                                             \
        static const char* names() { return #__VA_ARGS__; }                                          \
        static auto fields(Type& zrtlKitStruct_)                                                     \
        {                                                                                            \
            auto& [__VA_ARGS__] = zrtlKitStruct_;                                                    \
            return std::tie(__VA_ARGS__);                                                            \
        }                                                                                            \
        static auto fields(const Type& zrtlKitStruct_)                                               \
        {                                                                                            \
            const auto& [__VA_ARGS__] = zrtlKitStruct_;                                              \
            return std::tie(__VA_ARGS__);                                                            \
        }                                                                                            \
    }

#endif
