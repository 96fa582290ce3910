// plainpublish: what a publication costs without the framework and the
// module, but with the libraries the module cannot do without: Qt Core
// loads the service implementation library (QLibrary, as the module does)
// and ACE keeps the outcome in the thread's log record (ACE_Log_Msg, as the
// module's status records do). It loads the library, activates its servant
// as a persistent object (PERSISTENT, USER_ID, the object name as id, as the
// framework's ORB manager does), binds it in the naming service, then
// unbinds, deactivates, lets the library delete its instance and destroys
// the ORB.
//
//   plainpublish [-ORB<option> <value>]... LIBRARY OBJECT_NAME
//
// LIBRARY is the path of the library. Prints "published OBJECT_NAME" once
// bound. Exit status 0 on success, 1 on a usage or library error, 2 on a
// CORBA error.
#include <omniORB4/CORBA.h>

#include <ace/Log_Msg.h>

#include <QLibrary>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

typedef PortableServer::ServantBase* (*GetInstFunction)();
typedef void (*VoidFunction)();

}  // namespace

int main(int argc, char** argv)
{
    try {
        // ORB_init takes out the -ORB options and leaves the rest.
        CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
        if (argc != 3) {
            std::fprintf(stderr, "usage: plainpublish [-ORB<option> <value>]... LIBRARY OBJECT_NAME\n");
            orb->destroy();
            return 1;
        }
        const char* libraryPath = argv[1];
        const char* objectName = argv[2];

        // Never unloaded, as the module keeps its libraries.
        QLibrary* library = new QLibrary(QString::fromLocal8Bit(libraryPath));
        GetInstFunction getInst = reinterpret_cast<GetInstFunction>(library->resolve("getInstOfService"));
        PortableServer::ServantBase* servant = getInst ? getInst() : nullptr;
        if (!servant) {
            std::fprintf(stderr, "plainpublish: no servant from %s: %s\n", libraryPath,
                         library->errorString().toLocal8Bit().constData());
            orb->destroy();
            return 1;
        }

        CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj);
        PortableServer::POAManager_var poaManager = root->the_POAManager();
        CORBA::PolicyList policies(2);
        policies.length(2);
        policies[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
        policies[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
        PortableServer::POA_var poa = root->create_POA("PlainPersistent", poaManager, policies);
        for (CORBA::ULong i = 0; i < policies.length(); ++i)
            policies[i]->destroy();
        poaManager->activate();

        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(objectName);
        poa->activate_object_with_id(id.in(), servant);
        CORBA::Object_var obj = poa->id_to_reference(id.in());

        CORBA::Object_var namesObj = orb->resolve_initial_references("NameService");
        CosNaming::NamingContext_var names = CosNaming::NamingContext::_narrow(namesObj);
        CosNaming::Name name;
        name.length(1);
        name[0].id = CORBA::string_dup(objectName);
        name[0].kind = CORBA::string_dup("");
        names->rebind(name, obj.in());
        ACE_Log_Msg::instance()->op_status(0);
        std::printf("published %s\n", objectName);
        std::fflush(stdout);

        if (VoidFunction closeInst = reinterpret_cast<VoidFunction>(library->resolve("closeServiceInst")))
            closeInst();
        names->unbind(name);
        poa->deactivate_object(id.in());
        if (VoidFunction deleteInst = reinterpret_cast<VoidFunction>(library->resolve("deleteServiceInst")))
            deleteInst();

        obj = CORBA::Object::_nil();
        orb->destroy();
        ACE_Log_Msg::instance()->op_status(0);
        return 0;
    } catch (const CORBA::Exception& ex) {
        std::fprintf(stderr, "plainpublish: CORBA exception %s\n", ex._name());
        return 2;
    }
}
