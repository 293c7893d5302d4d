// The ALSA streams behind the seam's capture and playback streams.
#pragma once

#include <memory>
#include <string>

#include "platform/alsa/alsa_server.h"

namespace platform::alsa {

// Here `fragment` is in microseconds. On failure *why is a clause without a full stop.
Failure OpenAlsaCapture(std::shared_ptr<AlsaServer> server, const audio::Device& source,
                        const wavfile::WavFormat& samples, std::uint32_t fragment, audio::CaptureTarget& target,
                        std::unique_ptr<audio::Stream>* stream, std::string* why);

// Here `latency` is in microseconds and becomes the period, at least 5000, with four periods of
// buffer: 3000 asks for 5000 and 20000. `source` must outlive the stream.
Failure OpenAlsaPlayback(std::shared_ptr<AlsaServer> server, const audio::Device& sink,
                         const audio::StreamFormat& format, std::uint32_t latency, audio::PlaybackSource& source,
                         std::unique_ptr<audio::Stream>* stream, std::string* why);

}  // namespace platform::alsa
