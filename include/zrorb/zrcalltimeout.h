// Why a call ran out of time, in plain words, for the lastError of an
// adapter: omniORB fails a call that got no answer within the client call
// timeout (its connect included) with TIMEOUT or TRANSIENT of the same minor
// code, TRANSIENT_CallTimedout, whose name does not say how long it waited.
#ifndef ZRORB_ZRCALLTIMEOUT_H
#define ZRORB_ZRCALLTIMEOUT_H

#include <omniORB4/CORBA.h>
#include <omniORB4/minorCode.h>
#include <omniORB4/internal/orbParameters.h>

#include <string>

// "no answer within the call timeout of N ms (clientCallTimeOutPeriod)"
// when `ex` is the failure of a call that ran into the process's client
// call timeout; empty otherwise. N is the timeout the ORB runs with.
inline std::string zrCallTimeoutText(const CORBA::SystemException& ex)
{
    const bool timedOut = (CORBA::TIMEOUT::_downcast(&ex) || CORBA::TRANSIENT::_downcast(&ex)) &&
                          ex.minor() == omni::TRANSIENT_CallTimedout;
    if (!timedOut)
        return std::string();
    const omni_time_t& period = omni::orbParameters::clientCallTimeOutPeriod;
    const unsigned long long ms = period.s * 1000ull + period.ns / 1000000ull;
    return "no answer within the call timeout of " + std::to_string(ms) + " ms (clientCallTimeOutPeriod)";
}

#endif
