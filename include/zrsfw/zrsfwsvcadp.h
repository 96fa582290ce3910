// How adapters meet the framework: the reference-count interface a creator
// implements, and the two places a new creator is announced to.
#ifndef ZRSFW_ZRSFWSVCADP_H
#define ZRSFW_ZRSFWSVCADP_H

#include <zrsfw/zrsfwexport.h>

#include <cstddef>

// Implemented by a module's adapter creator; the framework calls it after
// onAdapterCreated accepted the creator. All results are negative on failure.
class ZrSfwSvcAdpRefCount {
public:
    virtual long addRef() = 0;              // the new count
    virtual long release(bool force) = 0;   // the remaining count; tears down at 0 or when forced
    virtual long removeRef() = 0;           // the new count; never tears down
    virtual long serviceCreated(const char* name) = 0;
    virtual long serviceRemoved(const char* name) = 0;
    virtual long onAdapterShutdown() = 0;
    virtual long deleteAdapter() = 0;       // unconditional teardown
};
// (It has nothing out of line: every library that uses it keeps its own type
// information, and none exports it.)

ZRSFW_EXPORTS_BEGIN

// For a module that deletes a creator when its adapter is torn down: deletes
// `creator` with `deleter` at once or, while a host's or manager's
// shutdownAdapters on another thread is calling it, as soon as that call has
// returned, so that the call never reaches freed memory. A creator called
// after its teardown answers without acting (it is not its class's current
// one any more). Null for either does nothing. Any thread.
void zrSfwRetireCreator(ZrSfwSvcAdpRefCount* creator, void (*deleter)(ZrSfwSvcAdpRefCount* creator));

// The adapter host of a service host process (one per process, installed by
// the host program). onAdapterCreated returns -1 to refuse the creator.
class ZRSFW_EXPORT ZrSfwSvcAdpHost {
public:
    virtual long onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name) = 0;
    virtual ~ZrSfwSvcAdpHost();
};

// The framework's adapter host, for service host programs. Constructing one
// installs it as the process's adapter host (ZrSfwOrbManager::getHost) until
// it is destroyed (the latest constructed one is installed). It accepts every
// creator and remembers it, by its identity, until the adapter it serves is
// finished (ZrSfwHmiServiceAdapter::fini or its destructor tell it), because
// a module deletes a creator right after its adapter: a forgotten creator is
// never called. A creator serves the adapter whose init ran last on the
// announcing thread under the announced name; one announced without such an
// adapter is forgotten when an adapter of its name is finished. Two creators
// announced under one name (service names that differ only outside Latin-1
// reach the framework as one text) are two adapters. shutdownAdapters ends
// them all. Thread-safe; the host calls no creator under its own lock, so
// creators may call back into it.
class ZRSFW_EXPORT ZrSfwAdapterHost : public ZrSfwSvcAdpHost {
public:
    ZrSfwAdapterHost();
    ~ZrSfwAdapterHost() override;
    long onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name) override;
    // As ZrSfwAdapterManager::shutdownAdapters.
    void shutdownAdapters();
    std::size_t adapterCount() const;

private:
    ZrSfwAdapterHost(const ZrSfwAdapterHost&) = delete;
    ZrSfwAdapterHost& operator=(const ZrSfwAdapterHost&) = delete;
    struct Private;
    Private* d;
};

// The adapter manager of a client process. Constructing one makes it the
// process's adapter manager (ZrSfwOrbManager::getZrSfwAdapterManager) until it
// is destroyed (the latest constructed one is current). It remembers every
// creator it accepted until the adapter it serves is finished, and can shut
// them all down; as ZrSfwAdapterHost.
class ZRSFW_EXPORT ZrSfwAdapterManager {
public:
    ZrSfwAdapterManager();
    virtual ~ZrSfwAdapterManager();

    // Accepts and remembers the creator (one already remembered is
    // remembered anew); 0, or -1 for a null creator.
    virtual long onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name);

    // For each creator remembered when the call starts, in the order they
    // were announced, and only while it is still remembered: onAdapterShutdown(),
    // then release(true). A creator that one of these calls finished is
    // skipped. Afterwards none of them is remembered. Meant for the end of
    // a client's work: a creator that another thread tears down between the
    // test and the call cannot be guarded against.
    void shutdownAdapters();

    // How many accepted creators still have a live adapter.
    std::size_t adapterCount() const;

private:
    ZrSfwAdapterManager(const ZrSfwAdapterManager&) = delete;
    ZrSfwAdapterManager& operator=(const ZrSfwAdapterManager&) = delete;
    struct Private;
    Private* d;
};

ZRSFW_EXPORTS_END

#endif
