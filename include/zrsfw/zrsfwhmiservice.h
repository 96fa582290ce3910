// Base of every service object a service host drives.
#ifndef ZRSFW_ZRSFWHMISERVICE_H
#define ZRSFW_ZRSFWHMISERVICE_H

#include <zrsfw/zrsfwexport.h>

#include <ace/Service_Object.h>

ZRSFW_EXPORTS_BEGIN

class ZrSfwOrbManager;

class ZRSFW_EXPORT ZrSfwHmiService : public ACE_Service_Object {
public:
    ZrSfwHmiService();
    virtual ~ZrSfwHmiService();

    // Asks whether the service agrees to shut down for `reason`; the base
    // agrees.
    virtual void queryForShutdown(int reason, bool& agree);
    // A shutdown asked for with queryForShutdown does not happen.
    virtual void cancelShutdown();
    // A message from another part of the panel; the base ignores it.
    virtual void onMessage(int id, const char* sender, const char* text);
    // The panel changed its operating state; the base ignores it.
    virtual void onStateChange(int state);
    // Starts the service with its start arguments; 0 or -1. The base does
    // nothing and returns 0.
    virtual int start(int argc, char** argv);

protected:
    // Takes the process's ORB manager (ZrSfwOrbManager::getObject) for the
    // life of the service. 0, or -1 when there is no ORB.
    virtual int init(int argc, char* argv[]);
    // Gives the ORB manager back. 0, or -1 when init had not succeeded.
    virtual int fini();
    // The manager taken by init, or null.
    ZrSfwOrbManager* getOrbManager();

private:
    ZrSfwOrbManager* m_pOrbManager;
};

ZRSFW_EXPORTS_END

#endif
