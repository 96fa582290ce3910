// Base of every client-side service adapter.
#ifndef ZRSFW_ZRSFWHMISERVICEADAPTER_H
#define ZRSFW_ZRSFWHMISERVICEADAPTER_H

#include <zrsfw/zrsfwexport.h>
#include <zrsfw/zrsfwtrace.h>

#include <atomic>
#include <string>

ZRSFW_EXPORTS_BEGIN

class ZrSfwOrbManager;

class ZRSFW_EXPORT ZrSfwHmiServiceAdapter {
public:
    ZrSfwHmiServiceAdapter();
    virtual ~ZrSfwHmiServiceAdapter();

    // The adapter's trace channel: writes `line` as it stands through the
    // trace facility under the module name "zrsfw" (mask 0x20000002), when
    // the facility wants such lines.
    void setTrace(const char* line);
    // True when setTrace would write a line now; lets a caller skip building
    // one. Inline: costs no call when the channel is off.
    bool isTraceOn() const { return zrsfw_detail::isTraceOn(zrsfw_detail::kAdapterLineMask); }

    // Notifications the framework passes on to the adapter.
    void serviceCreated(const char* name);
    void serviceRemoved(const char* name);
    void onAdapterShutdown();

    // What the notifications left: whether the service was last reported
    // created (true until serviceRemoved), and whether a shutdown was asked.
    bool isServiceAvailable() const;
    bool isShutdownRequested() const;

protected:
    // argv[1], when argc > 1, is the adapter's service name (else the name
    // is empty). Takes the process's ORB manager for the life of the adapter.
    // 0, or -1 when there is no ORB.
    virtual int init(int argc, char* argv[]);
    // Gives the ORB manager back and tells the adapter host and manager that
    // the adapter of this name is finished, so that they forget its creator
    // (also after a failed init). 0, or -1 when init had not succeeded. The
    // destructor does the same for an adapter that init saw and fini did not.
    virtual int fini();
    // The manager taken by init, or null.
    ZrSfwOrbManager* getOrbManager();

private:
    // Tells the host and manager that the adapter is finished, once per init.
    void announceFinished();

    // The fields below are written by init and fini, which the adapter's
    // owner serialises; the two flags are written by framework threads.
    ZrSfwOrbManager* m_pOrbManager;
    std::string m_sName;
    bool m_bAnnounced;  // init ran and the end has not yet been told
    std::atomic<bool> m_bServiceAvailable;
    std::atomic<bool> m_bShutdownRequested;
};

ZRSFW_EXPORTS_END

#endif
