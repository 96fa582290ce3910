// plainsample: the sample service's echo as one would write it by hand on
// plain omniORB, the baseline of the echo with its event. echo tells every
// subscribed listener the text by a twoway notify from the request thread,
// before it answers: no queue, no thread hop, so the event has arrived when
// the echo returns. That is the least an echo with its event can cost (the
// framework's delivery answers first and sends from its own threads, so that
// a slow listener never holds up a caller). A listener that fails is dropped.
//
//   plainsample [-ORB<option> <value>]... OBJECT_NAME
//
// Binds its object under OBJECT_NAME in the naming service, prints
// "ready OBJECT_NAME" and serves until SIGTERM or SIGINT, then unbinds.
// Exit status 0, 1 on a usage error, 2 on a CORBA error.
#include <corvelsample.hh>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace {

class PlainService : public POA_CorvelSample::Service {
public:
    char* echo(const char* text, CORBA::ULongLong& epoch) override
    {
        epoch = 1;
        ++m_nCalls;
        std::vector<CorvelSample::Listener_var> listeners;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listeners = m_listeners;
        }
        for (CorvelSample::Listener_var& l : listeners) {
            try {
                l->notify(text);
            } catch (const CORBA::Exception&) {
                unsubscribe(l.in());
            }
        }
        return CORBA::string_dup(text);
    }
    CORBA::Long calls(CORBA::ULongLong& epoch) override
    {
        epoch = 1;
        return m_nCalls;
    }
    CORBA::ULongLong subscribe(CorvelSample::Listener_ptr listener) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const CorvelSample::Listener_var& l : m_listeners)
            if (l->_is_equivalent(listener))
                return 1;
        m_listeners.push_back(CorvelSample::Listener::_duplicate(listener));
        return 1;
    }
    void unsubscribe(CorvelSample::Listener_ptr listener) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if ((*it)->_is_equivalent(listener)) {
                m_listeners.erase(it);
                return;
            }
        }
    }

private:
    std::mutex m_mutex;                                  // guards m_listeners
    std::vector<CorvelSample::Listener_var> m_listeners;
    std::atomic<CORBA::Long> m_nCalls{0};
};

}  // namespace

int main(int argc, char** argv)
{
    // SIGTERM and SIGINT are taken by sigwait below; blocked before the
    // ORB's threads exist, so that none of them takes one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
        if (argc != 2) {
            std::fprintf(stderr, "usage: plainsample [-ORB<option> <value>]... OBJECT_NAME\n");
            orb->destroy();
            return 1;
        }
        CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj);
        PortableServer::POAManager_var poaManager = root->the_POAManager();
        poaManager->activate();
        PlainService* servant = new PlainService;
        PortableServer::ObjectId_var id = root->activate_object(servant);
        servant->_remove_ref();
        CORBA::Object_var obj = root->id_to_reference(id.in());

        CORBA::Object_var namesObj = orb->resolve_initial_references("NameService");
        CosNaming::NamingContext_var names = CosNaming::NamingContext::_narrow(namesObj);
        CosNaming::Name name;
        name.length(1);
        name[0].id = CORBA::string_dup(argv[1]);
        name[0].kind = CORBA::string_dup("");
        names->rebind(name, obj.in());
        std::printf("ready %s\n", argv[1]);
        std::fflush(stdout);

        int signo = 0;
        sigwait(&stop, &signo);
        names->unbind(name);
        obj = CORBA::Object::_nil();
        orb->destroy();
        return 0;
    } catch (const CORBA::Exception& ex) {
        std::fprintf(stderr, "plainsample: CORBA exception %s\n", ex._name());
        return 2;
    }
}
