// The choice between the backends, above all three: the seam
// (platform/audio/sound_server.h) declares the connection, and no backend knows of
// another.
#include <mutex>

#include "platform/alsa/alsa_server.h"
#include "platform/audio/connect_wait.h"
#include "platform/audio/sound_server.h"
#include "platform/pipewire/pipewire_server.h"
#include "platform/pulse/pulse_server.h"

namespace platform::audio {

namespace {

std::mutex currentMutex;
std::shared_ptr<SoundServer> current;

}  // namespace

Failure ConnectSoundServer(std::shared_ptr<SoundServer>* out) {
    std::lock_guard guard(currentMutex);
    if (current && current->Alive()) {
        *out = current;
        return S_OK;
    }
    // A dead server stays with the streams that still hold it; new users get a new one.
    current.reset();
    out->reset();
    // Where PipeWire runs it serves natively; elsewhere PulseAudio does; where neither
    // answers, ALSA's own devices do, if the machine has any. The choice is made here,
    // at run time, once a connection is needed.
    const ConnectWait wait;
    std::shared_ptr<pipewire::PipeWireServer> pipewire;
    Failure hr = pipewire::PipeWireServer::Connect(wait, &pipewire);
    if (FAILED(hr)) return hr;
    if (hr.Status() == S_OK) {
        current = std::move(pipewire);
    } else {
        std::shared_ptr<pulse::PulseServer> pulse;
        hr = pulse::PulseServer::Connect(wait, &pulse);
        if (hr.Status() == ServerUnreachableStatus()) {
            std::shared_ptr<alsa::AlsaServer> alsa;
            if (alsa::AlsaServer::Connect(&alsa).Status() != S_OK) return hr;
            current = std::move(alsa);
        } else {
            if (FAILED(hr)) return hr;
            current = std::move(pulse);
        }
    }
    *out = current;
    return S_OK;
}

}  // namespace platform::audio
