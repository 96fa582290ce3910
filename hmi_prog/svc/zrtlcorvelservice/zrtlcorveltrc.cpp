// The module trace's static state, its lazy registration, and the two error
// conventions (status records, printed exceptions).
#include "zrtlcorveltrc.h"

#include <ace/Log_Msg.h>

#include <cstdio>

// Read without a lock on every line; only the facility writes the cell, and
// it and the record may be written by it from any thread (see the header).
ZrTrc* ModuleTrc::s_pTrc = nullptr;
unsigned int ModuleTrc::s_trcDefaultMask = 0x7fffffffu;
unsigned int ModuleTrc::s_trcDefaultFlags = 0u;
ZrTrcCachedInfo_ ModuleTrc::s_trcCachedInfo = {&ModuleTrc::s_trcDefaultMask, &ModuleTrc::s_trcDefaultFlags};

namespace {

const unsigned int kCategoryCount = 28;
const char* const kModuleName = "ZrTlCorvelService";
// The mask and level mask the module registers with: level 3, every category.
const unsigned int kRegisteredMask = 0x3fffffffu;

ZrTrc* const kReservedCell = reinterpret_cast<ZrTrc*>(1);

// The named categories; every other position is "?" with an empty text.
struct Category {
    unsigned int position;  // names category bit 1 << position
    const char* name;
    const char* description;
};
const Category kCategories[] = {
    {0, "Service", "The ZrTlCorvelService itself"},
    {1, "Service Adapter", "The service adapter for ZrTlCorvelService"},
    {2, "Service Test Dialog", "The test dialog for ZrTlCorvelService"},
    {8, "trace Parameters", "trace the parameters for the calls"},
    {9, "trace Events", "trace the CORBA events and Qt Signals"},
    {10, "trace Errors", "used for all errormessages in the zrtlcorvelservice modules"},
};

}  // namespace

ZrTrc* ModuleTrc::getTrc()
{
    // The facility writes the cell atomically, also while other threads make
    // their first line: read it so too.
    ZrTrc* const cell = __atomic_load_n(&s_pTrc, __ATOMIC_ACQUIRE);
    if (cell == kReservedCell)
        return nullptr;
    if (cell != nullptr)
        return cell;

    // The arrays only live for the call; the facility copies what it keeps.
    const char* names[kCategoryCount];
    const char* descriptions[kCategoryCount];
    for (unsigned int i = 0; i < kCategoryCount; ++i) {
        names[i] = "?";
        descriptions[i] = "";
    }
    for (const Category& category : kCategories) {
        names[category.position] = category.name;
        descriptions[category.position] = category.description;
    }

    ZrTrc::init(kModuleName, names, descriptions, &s_pTrc, kRegisteredMask, kRegisteredMask);
    // Left at 0 when nothing was registered: the next call tries again.
    return __atomic_load_n(&s_pTrc, __ATOMIC_ACQUIRE);
}

void zrtlRecordStatus(const char* file, int line, int status)
{
    const int lastError = ACE_Log_Msg::last_error_adapter();
    ACE_Log_Msg* const record = ACE_Log_Msg::instance();
    // Restart flag, stream and callback are handed back as they are, so only
    // position, status and error number change.
    record->set(file, line, status, lastError, record->restart(), record->msg_ostream(), record->msg_callback());
}

void zrtlPrintException(const CORBA::Exception& ex, const char* caption)
{
    zrPrintException(ex, caption, stdout);
}
