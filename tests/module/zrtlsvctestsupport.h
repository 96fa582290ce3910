// Helpers of the service-side module tests, besides the shared ones of
// zrtltestsupport.h: reading the service's source lines, marking the log
// record.
#ifndef ZRTLSVCTESTSUPPORT_H
#define ZRTLSVCTESTSUPPORT_H

#include "zrtltestsupport.h"

#include <ace/Log_Msg.h>

#include <fstream>
#include <string>

namespace zrtltest {

// Line `number` (from 1) of the service's source file, "" beyond its end.
inline std::string serviceSourceLine(int number)
{
    std::ifstream in(ZRTL_SERVICE_SOURCE);
    std::string text;
    for (int i = 0; i < number && std::getline(in, text); ++i) {
    }
    return in ? text : std::string();
}

// A sentinel in the calling thread's log record, so that a test sees whether
// an operation wrote one.
inline void markLogRecord(int status)
{
    ACE_Log_Msg* record = ACE_Log_Msg::instance();
    record->set("sentinel", 4711, status, 0, record->restart(), record->msg_ostream(), record->msg_callback());
}

}  // namespace zrtltest

#endif
