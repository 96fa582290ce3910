// A marker library: loaded, it writes its own file name into the file
// ZRMARKER_FILE names. Copies of it under the names of other libraries show
// whether a program loads a library from where it should not.
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

__attribute__((constructor)) void markLoaded()
{
    const char* file = std::getenv("ZRMARKER_FILE");
    Dl_info info{};
    if (!file || !dladdr(reinterpret_cast<void*>(&markLoaded), &info) || !info.dli_fname)
        return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t ignored = ::write(fd, info.dli_fname, std::strlen(info.dli_fname));
    (void)ignored;
    ::write(fd, "\n", 1) < 0 ? void() : void();
    ::close(fd);
}

}  // namespace
