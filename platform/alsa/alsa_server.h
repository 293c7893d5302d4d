// The bare-ALSA backend of the sound-server seam, for machines where no sound server
// runs: its "devices" are ALSA's capture and playback PCMs as its name hints list them,
// and each stream has a thread of its own that waits on its PCM. There is no server
// to lose, and none that answers while a device gives nothing: a device's clock runs
// whenever it captures, so one that stands still is stalled (a sound server behind
// ALSA's PulseAudio plugin stopped, or its source suspended). Silence does not stand
// in meanwhile; the capture keeps the time itself when it goes on
// (alsa_capture_stream.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/alsa/alsa_library.h"
#include "platform/audio/sound_server.h"

namespace platform::alsa {

class AlsaServer : public audio::SoundServer, public std::enable_shared_from_this<AlsaServer> {
public:
    // S_FALSE where ALSA has nothing to offer of its own: libasound is missing, or the
    // machine has no sound card and no ALSA configuration of the user's or the system's
    // (~/.asoundrc, /etc/asound.conf), so the PCMs it lists are only ones that lead to
    // a sound server that did not answer.
    static Failure Connect(std::shared_ptr<AlsaServer>* out);

    const std::string& Name() const override { return name_; }
    bool Alive() const override { return true; }
    bool Ask() override { return true; }
    std::chrono::steady_clock::time_point Answered() const override { return {}; }
    Failure ListSources(std::vector<audio::Device>* sources) override;
    Failure ListSinks(std::vector<audio::Device>* sinks) override;
    // Opens the PCM to learn its format: listing opens none, as opening one runs its
    // plugin (a sound server's, JACK's), which takes time and may talk on the terminal.
    Failure Describe(audio::Device* source) override;
    Failure OpenCapture(const audio::Device& source, const wavfile::WavFormat& samples, std::uint32_t fragment,
                        audio::CaptureTarget& target, std::unique_ptr<audio::Stream>* stream,
                        std::string* why) override;
    Failure OpenPlayback(const audio::Device& sink, const audio::StreamFormat& format, std::uint32_t latency,
                         audio::PlaybackSource& source, std::unique_ptr<audio::Stream>* stream,
                         std::string* why) override;

private:
    AlsaServer() = default;
    Failure List(snd_pcm_stream_t direction, std::vector<audio::Device>* devices);

    const std::string name_ = "ALSA";
};

// What ALSA's words for an error are, as a clause: "ALSA said: Device or resource busy".
std::string AlsaSaid(int error);

}  // namespace platform::alsa
