// A service module that is broken in one way, chosen at build time, for the
// host's bad-input tests:
//   ZRFAULT_CLASSINFOONLY  getServiceClassInfo only (no zrVerGetVersion)
//   ZRFAULT_NOMAKE         class name and version record, but no factory
//   ZRFAULT_NOCLASSNAME    getServiceClassInfo answers with an empty name
//   ZRFAULT_NULLOBJECT     the factory creates nothing
#define ZRFAULT_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(ZRFAULT_NOCLASSNAME)
ZRFAULT_EXPORT const char* getServiceClassInfo()
{
    return "";
}
#else
ZRFAULT_EXPORT const char* getServiceClassInfo()
{
    return "ZrFaultService";
}
#endif

#if !defined(ZRFAULT_CLASSINFOONLY)
ZRFAULT_EXPORT const char* zrVerGetVersion()
{
    return "@(#) zrfaultmodule";
}
#endif

#if defined(ZRFAULT_NULLOBJECT)
// The deleter slot is left alone and no object is made.
ZRFAULT_EXPORT void* _make_ZrFaultService(void*)
{
    return nullptr;
}
#endif
