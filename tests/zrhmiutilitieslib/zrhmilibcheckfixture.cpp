// A small real shared library for the library check's tests. Its data
// segment is large, so that most cuts of the file fall inside a loadable
// segment.
#define ZRHMI_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Non-zero, so it lands in the file's data and not in .bss.
volatile unsigned char s_filler[64 * 1024] = {1};
}  // namespace

ZRHMI_FIXTURE_EXPORT int zrHmiLibCheckFixture()
{
    return s_filler[0] + 41;
}
