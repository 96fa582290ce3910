// Base of every client-side service adapter.
#ifndef ZRSFW_ZRSFWHMISERVICEADAPTER_H
#define ZRSFW_ZRSFWHMISERVICEADAPTER_H

#include <string>

class ZrSfwOrbManager;

class ZrSfwHmiServiceAdapter {
public:
    ZrSfwHmiServiceAdapter();
    virtual ~ZrSfwHmiServiceAdapter();

    // The adapter's trace channel: writes `line` as it stands through the
    // trace facility under the module name "zrsfw" (mask 0x20000002), when
    // the facility wants such lines.
    void setTrace(const char* line);
    // True when setTrace would write a line now; lets a caller skip building
    // one. Costs no call into the facility when the channel is off.
    bool isTraceOn() const;

    // Notifications the framework passes on to the adapter.
    void serviceCreated(const char* name);
    void serviceRemoved(const char* name);
    void onAdapterShutdown();

    // What the notifications left: whether the service was last reported
    // created (true until serviceRemoved), and whether a shutdown was asked.
    bool isServiceAvailable() const;
    bool isShutdownRequested() const;

protected:
    // argv[1], when argc > 1, is the adapter's service name. Takes the
    // process's ORB manager for the life of the adapter. 0, or -1 when there
    // is no ORB.
    virtual int init(int argc, char* argv[]);
    // Gives the ORB manager back and tells the adapter host or manager that
    // the adapter is finished. 0, or -1 when init had not succeeded.
    virtual int fini();
    // The manager taken by init, or null.
    ZrSfwOrbManager* getOrbManager();

private:
    ZrSfwOrbManager* m_pOrbManager;
    std::string m_sName;
    bool m_bServiceAvailable;
    bool m_bShutdownRequested;
};

#endif
