#include "platform/alsa/alsa_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform::alsa {

AlsaLibrary detail::loadedAlsa;

namespace {

bool OpenAlsaLibrary(const char* soname, AlsaLibrary* library, std::string* why) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : std::string("cannot load ") + soname;
        return false;
    }
    AlsaLibrary found;
#define MIC_ALSA_FIND(name)                                                           \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, "snd_" #name)); \
    if (found.name == nullptr) {                                                      \
        *why = std::string(soname) + " has no snd_" #name;                            \
        dlclose(handle);                                                              \
        return false;                                                                 \
    }
    MIC_ALSA_FUNCTIONS(MIC_ALSA_FIND)
#undef MIC_ALSA_FIND
    *library = found;
    return true;
}

}  // namespace

bool LoadAlsaLibrary(std::string* why) {
    static std::once_flag once;
    static bool opened = false;
    static std::string failure;
    std::call_once(once, [] { opened = OpenAlsaLibrary(MIC_ALSA_LIBRARY, &detail::loadedAlsa, &failure); });
    if (!opened) *why = failure;
    return opened;
}

}  // namespace platform::alsa
