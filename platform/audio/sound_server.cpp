#include "platform/audio/sound_server.h"

#include <cerrno>
#include <mutex>

#include "platform/audio/connect_wait.h"
#include "platform/com/status.h"
#include "platform/pipewire/pipewire_server.h"
#include "platform/pulse/pulse_server.h"

namespace platform::audio {

namespace {

std::mutex currentMutex;
std::shared_ptr<SoundServer> current;

}  // namespace

HRESULT ServerUnreachableStatus() { return HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE); }

HRESULT ConnectSoundServer(std::shared_ptr<SoundServer>* out) {
    std::lock_guard guard(currentMutex);
    if (current && current->Alive()) {
        *out = current;
        return S_OK;
    }
    // A dead server stays with the streams that still hold it; new users get a new one.
    current.reset();
    out->reset();
    // Where PipeWire runs it serves natively; elsewhere PulseAudio does. The choice is
    // made here, at run time, once a connection is needed.
    const ConnectWait wait;
    std::shared_ptr<pipewire::PipeWireServer> pipewire;
    HRESULT hr = pipewire::PipeWireServer::Connect(wait, &pipewire);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        current = std::move(pipewire);
    } else {
        std::shared_ptr<pulse::PulseServer> pulse;
        hr = pulse::PulseServer::Connect(wait, &pulse);
        if (FAILED(hr)) return hr;
        current = std::move(pulse);
    }
    *out = current;
    return S_OK;
}

std::string ProgramName() {
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "micrecorder";
}

HRESULT FindDevice(std::span<const Device> devices, std::string_view name, Device* device) {
    for (const Device& candidate : devices) {
        if (candidate.name != name) continue;
        *device = candidate;
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace platform::audio
