/*
 * Resolves the libpulse functions at run time into a table of pointers, which LoadPulseLibrary
 * fills for the whole process.
 */
#include "platform/pulse/pulse_library.h"

#include "platform/audio/client_library.h"

namespace platform::pulse {

PulseLibrary detail::loadedPulse;

bool OpenPulseLibrary(const char* soname, PulseLibrary* library, std::string* why) {
    void* handle = audio::OpenClientLibrary(soname, why);
    if (handle == nullptr) return false;
    // Filled aside and copied only when complete, so a missing function leaves the caller's table
    // as it was.
    PulseLibrary found;
// The return inside the macro leaves OpenPulseLibrary itself at the first name not found.
#define MIC_PULSE_FIND(name)                                                                                          \
    found.name = reinterpret_cast<decltype(found.name)>(audio::FindClientFunction(handle, soname, "pa_" #name, why)); \
    if (found.name == nullptr) return false;
    MIC_PULSE_FUNCTIONS(MIC_PULSE_FIND)
#undef MIC_PULSE_FIND
    *library = found;
    return true;
}

bool LoadPulseLibrary(std::string* why) {
    static audio::OpenedOnce library;
    return library.Open(
        [](std::string* failure) {
            const bool opened = OpenPulseLibrary(MIC_PULSE_LIBRARY, &detail::loadedPulse, failure);
            return opened;
        },
        why);
}

}  // namespace platform::pulse
