/*
 * Gathers the reasons why a library could not be found or loaded, and makes the loader's messages
 * readable. Causes are noted on the thread that does the search or load and must be taken on that
 * same thread, which empties the list. Loader messages take a separate path: they are returned to
 * the caller with mangled symbols translated, and are not noted here.
 */
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrhmiutilitieslib/zrhmifileaccessqt.h>

#include <QLibrary>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cxxabi.h>

namespace {

const int kMaxCauses = 8;
const int kMaxCauseLength = 1000;

// This thread's causes; no other thread reads them.
thread_local QStringList t_causes;

// `mangled` demangled, or empty when it is no C++ name.
QString demangled(const QString& mangled)
{
    int status = -1;
    char* const text = abi::__cxa_demangle(mangled.toLatin1().constData(), nullptr, nullptr, &status);
    const QString result = status == 0 && text ? QString::fromLatin1(text) : QString();
    std::free(text);
    return result;
}

// Names that only omniidl's stubs and skeletons define: the classes of an
// interface (POA_<module>, _objref_, _impl_, _pof_, <name>_Helper), its type
// codes (_tc_) and the generated helpers (_0RL_).
bool isStubSymbol(const QString& name)
{
    // The prefixes count only at the start of an identifier, so POA_Foo::f matches but MyPOA_Foo
    // does not.
    static const QRegularExpression stub(
        QStringLiteral("(^|[^A-Za-z0-9_])(POA_|_objref_|_impl_|_pof_|_tc_|_0RL_)|_Helper::"));
    return stub.match(name).hasMatch();
}

}  // namespace

QString zrHmiReadableLoaderText(const QString& text)
{
    static const QRegularExpression undefined(QStringLiteral("undefined symbol: ([A-Za-z0-9_.$@]+)"));
    QString result;
    int done = 0;
    QRegularExpressionMatchIterator it = undefined.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString mangled = match.captured(1);
        const QString name = demangled(mangled);
        result += text.mid(done, match.capturedEnd(0) - done);
        done = match.capturedEnd(0);
        if (name.isEmpty())
            continue;
        // The copied text ends in the mangled name, which is cut off and put back in brackets:
        // "undefined symbol: _ZN1A1fEv" becomes "undefined symbol: A::f() (_ZN1A1fEv)".
        result = result.left(result.size() - mangled.size()) + name + QStringLiteral(" (") + mangled +
                 QLatin1Char(')');
        if (isStubSymbol(name))
            result += QStringLiteral(" [part of the IDL stubs and skeletons, which the library lacks: add them to "
                                     "it with zrsfw_add_idl(<target> <file>.idl)]");
    }
    return result + text.mid(done);
}

void zrHmiNoteLoadCause(const QString& cause)
{
    // Shortened before the comparison below, so causes that differ only past the limit count as
    // duplicates.
    QString line = cause.left(kMaxCauseLength);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Once the list is full, later causes are dropped and the earliest stay.
    if (t_causes.size() < kMaxCauses && !t_causes.contains(line))
        t_causes.append(line);
}

QStringList zrHmiTakeLoadCauses()
{
    QStringList causes;
    // Swapping with an empty list also clears the thread's causes, so the next attempt starts
    // afresh.
    causes.swap(t_causes);
    return causes;
}

QString zrHmiLoaderMessage(const QLibrary& lib)
{
    const QString name = lib.fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return zrHmiReadableLoaderText(lib.errorString());
    // For a name without a folder, the lib-prefixed file is loaded once more to get that file's
    // own error. Resolving all symbols makes a missing one fail here instead of at its first use.
    QLibrary first(QStringLiteral("lib%1.so").arg(name));
    first.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    // If this load succeeds it has no error to give, so the original library's message is used.
    const QString why = zrHmiReadableLoaderText(first.load() ? lib.errorString() : first.errorString());
    return QStringLiteral("%1 (names tried: lib%2.so, %2; folders: LD_LIBRARY_PATH=%3, the plug-in folder %4, then "
                          "the loader's: the program's RUNPATH and the system's library folders)")
        .arg(why, name, qEnvironmentVariable("LD_LIBRARY_PATH"), zrHmiPluginDir());
}
