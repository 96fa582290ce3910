// The text of an exception, for programs that report what a plug-in threw.
#ifndef ZRHMIUTILITIESLIB_ZRHMIEXCEPTIONTEXT_H
#define ZRHMIUTILITIESLIB_ZRHMIEXCEPTIONTEXT_H

#include <zrsfw/zrsfwexport.h>

ZRSFW_EXPORTS_BEGIN

class QString;

// Called inside a catch handler: one line about the exception being handled.
// A std::exception gives its what(), or its type's name when that is empty;
// a CORBA exception its name and repository id; any other its type's name.
// Never throws; outside a handler it answers "no exception".
QString zrHmiCurrentExceptionText();

ZRSFW_EXPORTS_END

#endif
