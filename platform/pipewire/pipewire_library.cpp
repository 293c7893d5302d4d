#include "platform/pipewire/pipewire_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace platform::pipewire {

PipeWireLibrary detail::loadedPipeWire;

bool OpenPipeWireLibrary(const char* soname, PipeWireLibrary* library, std::string* why) {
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
    PipeWireLibrary found;
#define MIC_PIPEWIRE_FIND(name)                                                      \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "pw_" #name)); \
    if (found.name == nullptr) {                                                     \
        *why = std::string(soname) + " has no pw_" #name;                            \
        dlclose(handle);                                                             \
        return false;                                                                \
    }
    MIC_PIPEWIRE_FUNCTIONS(MIC_PIPEWIRE_FIND)
#undef MIC_PIPEWIRE_FIND
    *library = found;
    return true;
}

bool LoadPipeWireLibrary(std::string* why) {
    static std::once_flag once;
    static bool opened = false;
    static std::string failure;
    static int failedWith = 0;
    std::call_once(once, [] {
        opened = OpenPipeWireLibrary(MIC_PIPEWIRE_LIBRARY, &detail::loadedPipeWire, &failure);
        failedWith = opened ? 0 : errno;
        if (opened) detail::loadedPipeWire.init(nullptr, nullptr);
    });
    if (!opened) {
        *why = failure;
        errno = failedWith;
    }
    return opened;
}

}  // namespace platform::pipewire
