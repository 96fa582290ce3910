// The ORB manager's naming retry against a naming context of the test's own,
// served in this process under the INS key "NameService" and given to the
// ORB as its NameService: a naming call that meets a broken connection
// (COMM_FAILURE, TRANSIENT) is made once more, on a context resolved afresh.
#include <zrsfw/zrsfworbmanager.h>

#include <gtest/gtest.h>
#include <zrtestnaming.h>
#include <zrtestrows.h>

#include <omniORB4/Naming.hh>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names

// A flat naming context of single-component names. Every operation first
// counts itself; while `failures` is above 0 it takes one off and throws
// the exception `failWith` names instead of doing its work. _is_a, which a
// client's narrow of a freshly resolved NameService asks, is counted apart.
class FlakyNamingContext : public POA_CosNaming::NamingContextExt {
public:
    std::atomic<int> failures{0};
    std::atomic<bool> failWithTransient{false};
    std::atomic<int> calls{0};
    std::atomic<int> typeChecks{0};
    // While above 0, an unbind does its work and then throws COMM_FAILURE
    // (completed YES), as when its answer is lost on the way back.
    std::atomic<int> lostUnbindAnswers{0};

    CORBA::Boolean _is_a(const char* id) override
    {
        ++typeChecks;
        return POA_CosNaming::NamingContextExt::_is_a(id);
    }

    void bind(const CosNaming::Name& n, CORBA::Object_ptr obj) override { rebind(n, obj); }
    void rebind(const CosNaming::Name& n, CORBA::Object_ptr obj) override
    {
        enter();
        std::lock_guard<std::mutex> guard(m_lock);
        m_bindings[key(n)] = CORBA::Object::_duplicate(obj);
    }
    void bind_context(const CosNaming::Name&, CosNaming::NamingContext_ptr) override { throw CORBA::NO_IMPLEMENT(); }
    void rebind_context(const CosNaming::Name&, CosNaming::NamingContext_ptr) override
    {
        throw CORBA::NO_IMPLEMENT();
    }
    CORBA::Object_ptr resolve(const CosNaming::Name& n) override
    {
        enter();
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_bindings.find(key(n));
        if (it == m_bindings.end())
            throw CosNaming::NamingContext::NotFound(CosNaming::NamingContext::missing_node, n);
        return CORBA::Object::_duplicate(it->second.in());
    }
    void unbind(const CosNaming::Name& n) override
    {
        enter();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bindings.erase(key(n)) == 0)
            throw CosNaming::NamingContext::NotFound(CosNaming::NamingContext::missing_node, n);
        if (lostUnbindAnswers.load() > 0 && lostUnbindAnswers.fetch_sub(1) > 0)
            throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_YES);
    }
    CosNaming::NamingContext_ptr new_context() override { throw CORBA::NO_IMPLEMENT(); }
    CosNaming::NamingContext_ptr bind_new_context(const CosNaming::Name&) override { throw CORBA::NO_IMPLEMENT(); }
    void destroy() override { throw CORBA::NO_IMPLEMENT(); }
    void list(CORBA::ULong, CosNaming::BindingList_out, CosNaming::BindingIterator_out) override
    {
        throw CORBA::NO_IMPLEMENT();
    }
    char* to_string(const CosNaming::Name&) override { throw CORBA::NO_IMPLEMENT(); }
    CosNaming::Name* to_name(const char* sn) override
    {
        enter();
        CosNaming::Name* n = new CosNaming::Name;
        n->length(1);
        (*n)[0].id = sn;
        (*n)[0].kind = "";
        return n;
    }
    char* to_url(const char*, const char*) override { throw CORBA::NO_IMPLEMENT(); }
    CORBA::Object_ptr resolve_str(const char*) override { throw CORBA::NO_IMPLEMENT(); }

    bool has(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bindings.count(name) != 0;
    }

private:
    void enter()
    {
        ++calls;
        if (failures.load() > 0 && failures.fetch_sub(1) > 0) {
            if (failWithTransient)
                throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
            throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
        }
    }
    static std::string key(const CosNaming::Name& n)
    {
        return n.length() == 1 ? std::string(n[0].id.in()) : std::string("?");
    }

    std::mutex m_lock;  // guards m_bindings
    std::map<std::string, CORBA::Object_var> m_bindings;
};

class NamingRetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int port = zrtest::freeLoopbackPort();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"-ORBendPoint", "giop:tcp:" + address,
                                         "-ORBInitRef", "NameService=corbaloc::" + address + "/NameService",
                                         "-ORBclientCallTimeOutPeriod", "2000"};
        std::vector<char*> argv;
        for (std::string& t : args)
            argv.push_back(&t[0]);
        ZrSfwOrbManager::setProcessArguments(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(0, ZrSfwOrbManager::getObject(m_mgr));

        CORBA::Object_var insObj = m_mgr->orb()->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var ins = PortableServer::POA::_narrow(insObj);
        PortableServer::POAManager_var poaManager = ins->the_POAManager();
        poaManager->activate();
        m_context = new FlakyNamingContext;
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("NameService");
        ins->activate_object_with_id(id.in(), m_context);

        // A reference to bind: the context's own.
        m_object = ins->id_to_reference(id.in());
        // The first naming call resolves and caches the context.
        ASSERT_EQ(0, m_mgr->bindObjectToName(m_object, "warm"));
    }
    void TearDown() override
    {
        m_object = CORBA::Object::_nil();
        if (m_mgr) {
            EXPECT_EQ(0, m_mgr->releaseObject(true));
        }
        if (m_context)
            m_context->_remove_ref();
    }

    ZrSfwOrbManager* m_mgr = nullptr;
    FlakyNamingContext* m_context = nullptr;
    CORBA::Object_var m_object;
};

struct RetryRow {
    const char* name;
    bool transient;  // else COMM_FAILURE
    // The naming call; 0 when it succeeded.
    long (*call)(ZrSfwOrbManager&, CORBA::Object_ptr);
    // The operations of one whole attempt (the name is parsed in the
    // process, no to_name): unbinding a name this process bound resolves it
    // first, to see that it is still its own.
    int operations;
};

long resolveWarm(ZrSfwOrbManager& mgr, CORBA::Object_ptr)
{
    CORBA::Object_ptr found = nullptr;
    const long result = mgr.resolveObjectByName("warm", found);
    CORBA::release(found);
    return result;
}
long bindOther(ZrSfwOrbManager& mgr, CORBA::Object_ptr obj)
{
    return mgr.bindObjectToName(obj, "other");
}
long unbindWarm(ZrSfwOrbManager& mgr, CORBA::Object_ptr)
{
    return mgr.unbindObject("warm");
}

const RetryRow kRetryRows[] = {
    {"ResolveAfterCommFailure", false, resolveWarm, 1},
    {"ResolveAfterTransient", true, resolveWarm, 1},
    {"BindAfterCommFailure", false, bindOther, 1},
    {"UnbindAfterTransient", true, unbindWarm, 2},
};

class NamingRetryRowTest : public NamingRetryTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(NamingRetryRowTest, ABrokenConnectionIsRetriedOnAFreshContext)
{
    const RetryRow& row = GetParam();
    const int typeChecksBefore = m_context->typeChecks.load();
    const int callsBefore = m_context->calls.load();
    m_context->failWithTransient = row.transient;
    m_context->failures = 1;

    EXPECT_EQ(0, row.call(*m_mgr, m_object));
    EXPECT_EQ(0, m_context->failures.load());
    // The first attempt met the failure at its first remote call, the
    // second did the whole call again.
    EXPECT_EQ(callsBefore + 1 + row.operations, m_context->calls.load());
    // The second attempt resolved NameService afresh: its narrow asked the
    // context for its type.
    EXPECT_EQ(typeChecksBefore + 1, m_context->typeChecks.load()) << "the cached context was used again";
}

INSTANTIATE_TEST_SUITE_P(Rows, NamingRetryRowTest, ::testing::ValuesIn(kRetryRows),
                         zrtest::RowName());

// The retry knows it is one: an unbind whose first attempt did the work but
// lost its answer finds the name gone, and that is success, not "not found".
TEST_F(NamingRetryTest, AnUnbindWhoseAnswerWasLostSucceedsOnTheRetry)
{
    CosNaming::Name foreign;
    foreign.length(1);
    foreign[0].id = "foreign";
    foreign[0].kind = "";
    m_context->rebind(foreign, m_object);  // bound by someone else
    m_context->lostUnbindAnswers = 1;
    EXPECT_EQ(0, m_mgr->unbindObject("foreign"));
    EXPECT_EQ(0, m_context->lostUnbindAnswers.load()) << "the unbind was not made";
    EXPECT_FALSE(m_context->has("foreign"));
}

// The retry is made once: a second broken connection passes up (resolve
// answers -1 for every failure of the naming service).
TEST_F(NamingRetryTest, OnlyOneRetry)
{
    m_context->failures = 2;
    EXPECT_EQ(-1, resolveWarm(*m_mgr, m_object));
    m_context->failures = 2;
    EXPECT_THROW(bindOther(*m_mgr, m_object), CORBA::COMM_FAILURE);
    EXPECT_FALSE(m_context->has("other"));
    // Nothing is left to fail; the next call goes through.
    EXPECT_EQ(0, m_context->failures.load());
    EXPECT_EQ(0, resolveWarm(*m_mgr, m_object));
}

}  // namespace
