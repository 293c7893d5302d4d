/*
 * Looks up libasound's functions by name at run time and fills the table that Alsa() returns;
 * OpenedOnce holds the state of the opening across calls of LoadAlsaLibrary.
 */
#include "platform/alsa/alsa_library.h"

#include "platform/audio/client_library.h"

namespace platform::alsa {

AlsaLibrary detail::loadedAlsa;

namespace {

bool OpenAlsaLibrary(const char* soname, AlsaLibrary* library, std::string* why) {
    void* handle = audio::OpenClientLibrary(soname, why);
    if (handle == nullptr) return false;
    // Filled aside first: a function that is not found returns before the copy below, so the
    // caller's table never holds only some of them.
    AlsaLibrary found;
#define MIC_ALSA_FIND(name)                                                                                            \
    found.name = reinterpret_cast<decltype(found.name)>(audio::FindClientFunction(handle, soname, "snd_" #name, why)); \
    if (found.name == nullptr) return false;
    MIC_ALSA_FUNCTIONS(MIC_ALSA_FIND)
#undef MIC_ALSA_FIND
    *library = found;
    return true;
}

}  // namespace

bool LoadAlsaLibrary(std::string* why) {
    static audio::OpenedOnce library;
    return library.Open(
        [](std::string* failure) { return OpenAlsaLibrary(MIC_ALSA_LIBRARY, &detail::loadedAlsa, failure); }, why);
}

}  // namespace platform::alsa
