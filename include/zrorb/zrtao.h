// The few ORB names the framework and its modules use, on top of omniORB.
//
// The framework was written against an ORB whose servant base is called
// TAO_ServantBase and whose exceptions print themselves; this header keeps
// those two names so that modules and plug-ins read the same on any ORB.
#ifndef ZRORB_ZRTAO_H
#define ZRORB_ZRTAO_H

#include <omniORB4/CORBA.h>

#include <cstdio>

// The servant base every plug-in servant derives from. Servants are reference
// counted (omniORB counts every ServantBase, starting at 1): whoever created
// one gives it back with _remove_ref(), never with delete, because the POA may
// still hold a count while a request finishes.
typedef PortableServer::ServantBase TAO_ServantBase;

// The name of a completion status as exceptions are printed: "YES", "NO" or,
// for any other value, "MAYBE". Never null.
inline const char* zrCompletionName(CORBA::CompletionStatus completed)
{
    return completed == CORBA::COMPLETED_YES  ? "YES"
           : completed == CORBA::COMPLETED_NO ? "NO"
                                              : "MAYBE";
}

// Prints a caught exception as one line on `stream`:
//   <caption>: <exception name> (<repository id>)
// and for a system exception also
//   , minor 0x<minor code>, completed <YES|NO|MAYBE>
// A null caption prints as empty. Never throws.
inline void zrPrintException(const CORBA::Exception& ex, const char* caption, FILE* stream)
{
    if (!stream)
        return;
    std::fprintf(stream, "%s: %s (%s)", caption ? caption : "", ex._name(), ex._rep_id());
    if (const CORBA::SystemException* sys = CORBA::SystemException::_downcast(&ex)) {
        std::fprintf(stream, ", minor 0x%lx, completed %s", static_cast<unsigned long>(sys->minor()),
                     zrCompletionName(sys->completed()));
    }
    std::fputc('\n', stream);
    std::fflush(stream);
}

#endif
