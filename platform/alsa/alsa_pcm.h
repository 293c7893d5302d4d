// One open PCM and the thread that waits on it: the hardware and software parameters
// set once, its poll descriptors with a descriptor of our own beside them that wakes
// the thread for a change of state or its end. Both streams are built on it.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/alsa/alsa_library.h"
#include "platform/audio/sound_server.h"

namespace platform::alsa {

class AlsaPcm {
public:
    AlsaPcm() = default;
    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // Opens the PCM of that name in these samples, waking every `period` microseconds
    // and holding `buffer` of them, the least it can honour at or above each. A PCM that
    // does not take the samples as they are is opened through ALSA's converter. On
    // failure *why says what happened, as a clause.
    Failure Open(const std::string& name, snd_pcm_stream_t direction, const wavfile::WavFormat& samples,
                 std::uint32_t period, std::uint32_t buffer, std::string* why);

    snd_pcm_t* Pcm() const { return pcm_; }
    snd_pcm_uframes_t PeriodFrames() const { return periodFrames_; }
    snd_pcm_uframes_t BufferFrames() const { return bufferFrames_; }
    std::size_t FrameBytes() const { return frameBytes_; }
    std::uint32_t Rate() const { return rate_; }

    // Waits until the PCM is ready, our descriptor is woken, or `timeout` ms passed
    // (-1: for good; a PCM not looked at waits on our descriptor only). True when the
    // PCM is ready or in error, which the next call on it then says.
    bool Wait(int timeout, bool onPcm);
    // Whether the last Wait came back for the PCM's descriptors, ready or not: a plugin's
    // may stir with nothing for the PCM to do.
    bool Stirred() const { return stirred_; }
    // Any thread: makes the waiter look again.
    void Wake();

    // The time of the PCM's latest start, stop or loss, by the monotonic clock (`now`
    // where the PCM keeps none), and the frames it held then: at a loss, those it
    // captured that were not read and are lost with it.
    struct Trigger {
        std::chrono::nanoseconds at;
        snd_pcm_uframes_t held = 0;
    };
    Trigger LastTrigger() const;
    static std::chrono::nanoseconds Now();

private:
    Failure Configure(const wavfile::WavFormat& samples, std::uint32_t period, std::uint32_t buffer, std::string* why);

    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_status_t* status_ = nullptr;
    int wake_ = -1;
    bool stirred_ = false;
    std::vector<pollfd> fds_;
    snd_pcm_uframes_t periodFrames_ = 0;
    snd_pcm_uframes_t bufferFrames_ = 0;
    std::size_t frameBytes_ = 1;
    std::uint32_t rate_ = 48000;
};

// Words for an error on a PCM, as a clause: what a user makes of it first.
std::string WhyPcmFailed(const std::string& name, int error);

}  // namespace platform::alsa
