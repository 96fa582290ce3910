// Text between Qt and IDL strings. omniORB takes the bytes of every IDL
// string this process hands it, and gives those it receives, in the ORB's
// own char code set (nativeCharCodeSet), and converts them for each peer.
// The framework sets UTF-8 unless the process sets another; with another,
// UTF-8 bytes would be taken for that set and reach every peer garbled,
// without an error. These two convert in whatever set the ORB runs with.
#ifndef ZRORB_ZRNATIVETEXT_H
#define ZRORB_ZRNATIVETEXT_H

#include <omniORB4/CORBA.h>
#include <omniORB4/codeSets.h>
#include <omniORB4/internal/orbParameters.h>

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <utility>

namespace zrorb_detail {

// The codec of the ORB's char code set; null for UTF-8 (also before the ORB
// is made, when no set is chosen yet) and for a set Qt does not know, which
// `unknown` then tells.
inline QTextCodec* nativeCodec(bool* unknown = nullptr)
{
    const omni::omniCodeSet::NCS_C* set = omni::orbParameters::nativeCharCodeSet;
    if (unknown)
        *unknown = false;
    if (!set || set->id() == omni::omniCodeSet::ID_UTF_8)
        return nullptr;
    QTextCodec* codec = QTextCodec::codecForName(set->name());
    if (!codec && unknown)
        *unknown = true;
    return codec;
}

}  // namespace zrorb_detail

// `text` as the bytes of an IDL string in the ORB's char code set, into
// `bytes`. False, with `bytes` empty and the reason in `why`, when it cannot
// be one: a NUL character (an IDL string ends there), or a character that
// set has no place for ("the text holds a character that the ORB's code set
// ISO-8859-1 (nativeCharCodeSet) cannot carry").
inline bool zrToNativeText(const QString& text, QByteArray& bytes, QString* why = nullptr)
{
    bytes.clear();
    if (text.contains(QChar(0))) {
        if (why)
            *why = QStringLiteral("the text holds a NUL character, which an IDL string cannot carry");
        return false;
    }
    bool unknown = false;
    QTextCodec* codec = zrorb_detail::nativeCodec(&unknown);
    if (!codec && !unknown) {
        bytes = text.toUtf8();
        return true;
    }
    const QString set = QString::fromLatin1(omni::orbParameters::nativeCharCodeSet->name());
    if (codec) {
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        QByteArray converted = codec->fromUnicode(text.constData(), text.size(), &state);
        if (state.invalidChars == 0 && !converted.contains('\0')) {
            bytes = std::move(converted);
            return true;
        }
    }
    if (why)
        *why = unknown ? QStringLiteral("the ORB's code set %1 (nativeCharCodeSet) is unknown here").arg(set)
                       : QStringLiteral("the text holds a character that the ORB's code set %1 (nativeCharCodeSet) "
                                        "cannot carry")
                             .arg(set);
    return false;
}

// The text of an IDL string the ORB gave, in its char code set; empty for
// null.
inline QString zrFromNativeText(const char* bytes)
{
    if (!bytes)
        return QString();
    QTextCodec* codec = zrorb_detail::nativeCodec();
    return codec ? codec->toUnicode(bytes) : QString::fromUtf8(bytes);
}

#endif
