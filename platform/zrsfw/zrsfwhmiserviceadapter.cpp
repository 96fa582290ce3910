// Base of the client-side service adapters, with the adapters' trace channel.
#include <zrsfw/zrsfwhmiserviceadapter.h>

#include "zrsfwinternal.h"

namespace {

const char* const kSourceFile = "platform/zrsfw/zrsfwhmiserviceadapter";

}  // namespace

// The service counts as available from the start, until serviceRemoved says otherwise.
ZrSfwHmiServiceAdapter::ZrSfwHmiServiceAdapter()
    : m_pOrbManager(nullptr), m_bAnnounced(false), m_bServiceAvailable(true), m_bShutdownRequested(false)
{
}

ZrSfwHmiServiceAdapter::~ZrSfwHmiServiceAdapter()
{
    // Does nothing after a fini; without one, the creator lists would go on naming this adapter's
    // creator.
    announceFinished();
    zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

void ZrSfwHmiServiceAdapter::setTrace(const char* line)
{
    // The position traced is this line, whichever adapter called; a null line writes nothing.
    zrsfw_detail::traceLine(zrsfw_detail::kAdapterLineMask, kSourceFile, __LINE__, line);
}

void ZrSfwHmiServiceAdapter::serviceCreated(const char*)
{
    m_bServiceAvailable = true;
}

void ZrSfwHmiServiceAdapter::serviceRemoved(const char*)
{
    m_bServiceAvailable = false;
}

void ZrSfwHmiServiceAdapter::onAdapterShutdown()
{
    m_bShutdownRequested = true;
}

bool ZrSfwHmiServiceAdapter::isServiceAvailable() const
{
    return m_bServiceAvailable;
}

bool ZrSfwHmiServiceAdapter::isShutdownRequested() const
{
    return m_bShutdownRequested;
}

int ZrSfwHmiServiceAdapter::init(int argc, char* argv[])
{
    // The name is argv[1]; with argc 1 or a null entry it is "".
    const std::string name = argc > 1 && argv && argv[1] ? argv[1] : "";
    if (m_bAnnounced && name != m_sName)
        announceFinished();  // an init under a new name ends the old adapter
    m_sName = name;
    m_bAnnounced = true;
    // Runs before the manager is fetched, so an init that returns -1 still leaves the adapter
    // announced, and fini or the destructor must end it.
    zrsfw_detail::adapterStarted(this, m_sName);
    return zrsfw_detail::holdOrbManager(m_pOrbManager);
}

int ZrSfwHmiServiceAdapter::fini()
{
    announceFinished();
    // Gives -1 when no count is held, as on a second fini.
    return zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

ZrSfwOrbManager* ZrSfwHmiServiceAdapter::getOrbManager()
{
    return m_pOrbManager;
}

void ZrSfwHmiServiceAdapter::announceFinished()
{
    if (!m_bAnnounced)
        return;
    // Cleared first, so that fini followed by the destructor reports the end once.
    m_bAnnounced = false;
    zrsfw_detail::adapterFinished(this, m_sName);
}
