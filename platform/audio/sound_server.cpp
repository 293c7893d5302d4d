/*
 * Small helpers for the code on either side of the sound server seam.
 */
#include "platform/audio/sound_server.h"

#include <cerrno>

#include "platform/com/status.h"

namespace platform::audio {

HRESULT ServerUnreachableStatus() { return HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE); }

std::string ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "micrecorder";
}

// The first exact match wins. S_FALSE passes SUCCEEDED, so callers must compare with S_OK; *device
// is then unchanged.
HRESULT FindDevice(std::span<const Device> devices, std::string_view name, Device* device) {
    for (const Device& candidate : devices) {
        if (candidate.name != name) continue;
        *device = candidate;
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace platform::audio
