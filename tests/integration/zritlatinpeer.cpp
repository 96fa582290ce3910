// A peer whose ORB's own char code set is ISO-8859-1, as another vendor's
// program may be: resolves NAME through the naming service NAMING (a
// corbaloc URL), calls the sample's echo with TEXT (given as hex of its
// ISO-8859-1 bytes) and prints the answer's bytes as hex, or "error
// <exception>".
//
//   zritlatinpeer NAMING NAME HEX
#include <corvelsample.hh>
#include <omniORB4/Naming.hh>

#include <cstdio>
#include <string>

namespace {

std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string toHex(const char* text)
{
    std::string out;
    char two[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        std::snprintf(two, sizeof two, "%02x", *p);
        out += two;
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zritlatinpeer NAMING NAME HEX\n");
        return 2;
    }
    const char* options[][2] = {{"nativeCharCodeSet", "ISO-8859-1"},
                                {"clientCallTimeOutPeriod", "10000"},
                                {"endPoint", "giop:tcp:127.0.0.1:"},
                                {nullptr, nullptr}};
    int orbArgc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, nullptr, "omniORB4", options);
    int status = 0;
    try {
        CORBA::Object_var root = orb->string_to_object(argv[1]);
        CosNaming::NamingContextExt_var naming = CosNaming::NamingContextExt::_narrow(root);
        CORBA::Object_var obj = naming->resolve_str(argv[2]);
        CorvelSample::Service_var service = CorvelSample::Service::_narrow(obj);
        const std::string text = fromHex(argv[3]);
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer = service->echo(text.c_str(), epoch);
        std::printf("%s\n", toHex(answer.in()).c_str());
    } catch (const CORBA::Exception& e) {
        std::printf("error %s\n", e._name());
        status = 1;
    }
    orb->destroy();
    return status;
}
