// The servant of the framework tests: answers "<id>:<text>" and counts its
// destructions, so a test can see that only the reference counts end it.
#ifndef ZRSFWTESTSERVANT_H
#define ZRSFWTESTSERVANT_H

#include <zrsfwtest.hh>

#include <atomic>
#include <string>

class EchoServant : public POA_ZrSfwTest::Echo {
public:
    explicit EchoServant(std::string id, std::atomic<int>* destroyed = nullptr)
        : m_id(std::move(id)), m_destroyed(destroyed)
    {
    }
    ~EchoServant() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    char* say(const char* text) override { return CORBA::string_dup((m_id + ":" + text).c_str()); }

private:
    std::string m_id;
    std::atomic<int>* m_destroyed;
};

#endif
