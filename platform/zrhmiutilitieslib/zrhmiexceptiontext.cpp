/*
 * Describes the exception being handled by throwing it again inside a function and letting typed
 * handlers choose the wording: CORBA name and repository id, what() text, or demangled type name.
 */
#include <zrhmiutilitieslib/zrhmiexceptiontext.h>

#include <omniORB4/CORBA.h>

#include <QString>

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace {

// The readable name of `type`, as the compiler's demangler gives it.
QString typeName(const std::type_info* type)
{
    if (!type)
        return QStringLiteral("an exception of unknown type");
    int status = 0;
    char* const name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // When demangling fails, the raw type name is used, so the text still identifies the type.
    const QString text = QString::fromUtf8(status == 0 && name ? name : type->name());
    std::free(name);
    return text;
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

}  // namespace

QString zrHmiCurrentExceptionText()
{
    // A bare throw with no exception in flight would end the process through std::terminate.
    if (!std::current_exception())
        return QStringLiteral("no exception");
    try {
        try {
            throw;
        } catch (const CORBA::Exception& ex) {
            return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(ex._name()), QString::fromLatin1(ex._rep_id()));
        } catch (const std::exception& ex) {
            const char* const what = ex.what();
            return what && *what ? oneLine(QString::fromUtf8(what)) : typeName(&typeid(ex));
        } catch (...) {
            return typeName(abi::__cxa_current_exception_type());
        }
    } catch (...) {
        // Building the text can throw too, for example when memory runs out; this outer handler
        // keeps that from reaching a caller already handling an error.
        return QStringLiteral("an exception whose text could not be read");
    }
}
