// A service module for the host's tests: its service records what the host
// asks of it, one line a call ("start NAME", "query NAME", "fini NAME"),
// appended to the file given by the start option "-record FILE", NAME being
// the value of "-name". "-fail init" or "-fail start" makes that step fail.
#include <zrsfw/zrsfwhmiservice.h>

#include <cstdio>
#include <cstring>
#include <string>

#define ZRIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class ZrItRecorderService : public ZrSfwHmiService {
public:
    int init(int argc, char* argv[]) override
    {
        for (int k = 0; k + 1 < argc; ++k) {
            if (std::strcmp(argv[k], "-record") == 0)
                m_file = argv[k + 1];
            else if (std::strcmp(argv[k], "-name") == 0)
                m_name = argv[k + 1];
            else if (std::strcmp(argv[k], "-fail") == 0)
                m_fail = argv[k + 1];
        }
        record("init");
        return m_fail == "init" ? -1 : ZrSfwHmiService::init(argc, argv);
    }
    int start(int, char**) override
    {
        record("start");
        return m_fail == "start" ? -1 : 0;
    }
    void queryForShutdown(int, bool& agree) override
    {
        record("query");
        agree = true;
    }
    int fini() override
    {
        record("fini");
        return ZrSfwHmiService::fini();
    }

private:
    void record(const char* what) const
    {
        if (std::FILE* f = std::fopen(m_file.c_str(), "a")) {
            std::fprintf(f, "%s %s\n", what, m_name.c_str());
            std::fclose(f);
        }
    }

    std::string m_file, m_name, m_fail;
};

void destroy(void* object)
{
    delete static_cast<ACE_Service_Object*>(object);
}

}  // namespace

ZRIT_EXPORT const char* getServiceClassInfo()
{
    return "ZrItRecorderService";
}

ZRIT_EXPORT const char* zrVerGetVersion()
{
    return "@(#) zritrecorder";
}

ZRIT_EXPORT ACE_Service_Object* _make_ZrItRecorderService(void (**deleter)(void*))
{
    if (deleter)
        *deleter = &destroy;
    return new ZrItRecorderService;
}
