/*
 * Fills a table of libpipewire function pointers by name at run time; LoadPipeWireLibrary puts it
 * in the global that PipeWire() hands out, then initialises the library through it.
 */
#include "platform/pipewire/pipewire_library.h"

#include "platform/audio/client_library.h"

namespace platform::pipewire {

PipeWireLibrary detail::loadedPipeWire;

bool OpenPipeWireLibrary(const char* soname, PipeWireLibrary* library, std::string* why) {
    void* handle = audio::OpenClientLibrary(soname, why);
    if (handle == nullptr) return false;
    PipeWireLibrary found;
// For stream_new this looks up "pw_stream_new" and gives the pointer that function's declared
// type.
#define MIC_PIPEWIRE_FIND(name)                                                                                       \
    found.name = reinterpret_cast<decltype(found.name)>(audio::FindClientFunction(handle, soname, "pw_" #name, why)); \
    if (found.name == nullptr) return false;
    // One missing function returns false from here, before *library is written, so the caller's
    // table is never half filled.
    MIC_PIPEWIRE_FUNCTIONS(MIC_PIPEWIRE_FIND)
#undef MIC_PIPEWIRE_FIND
    *library = found;
    return true;
}

bool LoadPipeWireLibrary(std::string* why) {
    static audio::OpenedOnce library;
    return library.Open(
        [](std::string* failure) {
            const bool opened = OpenPipeWireLibrary(MIC_PIPEWIRE_LIBRARY, &detail::loadedPipeWire, failure);
            if (opened) detail::loadedPipeWire.init(nullptr, nullptr);
            return opened;
        },
        why);
}

}  // namespace platform::pipewire
