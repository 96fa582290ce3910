// A service implementation library that has the closing entry points but no
// getInstOfService: a service module must refuse to start with it.
extern "C" void closeServiceInst() {}
extern "C" void deleteServiceInst() {}
