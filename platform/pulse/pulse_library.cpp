#include "platform/pulse/pulse_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace platform::pulse {

PulseLibrary detail::loadedPulse;

bool OpenPulseLibrary(const char* soname, PulseLibrary* library, std::string* why) {
    errno = 0;
    // Bound lazily: binding every function of the library and of the libraries behind it
    // at once cost the loader about 1.2 M instructions of each start, and every function
    // the backend calls is looked up here anyway.
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const int opening = errno;
        const char* error = dlerror();
        *why = error != nullptr ? error : std::string("cannot load ") + soname;
        errno = opening;
        return false;
    }
    PulseLibrary found;
#define MIC_PULSE_FIND(name)                                                         \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "pa_" #name)); \
    if (found.name == nullptr) {                                                     \
        *why = std::string(soname) + " has no pa_" #name;                            \
        dlclose(handle);                                                             \
        return false;                                                                \
    }
    MIC_PULSE_FUNCTIONS(MIC_PULSE_FIND)
#undef MIC_PULSE_FIND
    *library = found;
    return true;
}

bool LoadPulseLibrary(std::string* why) {
    static std::once_flag once;
    static bool opened = false;
    static std::string failure;
    static int failedWith = 0;
    std::call_once(once, [] {
        opened = OpenPulseLibrary(MIC_PULSE_LIBRARY, &detail::loadedPulse, &failure);
        failedWith = opened ? 0 : errno;
    });
    if (!opened) {
        *why = failure;
        errno = failedWith;
    }
    return opened;
}

}  // namespace platform::pulse
